// The main frame: the command table by user type, rights, themes, area cycling, the guarded close,
// the page's acquisition commands, every enabled entry being a built command, the status bar's
// "就绪", layouts recovered from their backup copy or refused with a message, saves that fail in a
// read-only folder, and a screenshot of the window.

#include "app_fixture.h"

#include "platform/profile.h"
#include "shell/app/main_frame_commands.h"
#include "ui/dialog_base.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_frame.h"
#include "shell/layout/draw_view.h"

#include "shell/curves/kel_curve_ext.h"
#include "shell/curves/kel_curve_wnd.h"
#include "shell/history/dialog_query.h"
#include "shell/history/history_pane.h"
#include "shell/layout/layout_file.h"
#include "tests/support/file_modes.h"

#include <QDockWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <set>

namespace {

constexpr int kNobody = 0, kAdmin = 1, kOperator = 2;

// What a rule of the frame's command table means for each user type (the page rule is the page's).
bool ExpectedEnabled(mainframe::Rule rule, int userType, bool cycling) {
  using mainframe::Rule;
  switch (rule) {
    case Rule::kAlways:
      return true;
    case Rule::kAdmin:
      return userType == kAdmin;
    case Rule::kLoggedOut:
      return userType == kNobody;
    case Rule::kLoggedIn:
      return userType != kNobody;
    case Rule::kCycleOff:
      return !cycling;
    case Rule::kCycleOn:
      return cycling;
    case Rule::kPage:
      return false;
  }
  return false;
}

// The command entries of a menu and its sub-menus.
void CollectEntries(QMenu* menu, std::vector<QAction*>& entries) {
  emit menu->aboutToShow();  // menus bring their enabled states up to date as they open
  for (QAction* action : menu->actions()) {
    if (action->menu()) {
      CollectEntries(action->menu(), entries);
    } else if (!action->isSeparator()) {
      entries.push_back(action);
    }
  }
}

class MainFrameTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Start();
  }
  void SetUserType(int type) {
    if (type == kNobody) {
      Users()->ClearLogin();
    } else if (type == kAdmin) {
      LoginAdmin();
    } else {
      LoginOperator();
    }
  }
  CDrawFrame* OpenArea(const QString& name) {
    EXPECT_TRUE(Areas()->InsertArea(name));
    Areas()->OpenAreaLayout(name);
    return frame->FindPage(name);
  }
  QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
};

}  // namespace

// Every entry of the frame's own command table, for nobody, an administrator and an operator, with
// cycling off and on: the frame enables each command (and its menu entry or button) exactly for the
// user types its rule names; the commands of the type-1 rows are those of the user and settings menus.
TEST_F(MainFrameTest, CommandTableFollowsTheUserType) {
  CMainFrame::SetLoginDialog([](bool) { return true; });
  std::set<int> adminOnly;
  for (const mainframe::DCommandRule& entry : mainframe::CommandTable()) {
    if (entry.rule == mainframe::Rule::kAdmin) adminOnly.insert(entry.id);
  }
  EXPECT_EQ(adminOnly, (std::set<int>{CMainFrame::ID_BACKUP_SETTINGS, CMainFrame::ID_ALARM_SETTINGS,
                                      CMainFrame::ID_CHANGE_PASSWORD, CMainFrame::ID_ADD_USER,
                                      CMainFrame::ID_DELETE_USER, CMainFrame::ID_USER_RIGHTS,
                                      CMainFrame::ID_UPLOAD_SETTINGS, CMainFrame::ID_REPAIR_SETTINGS}));
  for (bool cycling : {false, true}) {
    cycling ? frame->StartCycle() : frame->StopCycle();
    for (int type : {kNobody, kAdmin, kOperator}) {
      SetUserType(type);
      frame->UpdateCommandUI();
      for (const mainframe::DCommandRule& entry : mainframe::CommandTable()) {
        if (entry.rule == mainframe::Rule::kPage) continue;  // no page is open: tested with the pages
        const bool expected = ExpectedEnabled(entry.rule, type, cycling);
        EXPECT_EQ(frame->IsCommandEnabled(entry.id), expected) << "command " << entry.id << " user type " << type;
        if (QAction* action = frame->GetAction(entry.id)) {
          EXPECT_EQ(action->isEnabled(), expected) << entry.id;
        }
      }
      // The themes stay enabled: choosing one refuses others with the rights text.
      EXPECT_TRUE(frame->IsCommandEnabled(205));
      EXPECT_TRUE(frame->IsCommandEnabled(216));
    }
  }
  frame->StopCycle();
  // Every entry of the menus and the toolbar has its row in the table (or is a theme).
  std::vector<QAction*> entries;
  for (QAction* top : frame->menuBar()->actions()) {
    if (top->menu()) CollectEntries(top->menu(), entries);
  }
  for (QAction* action : frame->GetToolBar()->actions()) {
    if (!action->isSeparator()) entries.push_back(action);
  }
  for (QAction* action : entries) {
    const int id = action->data().toInt();
    EXPECT_TRUE(mainframe::FindCommandRule(id) || (id >= CMainFrame::ID_THEME_FIRST && id <= CMainFrame::ID_THEME_LAST))
        << id << " " << action->text().toStdString();
  }
}

