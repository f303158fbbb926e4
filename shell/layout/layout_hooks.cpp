#include "shell/layout/layout_hooks.h"

namespace {

class NoUsers : public ILayoutUsers {
 public:
  int GetCurrentUserType() const override { return kUserNobody; }
};

class NoDatabase : public ILayoutDatabase {
 public:
  bool LoadAreaDevices(const QString&, CDeviceList&) override { return false; }
};

class NoAcquisition : public ILayoutAcquisition {
 public:
  bool IsAnyAreaAcquiring() const override { return false; }
};

class NoClientServer : public ILayoutClientServer {
 public:
  void NotifyAreaClosed(const QString&) override {}
};

class NoCurvePane : public ILayoutCurvePane {
 public:
  QObject* GetWindow() const override { return nullptr; }
  void SetCurveChannels(const CurveLineMap*) override {}
};

NoUsers g_noUsers;
NoDatabase g_noDatabase;
NoAcquisition g_noAcquisition;
NoClientServer g_noClientServer;
NoCurvePane g_noCurvePane;
DLayoutHooks g_hooks;

}  // namespace

void SetLayoutHooks(const DLayoutHooks& hooks) { g_hooks = hooks; }

ILayoutUsers& LayoutUsers() { return g_hooks.users ? *g_hooks.users : g_noUsers; }
ILayoutDatabase& LayoutDatabase() { return g_hooks.database ? *g_hooks.database : g_noDatabase; }
ILayoutAcquisition& LayoutAcquisition() { return g_hooks.acquisition ? *g_hooks.acquisition : g_noAcquisition; }
ILayoutClientServer& LayoutClientServer() { return g_hooks.clientServer ? *g_hooks.clientServer : g_noClientServer; }
ILayoutCurvePane& LayoutCurvePane() { return g_hooks.curvePane ? *g_hooks.curvePane : g_noCurvePane; }
