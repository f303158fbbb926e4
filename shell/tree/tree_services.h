#pragma once
// What the device tree needs of parts of the program that are built elsewhere: the client server,
// which tells connected client programs what changed in the tree, and the property dialog of a
// device. Each is a small interface that the program installs; until then a default stands in:
// the client notifier does nothing, the property dialog says that the function is not provided.
// Installed objects are not owned; install them on the interface thread.

#include <QString>

class CDevice;

// The changes of the site that client programs follow; called after the database change succeeded.
class ITreeClientNotifier {
 public:
  virtual ~ITreeClientNotifier() = default;
  virtual void AreaRenamed(const QString& oldName, const QString& newName) = 0;
  virtual void AreaDeleted(const QString& areaName) = 0;
  virtual void DeviceRenamed(const QString& areaName, const QString& oldName, const QString& newName) = 0;
  virtual void DeviceDeleted(const QString& areaName, const QString& deviceName) = 0;
  virtual void ChannelRenamed(const QString& areaName, const QString& deviceName, const QString& oldName,
                              const QString& newName) = 0;
  virtual void ChannelDeleted(const QString& areaName, const QString& deviceName, const QString& channelName) = 0;
};

// The modal property dialog of a device freshly loaded from the database. The dialog stores what
// the user changed and reports a change back to the tree (CDeviceTree::OnDeviceChanged).
class IDevicePropertiesDialog {
 public:
  virtual ~IDevicePropertiesDialog() = default;
  virtual void Show(CDevice& device) = 0;
};

// The text shown by a command whose dialog is not provided yet.
inline constexpr const char* kNotProvidedText = "该功能暂未提供!";

// Install (null restores the default) and reach the services.
void SetTreeClientNotifier(ITreeClientNotifier* notifier);
ITreeClientNotifier& TreeClientNotifier();
void SetDevicePropertiesDialog(IDevicePropertiesDialog* dialog);
IDevicePropertiesDialog& DevicePropertiesDialog();