// "添加用户", "修改密码" (menu and toolbar) and "报修设置" are greyed out for nobody and for an
// operator; invoked by their ids they open nothing and save nothing.
TEST_F(MainFrameTest, AdministratorCommandsAreDisabledForNobodyAndOperators) {
  const QByteArray before = ReadAll(folder.file(QStringLiteral("OrvalisServer.ini")));
  int dialogs = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      ++dialogs;
      modal->close();
    }
  });
  closer.start(20);
  for (int type : {kNobody, kOperator}) {
    SetUserType(type);
    prompt.Clear();  // the operator's account was just added
    frame->UpdateCommandUI();
    for (int id : {int(CMainFrame::ID_ADD_USER), int(CMainFrame::ID_CHANGE_PASSWORD), int(CMainFrame::ID_REPAIR_SETTINGS)}) {
      SCOPED_TRACE(testing::Message() << "command " << id << " user type " << type);
      EXPECT_FALSE(frame->GetAction(id)->isEnabled());
      frame->GetAction(id)->trigger();
      frame->OnCommand(id);
      QApplication::processEvents();
    }
    for (QAction* action : frame->GetToolBar()->actions()) {
      const int id = action->data().toInt();
      if (id == CMainFrame::ID_ADD_USER || id == CMainFrame::ID_CHANGE_PASSWORD) {
        EXPECT_FALSE(frame->GetToolBar()->widgetForAction(action)->isEnabled()) << id;
      }
    }
  }
  EXPECT_EQ(dialogs, 0);
  EXPECT_TRUE(prompt.Texts().empty()) << prompt.Texts().front().toStdString();
  EXPECT_EQ(ReadAll(folder.file(QStringLiteral("OrvalisServer.ini"))), before);
  // An administrator gets them.
  SetUserType(kAdmin);
  frame->UpdateCommandUI();
  for (int id : {int(CMainFrame::ID_ADD_USER), int(CMainFrame::ID_CHANGE_PASSWORD), int(CMainFrame::ID_REPAIR_SETTINGS)}) {
    EXPECT_TRUE(frame->GetAction(id)->isEnabled()) << id;
  }
}

TEST_F(MainFrameTest, LoginCommandsStayDisabledWithoutALoginDialog) {
  EXPECT_FALSE(frame->IsCommandEnabled(CMainFrame::ID_LOGIN));
  LoginAdmin();
  EXPECT_FALSE(frame->IsCommandEnabled(CMainFrame::ID_LOGOUT));
}

