/*
 * Holds the one set of installed hooks and hands out a reference for each interface. An accessor
 * looks at its pointer in g_hooks when it is called and returns the do-nothing object of the same
 * interface when that pointer is null, so callers need no null test on the hook itself. The
 * defaults answer with refusal or absence and leave their arguments untouched.
 */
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
  // The pane reference is valid even without a pane, but its window is null, so callers still have
  // to test the window.
  QObject* GetWindow() const override { return nullptr; }
  void SetCurveChannels(const CurveLineMap*) override {}
};

class NoTree : public ILayoutTree {
 public:
  void AddDevice(const QString&, CDevice*) override {}
  void DeleteDevice(const QString&, const QString&) override {}
  void AddChannel(const QString&, const QString&, const QString&, CChannel*) override {}
  void DeleteChannel(const QString&, const QString&, const QString&) override {}
  int RenameArea(const QString&, const QString&) override { return -1; }
};

class NoDialogs : public ILayoutDialogs {
 public:
  LayoutDialogResult NewDevice(QWidget*, const QString&, DNewDeviceInput&) override {
    return LayoutDialogResult::kUnavailable;
  }
  LayoutDialogResult BatchAdd(QWidget*, const QString&, DBatchAddInput&) override {
    return LayoutDialogResult::kUnavailable;
  }
  LayoutDialogResult NewChannel(QWidget*, const std::vector<CDevice*>&, DNewChannelInput&) override {
    return LayoutDialogResult::kUnavailable;
  }
  // This is not kDone, so without installed dialogs a channel deletion that waits for the export
  // does not go on.
  LayoutExportResult ExportChannelHistory(QWidget*, const QString&, const QString&, const QString&) override {
    return LayoutExportResult::kUnavailable;
  }
  LayoutDialogResult ChoosePicture(QWidget*, QString&) override { return LayoutDialogResult::kUnavailable; }
  LayoutDialogResult PictureSize(QWidget*, int&, int&) override { return LayoutDialogResult::kUnavailable; }
  LayoutDialogResult AreaProperties(QWidget*, QString&, int&, int&) override {
    return LayoutDialogResult::kUnavailable;
  }
};

NoTree g_noTree;
NoDialogs g_noDialogs;
NoUsers g_noUsers;
NoDatabase g_noDatabase;
NoAcquisition g_noAcquisition;
NoClientServer g_noClientServer;
NoCurvePane g_noCurvePane;
// Starts with all pointers null, so the accessors work before the first SetLayoutHooks.
DLayoutHooks g_hooks;

}  // namespace

// Replaces the whole set, not just the members given: a second call with only `tree` filled sends
// the other six back to their defaults. Only pointers are copied, so an object must live as long
// as it is installed, and a reference fetched earlier still names the old object.
void SetLayoutHooks(const DLayoutHooks& hooks) { g_hooks = hooks; }

ILayoutUsers& LayoutUsers() { return g_hooks.users ? *g_hooks.users : g_noUsers; }
ILayoutDatabase& LayoutDatabase() { return g_hooks.database ? *g_hooks.database : g_noDatabase; }
ILayoutAcquisition& LayoutAcquisition() { return g_hooks.acquisition ? *g_hooks.acquisition : g_noAcquisition; }
ILayoutClientServer& LayoutClientServer() { return g_hooks.clientServer ? *g_hooks.clientServer : g_noClientServer; }
ILayoutCurvePane& LayoutCurvePane() { return g_hooks.curvePane ? *g_hooks.curvePane : g_noCurvePane; }
ILayoutTree& LayoutTree() { return g_hooks.tree ? *g_hooks.tree : g_noTree; }
ILayoutDialogs& LayoutDialogs() { return g_hooks.dialogs ? *g_hooks.dialogs : g_noDialogs; }
