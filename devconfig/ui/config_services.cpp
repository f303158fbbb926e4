/*
 * Keeps the installed host in one atomic pointer and answers with a do-nothing host while that
 * pointer is null, so callers can use the returned reference without a check.
 */
#include "devconfig/ui/config_services.h"

#include <atomic>

namespace {

class CQuietHost : public IDeviceConfigHost {
 public:
  void DeviceChanged(const QString&, const QString&, CDevice*) override {}
  void RenameChannel(const QString&, const QString&, const QString&, const QString&) override {}
  void BroadcastChannel(const QString&, const QString&, CChannel&) override {}
  void RefreshCurves() override {}
};

CQuietHost g_quietHost;
std::atomic<IDeviceConfigHost*> g_host{nullptr};

}  // namespace

void SetDeviceConfigHost(IDeviceConfigHost* host) { g_host.store(host); }

// Looks the host up afresh on each call, so a null install brings the quiet host back.
IDeviceConfigHost& DeviceConfigHost() {
  IDeviceConfigHost* host = g_host.load();
  return host ? *host : g_quietHost;
}