// The history bar's three maintenance buttons follow the log-in: shown for an administrator logged
// in under the maintenance user name, hidden for anyone else and at the log-out.
TEST_F(MainFrameTest, MaintenanceButtonsFollowTheMaintenanceLogIn) {
  ASSERT_TRUE(Users()->AddUser(QStringLiteral("系统维护"), QStringLiteral("pw"), 1));
  ASSERT_TRUE(Users()->AddUser(QStringLiteral("值班"), QStringLiteral("pw"), 2));
  QString next;
  int nextType = 1;
  CMainFrame::SetLoginDialog([&](bool logout) {
    Users()->ClearLogin();
    return logout || Users()->Login(QStringLiteral("pw"), nextType, next, 1);
  });
  auto* pane = qobject_cast<CHistoryPane*>(frame->GetHistoryPane()->widget());
  ASSERT_NE(pane, nullptr);
  QWidget* modify = pane->Bar()->Control(CDialogQuery::IDC_MODIFY_DATA);
  QWidget* warnBackup = pane->Bar()->Control(CDialogQuery::IDC_QUERY_WARN_BACKUP);
  const struct {
    const char* name;
    int type;
    bool shown;
  } cases[] = {{"系统维护", 1, true}, {"值班", 2, false}, {"系统维护", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next = QString::fromUtf8(c.name);
    nextType = c.type;
    Users()->ClearLogin();
    frame->OnCommand(CMainFrame::ID_LOGIN);
    EXPECT_EQ(modify->isVisibleTo(pane), c.shown);
    EXPECT_EQ(warnBackup->isVisibleTo(pane), c.shown);
  }
  EXPECT_TRUE(modify->isEnabled());  // it opens the stored-data dialog
  frame->OnCommand(CMainFrame::ID_LOGOUT);
  EXPECT_FALSE(modify->isVisibleTo(pane));
}

TEST_F(MainFrameTest, RefusedCommandsShowTheRightsTextAndChangeNothing) {
  SetUserType(kOperator);
  for (int id : {205, 215}) {
    prompt.Clear();
    frame->OnCommand(id);
    ASSERT_EQ(prompt.Texts().size(), 1u) << id;
    EXPECT_EQ(prompt.Texts()[0], QStringLiteral("您没有该权限,请以管理员身份登录!"));
  }
  EXPECT_EQ(frame->GetTheme(), 216);
}

TEST_F(MainFrameTest, ThemeCommandSetsColoursAndProfile) {
  SetUserType(kAdmin);
  frame->OnCommand(215);
  EXPECT_EQ(frame->GetTheme(), 215);
  EXPECT_EQ(CDialogBase::GetBackColor(), MakeRgb(191, 219, 255));
  EXPECT_EQ(CDialogBase::GetTextColor(), MakeRgb(0, 0, 0));
  EXPECT_EQ(platform::Profile::App().GetInt(QStringLiteral("Workspace"), QStringLiteral("ApplicationLook"), 0), 215);
  frame->UpdateCommandUI();
  EXPECT_TRUE(frame->GetAction(215)->isChecked());
  EXPECT_FALSE(frame->GetAction(216)->isChecked());
  EXPECT_EQ(CMainFrame::ThemeMenuText(218), QStringLiteral("水绿色样式(&A)"));
}

TEST_F(MainFrameTest, DocksHaveTheirTitles) {
  EXPECT_EQ(frame->GetCurvePane()->windowTitle(), QStringLiteral("实时曲线"));
  EXPECT_EQ(frame->GetHistoryPane()->windowTitle(), QStringLiteral("历史数据"));
  EXPECT_EQ(frame->GetDevicePane()->windowTitle(), QStringLiteral("设备管理"));
  EXPECT_EQ(frame->dockWidgetArea(frame->GetCurvePane()), Qt::BottomDockWidgetArea);
  EXPECT_EQ(frame->dockWidgetArea(frame->GetDevicePane()), Qt::RightDockWidgetArea);
  EXPECT_TRUE(frame->tabifiedDockWidgets(frame->GetCurvePane()).contains(frame->GetHistoryPane()));
  // The charts' own captions.
  auto* history = frame->GetHistoryPane()->widget()->findChild<CKelCurveHistoryWnd*>();
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->GetCurve()->GetTitle(), QStringLiteral("历史曲线"));
  frame->OnCommand(CMainFrame::ID_VIEW_DEVICE_PANE);
  EXPECT_FALSE(frame->IsCommandChecked(CMainFrame::ID_VIEW_DEVICE_PANE));
  frame->OnCommand(CMainFrame::ID_VIEW_DEVICE_PANE);
  EXPECT_TRUE(frame->IsCommandChecked(CMainFrame::ID_VIEW_DEVICE_PANE));
}

TEST_F(MainFrameTest, LoginTitle) {
  frame->SetLoginTitle(QStringLiteral("张三"));
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Orvalis Server-[登录用户:张三]"));
}

