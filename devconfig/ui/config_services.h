#pragma once
// What the device and channel dialogs need of parts of the program above them: the device tree
// (WM_TREE_DEVICE_CHANGED, WM_TREE_RENAME_CHANNEL, both sent, so direct calls), the client server
// (record 52, a channel's new settings) and the live-curve pane (WM_REFRESH_CURVE). The program
// installs one host at start-up; without one every call does nothing. Not owned; install on the
// interface thread.

#include <QString>

class CChannel;
class CDevice;

class IDeviceConfigHost {
 public:
  virtual ~IDeviceConfigHost() = default;
  // The device's settings changed in its dialog; `oldName` is its name before. The tree renames
  // its item, stores the settings and updates an open page.
  virtual void DeviceChanged(const QString& areaName, const QString& oldName, CDevice* device) = 0;
  // A channel is renamed: the tree renames its item and the database row.
  virtual void RenameChannel(const QString& areaName, const QString& deviceName, const QString& oldName,
                             const QString& newName) = 0;
  // Client record 52: the area, the channel's (new) name and the channel's record.
  virtual void BroadcastChannel(const QString& areaName, const QString& channelName, CChannel& channel) = 0;
  // The live-curve pane redraws its lines.
  virtual void RefreshCurves() = 0;
};

void SetDeviceConfigHost(IDeviceConfigHost* host);
IDeviceConfigHost& DeviceConfigHost();
