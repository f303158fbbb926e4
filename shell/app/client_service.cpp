/*
 * Connects the TCP server for remote clients with the rest of the program. Start gives the server
 * access to the area pages and registers it, or small adapters around it, with the acquisition
 * controller, the tree and the client sessions; Stop takes these links away before it destroys the
 * server. Changes in the tree or layout reach clients through the adapters, which forward to
 * g_server and do nothing while it is null. In the other direction, requests for a page's layout
 * or background go through WritePage to the interface thread.
 */
#include "shell/app/client_service.h"

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/remote/tcp_server.h"
#include "core/users/client_sessions.h"
#include "platform/archive/archive.h"
#include "platform/messages.h"
#include "platform/profile.h"
#include "shell/app/main_frame.h"
#include "shell/layout/draw_frame.h"
#include "shell/layout/draw_view.h"
#include "shell/tree/tree_services.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace clientservice {

namespace {

// How long the interface thread may take to write a page's layout or background for a client.
constexpr int kWriteTimeoutMs = 5000;

// Null means the service is not running. Users load it once into a local pointer, so the test and
// the call see the same value.
std::atomic<CTcpServer*> g_server{nullptr};

// The layout or background of an area's page, written on the interface thread into bytes that
// outlive a call given up on.
bool WritePage(const QString& areaName, QByteArray& bytes, const std::atomic<bool>* cancel, bool layout) {
  struct Result {
    QByteArray bytes;
    bool written = false;
  };
  // The lambda copies this pointer and the area name rather than referring to the caller's stack,
  // since it may still run after the wait has timed out or been cancelled.
  auto result = std::make_shared<Result>();
  const bool done = platform::UiCall(
      QCoreApplication::instance(),
      [result, areaName, layout] {
        CMainFrame* frame = CMainFrame::Instance();
        CDrawFrame* page = frame ? frame->FindPage(areaName) : nullptr;
        CDrawView* view = page ? page->GetActiveView() : nullptr;
        // With no frame, page or view, written stays false, so the call completes but WritePage
        // still reports failure.
        if (!view) return;
        platform::Archive ar;
        if (layout) {
          view->OnWriteLayout(ar);
        } else {
          view->OnWriteBackground(ar);
        }
        result->bytes = ar.Data();
        result->written = true;
      },
      kWriteTimeoutMs, cancel);
  // done is tested first: after a call given up on, the interface thread may still be filling the
  // result. The caller's bytes change only on success.
  if (!done || !result->written) return false;
  bytes = result->bytes;
  return true;
}

class CAreaViews : public IRemoteAreaViews {
 public:
  bool HasAreaView(const QString& areaName, const std::atomic<bool>* cancel) override {
    return CMainFrame::FindAreaView(areaName, cancel) != nullptr;
  }
  bool WriteLayout(const QString& areaName, QByteArray& bytes, const std::atomic<bool>* cancel) override {
    return WritePage(areaName, bytes, cancel, true);
  }
  bool WriteBackground(const QString& areaName, QByteArray& bytes, const std::atomic<bool>* cancel) override {
    return WritePage(areaName, bytes, cancel, false);
  }
};
CAreaViews g_views;

class CTreeNotifier : public ITreeClientNotifier {
 public:
  void AreaRenamed(const QString& oldName, const QString& newName) override {
    if (CTcpServer* s = g_server.load()) s->NotifyAreaRenamed(oldName, newName);
  }
  void AreaDeleted(const QString& areaName) override {
    if (CTcpServer* s = g_server.load()) s->NotifyAreaDeleted(areaName);
  }
  void DeviceRenamed(const QString& areaName, const QString& oldName, const QString& newName) override {
    if (CTcpServer* s = g_server.load()) s->NotifyDeviceRenamed(areaName, oldName, newName);
  }
  void DeviceDeleted(const QString& areaName, const QString& deviceName) override {
    if (CTcpServer* s = g_server.load()) s->NotifyDeviceDeleted(areaName, deviceName);
  }
  void ChannelRenamed(const QString& areaName, const QString& deviceName, const QString& oldName,
                      const QString& newName) override {
    if (CTcpServer* s = g_server.load()) s->NotifyChannelRenamed(areaName, deviceName, oldName, newName);
  }
  void ChannelDeleted(const QString& areaName, const QString& deviceName, const QString& channelName) override {
    if (CTcpServer* s = g_server.load()) s->NotifyChannelDeleted(areaName, deviceName, channelName);
  }
};
CTreeNotifier g_treeNotifier;

class CLayoutHook : public ILayoutClientServer {
 public:
  void NotifyAreaClosed(const QString& areaName) override {
    if (CTcpServer* s = g_server.load()) s->NotifyAreaClosed(areaName);
  }
};
CLayoutHook g_layoutHook;

}  // namespace

void Start() {
  // A second Start while running changes nothing, and does not read the port again.
  if (g_server.load()) return;
  CTcpServer* server = TcpServer::Instance();
  server->SetAreaViews(&g_views);
  // Stored before the notifiers are registered, so that their first event already finds the
  // server.
  g_server.store(server);
  CAcquisitionController::SetClientBroadcaster(server);
  SetTreeClientNotifier(&g_treeNotifier);
  clientsessions::Install(server);
  int port = platform::Profile::App().GetInt(QString::fromLatin1(kPortSection), QString::fromLatin1(kPortKey),
                                             CTcpServer::kDefaultPort);
  // Checked before the cast to 16 bits, which would turn 70000 into 4464. Port 0 is let through.
  if (port < 0 || port > 65535) port = CTcpServer::kDefaultPort;
  // Started last, when the page access and the hooks are in place.
  server->Start(static_cast<uint16_t>(port));
}

void Stop() {
  // Returning here also keeps TcpServer::Instance from being called for a service that was not
  // started.
  if (!g_server.load()) return;
  // The sources are detached and g_server is cleared before the shutdown, so an event that comes
  // later finds null instead of a destroyed server.
  CAcquisitionController::SetClientBroadcaster(nullptr);
  SetTreeClientNotifier(nullptr);
  clientsessions::Install(nullptr);
  g_server.store(nullptr);
  TcpServer::Instance()->Shutdown();
  TcpServer::Destroy();
}

CTcpServer* Server() { return g_server.load(); }

// The hook is a static object, so its address stays the same across Start and Stop, and a holder
// need not fetch it again.
ILayoutClientServer* LayoutHook() { return &g_layoutHook; }

void NotifyChannelChanged(const QString& areaName, const QString& channelName, CChannel& channel) {
  if (CTcpServer* s = g_server.load()) s->NotifyChannelChanged(areaName, channelName, channel);
}

}  // namespace clientservice