// The title follows every log-out: after "注销" it names nobody.
TEST_F(MainFrameTest, TitleFollowsTheLogOut) {
  LoginAdmin();
  CMainFrame::SetLoginDialog([&](bool confirm) {
    return confirm && Users()->Login(QStringLiteral("qelto"), 1, QStringLiteral("admin"), 0);
  });
  frame->SetLoginTitle(Users()->GetUserName());
  ASSERT_EQ(frame->windowTitle(), QStringLiteral("Orvalis Server-[登录用户:admin]"));
  frame->UpdateCommandUI();
  ASSERT_TRUE(frame->IsCommandEnabled(CMainFrame::ID_LOGOUT));
  frame->OnCommand(CMainFrame::ID_LOGOUT);
  EXPECT_FALSE(Users()->IsLoggedIn());
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Orvalis Server-[登录用户:]"));
}

TEST_F(MainFrameTest, CyclingActivatesTabsInTurnAndWrapsAfterAClose) {
  std::vector<CDrawFrame*> pages = {OpenArea("A"), OpenArea("B"), OpenArea("C")};
  ASSERT_EQ(frame->GetPages().size(), 3u);
  QMdiArea* area = frame->GetMdiArea();
  frame->StartCycle();
  EXPECT_TRUE(frame->IsCycling());
  for (int expected : {0, 1, 2, 0, 1}) {
    frame->OnCycleTimer();
    EXPECT_EQ(area->activeSubWindow(), pages[expected]);
  }
  // The counter is 2 now; with one page fewer it wraps to the first.
  delete pages[2];
  frame->OnCycleTimer();
  EXPECT_EQ(area->activeSubWindow(), pages[0]);
  frame->OnCycleTimer();
  EXPECT_EQ(area->activeSubWindow(), pages[1]);
  frame->StopCycle();
  EXPECT_FALSE(frame->IsCycling());
  // The counter lasts across a stop and a start.
  frame->StartCycle();
  frame->OnCycleTimer();
  EXPECT_EQ(area->activeSubWindow(), pages[0]);
}

TEST_F(MainFrameTest, CyclePeriodIsClampedToOneSecondAndOneDay) {
  const struct {
    int stored;
    int ms;
  } cases[] = {{0, 1000}, {1, 1000}, {5, 5000}, {86400, 86400000}, {86401, 86400000}, {2147483647, 86400000}};
  for (const auto& c : cases) {
    platform::Profile::App().WriteInt(QStringLiteral("AREA_CYCLE_SETTING"), QStringLiteral("CYCLE_TIME"), c.stored);
    frame->StartCycle();
    EXPECT_EQ(frame->GetCyclePeriodMs(), c.ms) << c.stored;
    frame->StopCycle();
  }
}

TEST_F(MainFrameTest, ClosingWhileAcquiringNeedsLoginAndConfirmation) {
  CDrawFrame* page = OpenArea("A");
  ASSERT_NE(page, nullptr);
  CDrawView* view = page->GetActiveView();
  view->SetAcquiring(true);

  // Without a login dialog, and with the login cancelled, the program stays open.
  EXPECT_FALSE(frame->close());
  int logins = 0;
  CMainFrame::SetLoginDialog([&](bool confirm) {
    EXPECT_TRUE(confirm);
    ++logins;
    return false;
  });
  EXPECT_FALSE(frame->close());
  EXPECT_EQ(logins, 1);
  EXPECT_TRUE(prompt.Texts().empty());
  // Login confirmed, question cancelled.
  CMainFrame::SetLoginDialog([](bool) { return true; });
  prompt.QueueAnswer(platform::Prompt::kAnswerCancel);
  EXPECT_FALSE(frame->close());
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Texts()[0], QStringLiteral("正在采集是否退出?"));
  EXPECT_EQ(prompt.Captions()[0], QStringLiteral("退出程序"));
  ASSERT_EQ(frame->GetPages().size(), 1u);
  EXPECT_TRUE(view->IsAcquiring());
  // Both confirmed: the pages close and the frame may end.
  prompt.QueueAnswer(platform::Prompt::kAnswerOk);
  EXPECT_TRUE(frame->close());
  EXPECT_TRUE(frame->GetPages().empty());
}

