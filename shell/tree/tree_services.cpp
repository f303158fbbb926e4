/*
 * Keeps one replaceable pointer for each service and hands out a reference to the installed object
 * or, while the pointer is null, to a default object of this file. Callers therefore need no null
 * check. The pointers do not own, so an installed object must be uninstalled with null before it
 * is destroyed.
 */
#include "shell/tree/tree_services.h"

#include "platform/prompt.h"

#include <atomic>

namespace {

class CSilentNotifier : public ITreeClientNotifier {
 public:
  void AreaRenamed(const QString&, const QString&) override {}
  void AreaDeleted(const QString&) override {}
  void DeviceRenamed(const QString&, const QString&, const QString&) override {}
  void DeviceDeleted(const QString&, const QString&) override {}
  void ChannelRenamed(const QString&, const QString&, const QString&, const QString&) override {}
  void ChannelDeleted(const QString&, const QString&, const QString&) override {}
};

class CNotProvidedDialog : public IDevicePropertiesDialog {
 public:
  void Show(CDevice&) override { platform::Prompt::Message(QString::fromUtf8(kNotProvidedText)); }
};

CSilentNotifier g_silentNotifier;
CNotProvidedDialog g_notProvidedDialog;
std::atomic<ITreeClientNotifier*> g_notifier{nullptr};
std::atomic<IDevicePropertiesDialog*> g_propertiesDialog{nullptr};

}  // namespace

void SetTreeClientNotifier(ITreeClientNotifier* notifier) { g_notifier.store(notifier); }

ITreeClientNotifier& TreeClientNotifier() {
  // Loaded once and tested on the local copy: with a second load, a null stored in between could
  // be dereferenced.
  ITreeClientNotifier* notifier = g_notifier.load();
  return notifier ? *notifier : g_silentNotifier;
}

void SetDevicePropertiesDialog(IDevicePropertiesDialog* dialog) { g_propertiesDialog.store(dialog); }

IDevicePropertiesDialog& DevicePropertiesDialog() {
  IDevicePropertiesDialog* dialog = g_propertiesDialog.load();
  return dialog ? *dialog : g_notProvidedDialog;
}