TEST_F(MainFrameTest, ClosingOffersToSaveModifiedLayouts) {
  LoginAdmin();
  CDrawFrame* page = OpenArea("A");
  page->GetDocument()->SetModifiedFlag(true);
  ASSERT_TRUE(page->GetDocument()->IsModified());
  prompt.QueueAnswer(platform::Prompt::kAnswerCancel);
  EXPECT_FALSE(frame->close());
  EXPECT_EQ(prompt.Texts().back(), QStringLiteral("是否保存对 A 的更改?"));
  prompt.QueueAnswer(platform::Prompt::kAnswerNo);
  EXPECT_TRUE(frame->close());
}

TEST_F(MainFrameTest, PageAcquisitionCommandsGoThroughTheController) {
  CDrawFrame* page = OpenArea("A");
  ASSERT_NE(page, nullptr);
  frame->GetMdiArea()->setActiveSubWindow(page);
  EXPECT_FALSE(frame->IsCommandEnabled(CAcquisitionController::ID_START_ACQUISITION));
  LoginAdmin();
  EXPECT_TRUE(frame->IsCommandEnabled(CAcquisitionController::ID_START_ACQUISITION));
  EXPECT_FALSE(frame->IsCommandEnabled(CAcquisitionController::ID_STOP_ACQUISITION));
  // A page without devices does not start.
  frame->OnCommand(CAcquisitionController::ID_START_ACQUISITION);
  ASSERT_FALSE(prompt.Texts().empty());
  EXPECT_EQ(prompt.Texts().back(), QStringLiteral("请添加设备!"));
  EXPECT_FALSE(page->GetActiveView()->IsAcquiring());
}

TEST_F(MainFrameTest, FindAreaViewGivesTheOpenPagesView) {
  CDrawFrame* page = OpenArea("A");
  EXPECT_EQ(CMainFrame::FindAreaView(QStringLiteral("A")), page->GetActiveView());
  EXPECT_EQ(CMainFrame::FindAreaView(QStringLiteral("B")), nullptr);
}

TEST_F(MainFrameTest, ScreenshotOfTheMainWindow) {
  OpenArea(QStringLiteral("库区一"));
  frame->resize(1280, 800);
  QApplication::processEvents();
  const QImage image = frame->grab().toImage();
  EXPECT_FALSE(image.isNull());
  EXPECT_TRUE(image.save(QStringLiteral(ORV_TEST_OUTPUT_DIR "/main_window.png")));
}

namespace {

// Every command that does its job today. An enabled entry of a menu, the toolbar or a page's
// context menu must be one of these; everything else waits, disabled, for what builds it.
const std::set<int> kBuiltCommands = {
    205, 206, 207, 208, 209, 210, 215, 216, 217, 218, 219,  // themes
    CMainFrame::ID_VIEW_CURVE_PANE, CMainFrame::ID_VIEW_HISTORY_PANE, CMainFrame::ID_VIEW_DEVICE_PANE,
    CMainFrame::ID_VIEW_TOOLBAR, CMainFrame::ID_VIEW_STATUS_BAR,
    CMainFrame::ID_LOGIN, CMainFrame::ID_LOGOUT,  // through the installed login dialog
    CMainFrame::ID_ADD_USER, CMainFrame::ID_DELETE_USER, CMainFrame::ID_CHANGE_PASSWORD, CMainFrame::ID_USER_RIGHTS,
    CMainFrame::ID_ALARM_SETTINGS, CMainFrame::ID_REPAIR_SETTINGS,
    CMainFrame::ID_CYCLE_SETTINGS, CMainFrame::ID_CYCLE_START, CMainFrame::ID_CYCLE_STOP,
    CMainFrame::ID_BACKUP_SETTINGS,  // administrators; others are told they may not
    CMainFrame::ID_OPEN_HISTORY, CMainFrame::ID_IMPORT_HISTORY,  // the history pane's file dialog
    CMainFrame::ID_APP_ABOUT, CMainFrame::ID_APP_EXIT, CMainFrame::ID_FILE_SAVE, CMainFrame::ID_UPLOAD_SETTINGS,
    CMainFrame::ID_FILE_OPEN, CMainFrame::ID_FILE_PRINT_SETUP, CMainFrame::ID_TOOLBAR_CUSTOMIZE,
    CAcquisitionController::ID_START_ACQUISITION, CAcquisitionController::ID_STOP_ACQUISITION,
    // The page's editing commands (those whose dialog is not there yet say so and change nothing).
    CDrawView::kNewDevice, CDrawView::kBatchAdd, CDrawView::kAddChannel, CDrawView::kDeleteChannels,
    CDrawView::kSelectAll, CDrawView::kRearrange, CDrawView::kLiveCurve, CDrawView::kLoadPicture,
    CDrawView::kDeletePicture, CDrawView::kFitPicture, CDrawView::kPictureOwnSize, CDrawView::kPictureCustomSize,
    CDrawView::kShowGrid, CDrawView::kHideGrid, CDrawView::kTransparent, CDrawView::kOpaque, CDrawView::kShowTemp,
    CDrawView::kHideTemp, CDrawView::kShowHumi, CDrawView::kHideHumi, CDrawView::kChannelProperties,
    CDrawView::kAreaProperties,
};

}  // namespace

TEST_F(MainFrameTest, EveryEnabledEntryIsABuiltCommandAndDisabledOnesDoNothing) {
  CMainFrame::SetLoginDialog([](bool) { return true; });
  CDrawFrame* page = OpenArea("A");
  ASSERT_NE(page, nullptr);
  frame->GetMdiArea()->setActiveSubWindow(page);
  CDrawView* view = page->GetActiveView();
  int requested = 0;
  QObject::connect(view, &CDrawView::CommandRequested, [&](int) { ++requested; });
  // A command that opened a dialog would wait here: any modal window is closed and counted.
  int dialogs = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      ++dialogs;
      modal->close();
    }
  });
  closer.start(20);

  std::set<int> seenEnabled;
  const struct {
    int user;
    bool modified;
    bool cycling;
  } states[] = {{kNobody, false, false}, {kOperator, false, true}, {kAdmin, false, false}, {kAdmin, true, true}};
  for (const auto& state : states) {
    SCOPED_TRACE(testing::Message() << "user " << state.user << " modified " << state.modified);
    SetUserType(state.user);
    if (state.modified) page->GetDocument()->SetModifiedFlag(true);
    if (state.cycling) frame->StartCycle();
    frame->UpdateCommandUI();

    std::vector<QAction*> entries;
    for (QAction* top : frame->menuBar()->actions()) {
      if (top->menu()) CollectEntries(top->menu(), entries);
    }
    for (QAction* action : frame->GetToolBar()->actions()) {
      if (!action->isSeparator()) entries.push_back(action);
    }
    for (int popup : {CDrawView::kPageMenu, CDrawView::kChannelMenu}) CollectEntries(view->GetContextMenu(popup), entries);

    std::set<int> disabled;
    for (QAction* action : entries) {
      const int id = action->data().toInt();
      if (action->isEnabled()) {
        EXPECT_TRUE(kBuiltCommands.count(id)) << "enabled but not built: " << id << " " << action->text().toStdString();
        seenEnabled.insert(id);
      } else {
        disabled.insert(id);
      }
    }
    // Invoked by their ids (as keys and messages do), the disabled ones change nothing.
    prompt.Clear();
    for (int id : disabled) {
      frame->OnCommand(id);
      view->OnCommand(id);
      QApplication::processEvents();
      EXPECT_FALSE(frame->IsCommandEnabled(id)) << id;
    }
    EXPECT_TRUE(prompt.Texts().empty()) << prompt.Texts().front().toStdString();
    EXPECT_EQ(requested, 0);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(frame->GetPages().size(), 1u);
    EXPECT_EQ(frame->IsCycling(), state.cycling);
    frame->StopCycle();
  }
  // The walk did meet the built commands (the page's save once the page was modified).
  for (int id : {int(CMainFrame::ID_FILE_SAVE), int(CMainFrame::ID_APP_ABOUT), 216, int(CMainFrame::ID_LOGIN)}) {
    EXPECT_TRUE(seenEnabled.count(id)) << id;
  }
}

TEST_F(MainFrameTest, ReadyComesBackAfterAMenuCloses) {
  QStatusBar* bar = frame->statusBar();
  EXPECT_EQ(bar->currentMessage(), QStringLiteral("就绪"));
  for (QAction* top : frame->menuBar()->actions()) {
    QMenu* menu = top->menu();
    if (!menu) continue;
    SCOPED_TRACE(top->text().toStdString());
    menu->popup(frame->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    // The pointer passes over the entries (each sends its status tip, here empty).
    for (QAction* entry : menu->actions()) {
      if (entry->isSeparator()) continue;
      QTest::mouseMove(menu, menu->actionGeometry(entry).center());
    }
    menu->hide();
    QApplication::processEvents();
    EXPECT_EQ(bar->currentMessage(), QStringLiteral("就绪"));
  }
  // A message of its own stays until it is replaced or ends.
  bar->showMessage(QStringLiteral("库A: 布局文件损坏, 已从备份恢复"), 30);
  EXPECT_TRUE(WaitFor([&] { return bar->currentMessage() == QStringLiteral("就绪"); }));
}

TEST_F(MainFrameTest, UnreadableLayoutOpensFromItsBackupCopyOrIsRefusedWithOneMessage) {
  // A layout with content: the grid off and a colour the new page does not have.
  CDrawDoc stored;
  stored.SetGrid(0);
  stored.SetPageColour(MakeRgb(1, 2, 3));
  const QByteArray good = stored.SaveToBytes();
  const QString mainPath = folder.file(QStringLiteral("Config/A"));
  const QString backupPath = folder.file(QStringLiteral("Config/ConfigBackup/A"));
  ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("A")));

  const struct {
    const char* what;
    QByteArray main;
    QByteArray backup;
    bool opens;
  } cases[] = {
      {"damaged file, good copy", QByteArray("not a layout file"), good, true},
      {"empty file, good copy", QByteArray(), good, true},
      {"damaged file, damaged copy", QByteArray("not a layout file"), QByteArray("neither"), false},
      {"empty file, damaged copy", QByteArray(), QByteArray("neither"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(mainPath, c.main);
    WriteAll(backupPath, c.backup);
    prompt.Clear();
    frame->statusBar()->clearMessage();
    testing::internal::CaptureStderr();
    Areas()->OpenAreaLayout(QStringLiteral("A"));
    const std::string errors = testing::internal::GetCapturedStderr();
    CDrawFrame* page = frame->FindPage(QStringLiteral("A"));
    if (c.opens) {
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->GetDocument()->GetGrid(), 0);
      EXPECT_EQ(page->GetDocument()->GetPageColour(), MakeRgb(1, 2, 3));
      const QString said = QStringLiteral("A: 布局文件损坏, 已从备份恢复");
      EXPECT_EQ(frame->statusBar()->currentMessage(), said);
      EXPECT_NE(errors.find(said.toStdString()), std::string::npos) << errors;
      EXPECT_TRUE(prompt.Texts().empty());
      // The page's first save wrote the layout file again from the copy.
      EXPECT_EQ(ReadAll(mainPath), page->GetDocument()->SaveToBytes());
      EXPECT_EQ(ReadAll(backupPath), page->GetDocument()->SaveToBytes());
      delete page;
    } else {
      EXPECT_EQ(page, nullptr);
      ASSERT_EQ(prompt.Texts().size(), 1u);
      EXPECT_TRUE(prompt.Texts()[0].startsWith(QStringLiteral("A: "))) << prompt.Texts()[0].toStdString();
      EXPECT_TRUE(prompt.Texts()[0].contains(backupPath));
      EXPECT_EQ(ReadAll(mainPath), c.main);
      EXPECT_EQ(ReadAll(backupPath), c.backup);
    }
  }
}

TEST_F(MainFrameTest, SavesInAReadOnlyFolderAreShownAndKeepThePageModified) {
  LoginAdmin();
  CDrawFrame* page = OpenArea("A");
  ASSERT_NE(page, nullptr);
  frame->GetMdiArea()->setActiveSubWindow(page);
  CDrawDoc* document = page->GetDocument();
  const QString file = folder.file(QStringLiteral("Config/A"));
  const QByteArray before = ReadAll(file);
  ASSERT_FALSE(before.isEmpty());
  document->SetGrid(0);
  document->SetModifiedFlag(true);
  frame->UpdateCommandUI();
  QAction* save = frame->GetAction(CMainFrame::ID_FILE_SAVE);
  ASSERT_TRUE(save->isEnabled());
  ASSERT_EQ(save->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
  auto* button = qobject_cast<QToolButton*>(frame->GetToolBar()->widgetForAction(save));
  ASSERT_NE(button, nullptr);
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));

  testsupport::ScopedModes modes({folder.file(QStringLiteral("Config")), folder.file(QStringLiteral("Config/ConfigBackup"))},
                                 testsupport::kReadOnlyFolder);
  testsupport::FileModesApply apply;
  const struct {
    const char* what;
    std::function<void()> run;
  } saves[] = {
      {"toolbar button", [&] { button->click(); }},
      {"Ctrl+S", [&] { QTest::keyClick(frame, Qt::Key_S, Qt::ControlModifier); }},
  };
  for (const auto& way : saves) {
    SCOPED_TRACE(way.what);
    prompt.Clear();
    way.run();
    QApplication::processEvents();
    ASSERT_EQ(prompt.Texts().size(), 1u);
    EXPECT_TRUE(prompt.Texts()[0].startsWith(QStringLiteral("保存配置失败!\n文件: ") + file)) << prompt.Texts()[0].toStdString();
    EXPECT_TRUE(document->IsModified());
    EXPECT_EQ(page->windowTitle(), QStringLiteral("A*"));
    EXPECT_EQ(ReadAll(file), before);
  }

  // At close: the question, the failed save shown, and the program stays open with the page.
  prompt.Clear();
  prompt.QueueAnswer(platform::Prompt::kAnswerYes);
  EXPECT_FALSE(frame->close());
  ASSERT_EQ(prompt.Texts().size(), 2u);
  EXPECT_EQ(prompt.Texts()[0], QStringLiteral("是否保存对 A 的更改?"));
  EXPECT_TRUE(prompt.Texts()[1].startsWith(QStringLiteral("保存配置失败!")));
  EXPECT_EQ(frame->GetPages().size(), 1u);
  EXPECT_TRUE(document->IsModified());
  // The page's own close does the same.
  prompt.Clear();
  prompt.QueueAnswer(platform::Prompt::kAnswerYes);
  EXPECT_FALSE(page->close());
  ASSERT_EQ(prompt.Texts().size(), 2u);
  EXPECT_TRUE(prompt.Texts()[1].startsWith(QStringLiteral("保存配置失败!")));
  EXPECT_EQ(frame->GetPages().size(), 1u);
  EXPECT_EQ(ReadAll(file), before);
}


TEST_F(MainFrameTest, AreaMenuCarriesThePageCommandsAndTheirKeysWhileAPageIsOpen) {
  QAction* areaMenu = nullptr;
  for (QAction* top : frame->menuBar()->actions()) {
    if (top->text() == QStringLiteral("区域(&Q)")) areaMenu = top;
  }
  ASSERT_NE(areaMenu, nullptr);
  frame->UpdateCommandUI();
  EXPECT_FALSE(areaMenu->isVisible());

  CDrawFrame* page = OpenArea("A");
  ASSERT_NE(page, nullptr);
  frame->GetMdiArea()->setActiveSubWindow(page);
  frame->UpdateCommandUI();
  EXPECT_TRUE(areaMenu->isVisible());
  const struct {
    const char* keys;
    int id;
  } keys[] = {{"Ctrl+N", CDrawView::kNewDevice},       {"Ctrl+T", CDrawView::kAddChannel},
              {"Ctrl+D", CDrawView::kDeleteChannels},  {"Ctrl+A", CDrawView::kSelectAll},
              {"Ctrl+E", CDrawView::kRearrange},       {"Ctrl+Q", CDrawView::kLiveCurve},
              {"Ctrl+P", CDrawView::kAreaProperties},  {"Ctrl+S", CMainFrame::ID_FILE_SAVE}};
  for (const auto& k : keys) {
    QAction* action = frame->GetAction(k.id);
    ASSERT_NE(action, nullptr) << k.keys;
    EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(k.keys))) << k.keys;
  }
  // The toolbar keeps its own short text beside the menu's entry.
  EXPECT_EQ(frame->GetAction(CDrawView::kNewDevice)->text(), QStringLiteral("新建设备(&N)"));
  EXPECT_EQ(frame->GetAction(CDrawView::kNewDevice)->iconText(), QStringLiteral("新建设备"));

  page->close();
  QApplication::processEvents();
  frame->UpdateCommandUI();
  EXPECT_FALSE(areaMenu->isVisible());
}
