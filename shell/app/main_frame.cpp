/*
 * Builds the main window around a tabbed area of layout pages with docked panes, and runs the
 * program's commands. Menus and toolbar share one action per command id; a triggered action passes
 * IsCommandEnabled and then OnCommand, which handles the frame's own commands and hands the rest
 * to the active page's view. UpdateCommandUI copies the current state back into the actions, on a
 * timer and after commands. The frame also serves the area manager as its page keeper, opening,
 * finding and closing pages by area name. Closing asks its questions first, then shuts the drivers
 * down and deletes the pages.
 */
#include "shell/app/main_frame.h"

#include "acquisition/alarms/ui/warn_settings_dialogs.h"
#include "acquisition/upload/ui/dialog_upload.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/users/ui/user_commands.h"
#include "core/users/user_manager.h"
#include "history/ui/dialog_backup_set.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "shell/app/canvas_dialogs.h"
#include "shell/app/frame_commands.h"
#include "shell/app/main_frame_commands.h"
#include "shell/curves/kel_curve_wnd.h"
#include "ui/dialog_base.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_frame.h"
#include "shell/layout/draw_view.h"
#include "shell/layout/layout_file.h"
#include "shell/history/dialog_query.h"
#include "shell/history/history_curve_feed.h"
#include "shell/history/history_pane.h"
#include "shell/tree/device_pane.h"
#include "platform/messages.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

using platform::Prompt;

namespace {

// Set by the constructor and cleared by the destructor, so Instance and FindAreaView find null
// outside the frame's life. It does not own the frame.
CMainFrame* g_frame = nullptr;
std::mutex g_loginMutex;
CMainFrame::LoginDialog g_loginDialog;

// Returns a copy, so the dialog runs after the lock is released. Calling it under the lock would
// block SetLoginDialog and other readers for as long as the dialog is open.
CMainFrame::LoginDialog LoginDialogHook() {
  std::lock_guard lock(g_loginMutex);
  return g_loginDialog;
}

// A missing user manager counts as nobody logged in, and the lookup does not create one.
int CurrentUserType() {
  if (!korb::singleton<CUserManager>::Exists()) return CUserManager::kUserNone;
  return korb::singleton<CUserManager>::Instance()->GetUserType();
}

bool IsLoggedIn() {
  return korb::singleton<CUserManager>::Exists() && korb::singleton<CUserManager>::Instance()->IsLoggedIn();
}

// One look of the program. The two COLORREF values go to the dialog base, the QColor values into
// the application palette. An ampersand in the text marks the menu's access key.
struct DTheme {
  int id;
  const char* text;
  COLORREF dialogBack;
  COLORREF dialogText;
  // The frame's palette: window, base and highlight colours, and whether texts are light.
  QColor window;
  QColor base;
  QColor highlight;
  bool dark;
};

// The theme menu is built from this table and FindTheme searches it. Entry 219 has to stay,
// because CreateMenus uses its text without checking the lookup.
const DTheme kThemes[] = {
    {205, "Windows 2000(&2)", MakeRgb(240, 240, 240), MakeRgb(0, 0, 0), QColor(212, 208, 200), Qt::white,
     QColor(10, 36, 106), false},
    {206, "Office XP(&X)", MakeRgb(240, 240, 240), MakeRgb(0, 0, 0), QColor(246, 245, 244), Qt::white,
     QColor(182, 189, 210), false},
    {207, "Windows XP(&W)", MakeRgb(240, 240, 240), MakeRgb(0, 0, 0), QColor(236, 233, 216), Qt::white,
     QColor(49, 106, 197), false},
    {208, "Office 2003(&3)", MakeRgb(204, 230, 255), MakeRgb(0, 0, 0), QColor(196, 218, 250), Qt::white,
     QColor(255, 213, 140), false},
    {209, "Visual Studio 200&5", MakeRgb(236, 236, 236), MakeRgb(0, 0, 0), QColor(236, 233, 216), Qt::white,
     QColor(193, 210, 238), false},
    {210, "Visual Studio 200&8", MakeRgb(240, 243, 252), MakeRgb(0, 0, 0), QColor(233, 236, 250), Qt::white,
     QColor(152, 181, 226), false},
    {215, "蓝色样式(&B)", MakeRgb(191, 219, 255), MakeRgb(0, 0, 0), QColor(191, 219, 255), Qt::white,
     QColor(255, 231, 162), false},
    {216, "黑色样式(&L)", MakeRgb(83, 83, 83), MakeRgb(255, 255, 255), QColor(83, 83, 83), QColor(60, 60, 60),
     QColor(255, 200, 90), true},
    {217, "银色样式(&S)", MakeRgb(208, 212, 221), MakeRgb(0, 0, 0), QColor(208, 212, 221), Qt::white,
     QColor(255, 231, 162), false},
    {218, "水绿色样式(&A)", MakeRgb(206, 212, 225), MakeRgb(0, 0, 0), QColor(206, 212, 225), Qt::white,
     QColor(255, 231, 162), false},
    {219, "Windows 7(&D)", MakeRgb(240, 240, 240), MakeRgb(0, 0, 0), QColor(240, 240, 240), Qt::white,
     QColor(51, 153, 255), false},
};

// Null for an id without an entry, even if it lies inside the theme range; ApplyTheme depends on
// telling the two apart.
const DTheme* FindTheme(int id) {
  for (const DTheme& t : kThemes) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

QPalette ThemePalette(const DTheme& theme) {
  // Building the palette from the window colour lets Qt derive the roles that are not set below,
  // such as the light and dark edges.
  QPalette palette(theme.window);
  const QColor text = theme.dark ? QColor(Qt::white) : QColor(Qt::black);
  palette.setColor(QPalette::Window, theme.window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, theme.base);
  palette.setColor(QPalette::AlternateBase, theme.window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, theme.window);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::ToolTipBase, theme.base);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Highlight, theme.highlight);
  palette.setColor(QPalette::HighlightedText, Qt::black);
  // These must follow the general calls above: setColor without a group writes to every group, so
  // setting the normal text later would wipe out the grey of disabled texts.
  palette.setColor(QPalette::Disabled, QPalette::WindowText, theme.dark ? QColor(140, 140, 140) : QColor(128, 128, 128));
  palette.setColor(QPalette::Disabled, QPalette::Text, theme.dark ? QColor(140, 140, 140) : QColor(128, 128, 128));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, theme.dark ? QColor(140, 140, 140) : QColor(128, 128, 128));
  return palette;
}

}  // namespace

// An empty function takes the dialog away. The command rules are then told that there is none, and
// a close during acquisition is refused because nobody can confirm it.
void CMainFrame::SetLoginDialog(LoginDialog dialog) {
  std::lock_guard lock(g_loginMutex);
  g_loginDialog = std::move(dialog);
}

CMainFrame* CMainFrame::Instance() { return g_frame; }

// The order of the steps matters. Menus come before the toolbar because the first creation of an
// action fixes its text, and the toolbar and docks come before the theme because ApplyTheme ends
// in UpdateCommandUI, which reads them.
CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
  g_frame = this;
  setObjectName(QStringLiteral("CMainFrame"));
  // The tabbed page area: one tab per page, a close button on the tabs, tabs in opening order.
  m_mdiArea = new QMdiArea(this);
  m_mdiArea->setViewMode(QMdiArea::TabbedView);
  m_mdiArea->setTabsClosable(true);
  m_mdiArea->setTabsMovable(false);
  m_mdiArea->setDocumentMode(true);
  // The tab bar exists only once the area is in tabbed view, so this has to come after
  // setViewMode.
  if (auto* tabs = m_mdiArea->findChild<QTabBar*>()) tabs->setExpanding(false);
  setCentralWidget(m_mdiArea);
  connect(m_mdiArea, &QMdiArea::subWindowActivated, this, [this] { UpdateCommandUI(); });

  CreateMenus();
  CreateToolBar();
  CreateStatusBar();
  setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks | QMainWindow::AllowNestedDocks);
  CreateDocks();

  // The frame always starts with the black theme, whatever the profile held.
  ApplyTheme(kDefaultTheme);

  m_cycleTimer = new QTimer(this);
  connect(m_cycleTimer, &QTimer::timeout, this, &CMainFrame::OnCycleTimer);
  // Enabled states follow the program's state on idle, as the menus and the toolbar show them.
  m_idleTimer = new QTimer(this);
  m_idleTimer->setInterval(250);
  connect(m_idleTimer, &QTimer::timeout, this, &CMainFrame::UpdateCommandUI);
  m_idleTimer->start();

  SetLoginTitle(QString());
  // From here on the area manager can ask this frame for pages, so it is done when the page area,
  // the docks and the actions exist.
  CReservoirAreaMgr::SetPages(this);
  UpdateCommandUI();
}

CMainFrame::~CMainFrame() {
  // Unregistering first keeps the area manager from calling a frame that is being taken down. The
  // pages are deleted here rather than left to Qt, which would delete them as children after this
  // class's own members are gone.
  CReservoirAreaMgr::SetPages(nullptr);
  CloseAllPagesNow();
  if (g_frame == this) g_frame = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Menus, toolbar, status bar, docks

QAction* CMainFrame::MakeAction(int id, const QString& text, bool checkable) {
  // An id that already has an action gets that same action back, and the text and checkable
  // arguments are ignored. Menu, toolbar and shortcut thus share one enabled and checked state.
  auto it = m_actions.find(id);
  if (it != m_actions.end()) return it->second;
  auto* action = new QAction(text, this);
  action->setData(id);
  action->setCheckable(checkable);
  connect(action, &QAction::triggered, this, [this, id] {
    // Asked again at the moment of the click, since the shown state may be up to one timer
    // interval old. The refresh afterwards also corrects the tick that Qt flips by itself on a
    // checkable action: if a theme is refused for lack of rights, the mark goes back to the
    // current one.
    if (IsCommandEnabled(id)) OnCommand(id);
    UpdateCommandUI();
  });
  m_actions[id] = action;
  return action;
}

QAction* CMainFrame::AddCommand(QMenu* menu, int id, const QString& text, bool checkable) {
  QAction* action = MakeAction(id, text, checkable);
  menu->addAction(action);
  return action;
}

QAction* CMainFrame::GetAction(int id) const {
  auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::CreateMenus() {
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
  AddCommand(file, ID_FILE_OPEN, QStringLiteral("打开配置文档(&O)..."))->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
  AddCommand(file, ID_FILE_SAVE, QStringLiteral("保存配置(&S)"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
  AddCommand(file, ID_BACKUP_SETTINGS, QStringLiteral("备份数据"));
  AddCommand(file, ID_IMPORT_HISTORY, QStringLiteral("清除配置"));
  AddCommand(file, ID_OPEN_HISTORY, QStringLiteral("打开历史数据"));
  file->addSeparator();
  AddCommand(file, ID_FILE_PRINT_SETUP, QStringLiteral("打印设置(&R)..."));
  file->addSeparator();
  AddCommand(file, ID_APP_EXIT, QStringLiteral("退出(&X)"));

  QMenu* view = bar->addMenu(QStringLiteral("视图(&V)"));
  AddCommand(view, ID_VIEW_TOOLBAR, QStringLiteral("工具栏"), true);
  AddCommand(view, ID_TOOLBAR_CUSTOMIZE, QStringLiteral("自定义工具栏(&C)..."));
  AddCommand(view, ID_VIEW_STATUS_BAR, QStringLiteral("状态栏(&S)"), true);
  AddCommand(view, ID_VIEW_DEVICE_PANE, QStringLiteral("设备管理"), true);
  AddCommand(view, ID_VIEW_CURVE_PANE, QStringLiteral("实时曲线"), true);
  AddCommand(view, ID_VIEW_HISTORY_PANE, QStringLiteral("历史数据"), true);
  QMenu* looks = view->addMenu(QStringLiteral("外观主题(&A)"));
  // An action group is exclusive by default, so one theme at a time carries the mark.
  auto* group = new QActionGroup(this);
  for (const DTheme& theme : kThemes) {
    if (theme.id == 219) continue;  // the "Windows 7" entry lives in a menu the frame does not show
    QAction* action = AddCommand(looks, theme.id, QString::fromUtf8(theme.text), true);
    group->addAction(action);
  }
  // Not in a menu, but registered like the others, so GetAction finds it and UpdateCommandUI keeps
  // its state.
  MakeAction(219, QString::fromUtf8(FindTheme(219)->text), true);

  QMenu* users = bar->addMenu(QStringLiteral("用户管理(&U)"));
  AddCommand(users, ID_LOGIN, QStringLiteral("登陆"));
  AddCommand(users, ID_LOGOUT, QStringLiteral("注销"));
  users->addSeparator();
  AddCommand(users, ID_ADD_USER, QStringLiteral("添加用户"));
  AddCommand(users, ID_DELETE_USER, QStringLiteral("删除用户"));
  AddCommand(users, ID_CHANGE_PASSWORD, QStringLiteral("修改密码"));
  AddCommand(users, ID_USER_RIGHTS, QStringLiteral("权限管理"));

  QMenu* settings = bar->addMenu(QStringLiteral("系统设置(&S)"));
  AddCommand(settings, ID_ALARM_SETTINGS, QStringLiteral("报警设置"));
  AddCommand(settings, ID_REPAIR_SETTINGS, QStringLiteral("报修设置"));
  AddCommand(settings, ID_UPLOAD_SETTINGS, QStringLiteral("上传数据"));

  QMenu* cycle = bar->addMenu(QStringLiteral("库区循环(&C)"));
  AddCommand(cycle, ID_CYCLE_SETTINGS, QStringLiteral("循环设置"));
  AddCommand(cycle, ID_CYCLE_START, QStringLiteral("开始循环"));
  AddCommand(cycle, ID_CYCLE_STOP, QStringLiteral("停止循环"));

  // The page menus: only while a layout page is open.
  QMenu* area = bar->addMenu(QStringLiteral("区域(&Q)"));
  // An id of 0 makes a separator and null keys mean no shortcut. Apart from the separators these
  // are the page view's own ids: OnCommand passes them on through its default branch.
  const struct {
    int id;
    const char* text;
    const char* keys;
  } areaEntries[] = {
      {CDrawView::kNewDevice, "新建设备(&N)", "Ctrl+N"},
      {CDrawView::kBatchAdd, "批量添加设备", nullptr},
      {CDrawView::kAddChannel, "增添通道(&T)", "Ctrl+T"},
      {CDrawView::kDeleteChannels, "删除通道(&D)", "Ctrl+D"},
      {CDrawView::kSelectAll, "全选(&A)", "Ctrl+A"},
      {CDrawView::kRearrange, "重新排列(&E)", "Ctrl+E"},
      {CDrawView::kLiveCurve, "实时曲线(&Q)", "Ctrl+Q"},
      {0, nullptr, nullptr},
      {CDrawView::kLoadPicture, "加载图片", nullptr},
      {CDrawView::kDeletePicture, "删除图片", nullptr},
      {CDrawView::kFitPicture, "自动调整", nullptr},
      {CDrawView::kPictureOwnSize, "原图大小", nullptr},
      {CDrawView::kPictureCustomSize, "自定义大小", nullptr},
      {CDrawView::kShowGrid, "显示网格", nullptr},
      {CDrawView::kHideGrid, "隐藏网格", nullptr},
      {0, nullptr, nullptr},
      {CDrawView::kTransparent, "透明背景", nullptr},
      {CDrawView::kOpaque, "取消透明", nullptr},
      {CDrawView::kShowTemp, "显示温度值", nullptr},
      {CDrawView::kHideTemp, "隐藏温度值", nullptr},
      {CDrawView::kShowHumi, "显示湿度值", nullptr},
      {CDrawView::kHideHumi, "隐藏湿度值", nullptr},
      {CDrawView::kChannelProperties, "通道属性", nullptr},
      {CDrawView::kAreaProperties, "区域属性(&P)", "Ctrl+P"},
  };
  for (const auto& entry : areaEntries) {
    if (entry.id == 0) {
      area->addSeparator();
      continue;
    }
    QAction* action = AddCommand(area, entry.id, QString::fromUtf8(entry.text));
    if (entry.keys) action->setShortcut(QKeySequence(QString::fromLatin1(entry.keys)));
  }
  // The stored action stands for the whole menu, so hiding it in UpdateCommandUI removes the
  // menu's title from the bar.
  m_pageActions.push_back(area->menuAction());

  QMenu* page = bar->addMenu(QStringLiteral("采集(&D)"));
  AddCommand(page, CAcquisitionController::ID_START_ACQUISITION, QStringLiteral("开始采集"));
  AddCommand(page, CAcquisitionController::ID_STOP_ACQUISITION, QStringLiteral("停止采集"));
  m_pageActions.push_back(page->menuAction());

  QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
  AddCommand(help, ID_APP_ABOUT, QStringLiteral("关于 Orvalis(&A)..."));

  // Has to run after the last menu was added. The search includes nested menus, so the theme list
  // is refreshed too, and an opening menu shows the present state instead of that of the last
  // timer tick.
  for (QMenu* menu : bar->findChildren<QMenu*>()) {
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
  }
}

void CMainFrame::CreateToolBar() {
  m_toolBar = addToolBar(QStringLiteral("标准"));
  m_toolBar->setObjectName(QStringLiteral("ToolBar"));
  m_toolBar->setIconSize(QSize(40, 35));
  m_toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  SetToolBarLayout(framecommands::LoadToolBarLayout());
}

void CMainFrame::SetToolBarLayout(const std::vector<int>& layout) {
  // Clearing takes the actions off the toolbar without destroying them; they belong to the frame
  // and stay in use in the menus.
  m_toolBar->clear();
  for (int id : layout) {
    const framecommands::DToolButton* b = framecommands::FindToolButton(id);
    // An id without a button becomes a separator, so an unknown id would show as a gap. The
    // layouts from the profile and the dialog no longer contain such ids.
    if (!b) {
      m_toolBar->addSeparator();
      continue;
    }
    QAction* action = MakeAction(b->id, QString::fromUtf8(b->text));
    action->setIconText(QString::fromUtf8(b->text));  // the button's text; the menu keeps its entry's
    m_toolBar->addAction(action);
    if (QWidget* button = m_toolBar->widgetForAction(action)) button->setToolTip(QString::fromUtf8(b->text));
  }
}

std::vector<int> CMainFrame::GetToolBarLayout() const {
  std::vector<int> layout;
  // The reverse of SetToolBarLayout, read from the toolbar itself, so the customisation dialog
  // starts from what is shown. The 0 is framecommands::kSeparator.
  for (QAction* action : m_toolBar->actions()) layout.push_back(action->isSeparator() ? 0 : action->data().toInt());
  return layout;
}

void CMainFrame::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  bar->showMessage(QString::fromUtf8(kReadyText));
  // Menus and toolbar buttons clear the message pane as the pointer leaves them (and a timed
  // message clears it when it ends): the pane then says "就绪" again.
  connect(bar, &QStatusBar::messageChanged, this, [bar](const QString& text) {
    // Showing the ready text raises messageChanged once more, now with a text that is not empty,
    // so the handler does not go round again.
    if (text.isEmpty()) bar->showMessage(QString::fromUtf8(kReadyText));
  });
  for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
    auto* label = new QLabel(QString::fromLatin1(indicator), bar);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    bar->addPermanentWidget(label);
  }
}

void CMainFrame::CreateDocks() {
  auto makePane = [this](int id, const QString& title) {
    auto* pane = new QDockWidget(title, this);
    pane->setObjectName(QStringLiteral("Pane%1").arg(id));
    pane->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                      QDockWidget::DockWidgetFloatable);
    // The pane's own contents are put in by the code that owns the pane.
    pane->setWidget(new QWidget(pane));
    return pane;
  };
  m_curvePane = makePane(kCurvePaneId, QStringLiteral("实时曲线"));
  delete m_curvePane->widget();
  m_curvePane->setWidget(new CCurvePane(m_curvePane));  // the pages' curve pane (WM_REFRESH_CURVE)
  addDockWidget(Qt::BottomDockWidgetArea, m_curvePane);
  m_historyPane = makePane(kHistoryPaneId, QStringLiteral("历史数据"));
  auto* history = new CHistoryPane(m_historyPane);
  InstallHistoryCurve(*history);
  // Other methods fetch this widget from the dock and cast it to CHistoryPane. With another kind
  // of widget here, the busy check, the history file commands and the maintenance buttons would
  // quietly do nothing.
  m_historyPane->setWidget(history);
  addDockWidget(Qt::BottomDockWidgetArea, m_historyPane);
  // Both docks must already be placed in the window before they can be stacked as tabs.
  tabifyDockWidget(m_curvePane, m_historyPane);
  m_curvePane->raise();  // the history tab is attached, not activated
  m_devicePane = makePane(kDevicePaneId, QStringLiteral("设备管理"));
  m_devicePane->setWidget(new CDevicePane(m_devicePane));
  addDockWidget(Qt::RightDockWidgetArea, m_devicePane);
  resizeDocks({m_curvePane}, {200}, Qt::Vertical);
  resizeDocks({m_devicePane}, {300}, Qt::Horizontal);
  m_curvePane->widget()->resize(200, 200);
  m_historyPane->widget()->resize(300, 300);
  m_devicePane->widget()->resize(300, 300);
}

// ---------------------------------------------------------------------------------------------
// Commands

CDrawView* CMainFrame::ActivePageView() const {
  QMdiSubWindow* active = m_mdiArea->activeSubWindow();
  // While a window outside the page area has the focus, such as a floating pane, Qt reports no
  // active page window. The current one is then taken, so commands still reach the page the user
  // sees.
  if (!active && !m_mdiArea->subWindowList().isEmpty()) active = m_mdiArea->currentSubWindow();
  auto* frame = qobject_cast<CDrawFrame*>(active);
  return frame ? frame->GetActiveView() : nullptr;
}

bool CMainFrame::IsCommandEnabled(int id) const {
  // Themes are enabled for everybody; the check for administrator rights is left to OnCommand,
  // which tells the user why a change is refused.
  if (id >= ID_THEME_FIRST && id <= ID_THEME_LAST) return true;
  // History files wait while the history pane's query, file worker or print preview runs.
  if (id == ID_IMPORT_HISTORY || id == ID_OPEN_HISTORY) {
    auto* pane = qobject_cast<CHistoryPane*>(m_historyPane->widget());
    if (pane && pane->IsBusy()) return false;
  }
  const mainframe::DCommandRule* rule = mainframe::FindCommandRule(id);
  // A command without a rule stays disabled, and OnCommand then ignores it. A new command
  // therefore needs an entry in the rule table as well as a branch here.
  if (!rule) return false;
  // Page commands are judged by the active view, which knows its own selection and state; without
  // a page they are disabled.
  if (rule->rule == mainframe::Rule::kPage) {
    CDrawView* view = ActivePageView();
    return view && view->IsCommandEnabled(id);
  }
  // The rest is decided from a snapshot of the program's state, taken afresh for each question, so
  // a login or a started cycle shows at the next refresh.
  mainframe::DCommandState state;
  state.userType = CurrentUserType();
  state.loggedIn = IsLoggedIn();
  state.loginDialog = static_cast<bool>(LoginDialogHook());
  state.cycling = m_cycling;
  return mainframe::RuleAllows(rule->rule, state);
}

bool CMainFrame::IsCommandChecked(int id) const {
  if (id >= ID_THEME_FIRST && id <= ID_THEME_LAST) return id == m_theme;
  // The marks are read from the widgets and not stored, so a pane closed with its own button loses
  // its mark at the next refresh.
  switch (id) {
    case ID_VIEW_CURVE_PANE:
      return m_curvePane->isVisible();
    case ID_VIEW_HISTORY_PANE:
      return m_historyPane->isVisible();
    case ID_VIEW_DEVICE_PANE:
      return m_devicePane->isVisible();
    case ID_VIEW_TOOLBAR:
      return m_toolBar->isVisible();
    case ID_VIEW_STATUS_BAR:
      return statusBar()->isVisible();
    default:
      return false;
  }
}

void CMainFrame::UpdateCommandUI() {
  for (auto& [id, action] : m_actions) {
    action->setEnabled(IsCommandEnabled(id));
    // setChecked raises toggled but not triggered, so this refresh does not run the commands it
    // updates.
    if (action->isCheckable()) action->setChecked(IsCommandChecked(id));
  }
  const bool pageOpen = !m_mdiArea->subWindowList().isEmpty();
  // Page menus follow the number of open pages, whichever of them is active.
  for (QAction* action : m_pageActions) action->setVisible(pageOpen);
}

// Theme ids are picked out by range, the frame's own commands by the switch, and what remains goes
// to the active page. The id sets must not overlap, or a frame branch would swallow a page
// command.
void CMainFrame::OnCommand(int id) {
  // Commands arrive from menus, the toolbar, keys and messages: a disabled one does nothing.
  if (!IsCommandEnabled(id)) return;
  const bool admin = CurrentUserType() == CUserManager::kUserAdmin;
  if (id >= ID_THEME_FIRST && id <= ID_THEME_LAST) {
    if (!admin) {
      Prompt::Message(QString::fromUtf8(kRightsText));
      return;
    }
    ApplyTheme(id);
    return;
  }
  switch (id) {
    case ID_NOTHING:
      return;
    case ID_VIEW_CURVE_PANE:
      TogglePane(m_curvePane);
      return;
    case ID_VIEW_HISTORY_PANE:
      TogglePane(m_historyPane);
      return;
    case ID_VIEW_DEVICE_PANE:
      TogglePane(m_devicePane);
      return;
    case ID_VIEW_TOOLBAR:
      m_toolBar->setVisible(!m_toolBar->isVisible());
      return;
    case ID_VIEW_STATUS_BAR:
      statusBar()->setVisible(!statusBar()->isVisible());
      return;
    case ID_LOGIN: {
      // The dialog's answer is not looked at. The title and the maintenance buttons are taken from
      // the user manager afterwards, so they are right after a cancelled login too.
      if (LoginDialog dialog = LoginDialogHook()) dialog(false);
      SetLoginTitle(korb::singleton<CUserManager>::Instance()->GetUserName());
      UpdateMaintenanceButtons();
      return;
    }
    case ID_LOGOUT: {
      // The true argument asks for the login that first logs the user out; QueryCloseProgram
      // confirms a close with the same call.
      if (LoginDialog dialog = LoginDialogHook()) dialog(true);
      SetLoginTitle(korb::singleton<CUserManager>::Instance()->GetUserName());
      UpdateMaintenanceButtons();
      return;
    }
    case ID_ADD_USER:
      usercommands::AddUser(this);
      return;
    case ID_DELETE_USER:
      usercommands::DeleteUser(this);
      return;
    case ID_CHANGE_PASSWORD:
      usercommands::ModifyPassword(this);
      return;
    case ID_USER_RIGHTS:
      usercommands::ManageRights(this);
      return;
    case ID_ALARM_SETTINGS:
      OnAlarmSettings();
      return;
    case ID_REPAIR_SETTINGS: {
      CDialogDeviceRepairSetting dialog(this);
      dialog.exec();
      return;
    }
    case ID_BACKUP_SETTINGS: {
      if (!admin) {
        Prompt::Message(QString::fromUtf8(kRightsText));
        return;
      }
      const bool acquiring = korb::singleton<CDriveManager>::Exists() &&
                             korb::singleton<CDriveManager>::Instance()->GetDriverCount() != 0;
      CDialogBackupSet dialog(platform::Profile::App(), GetBackupPath(), acquiring, this);
      dialog.exec();
      return;
    }
    case ID_CYCLE_SETTINGS: {
      CDialogAreaCycleSetting dialog(this);
      dialog.exec();
      return;
    }
    case ID_CYCLE_START:
      StartCycle();
      return;
    case ID_CYCLE_STOP:
      StopCycle();
      return;
    case ID_APP_ABOUT:
      ShowAbout();
      return;
    case ID_UPLOAD_SETTINGS: {
      if (!admin) {
        Prompt::Message(QString::fromUtf8(kRightsText));
        return;
      }
      const bool acquiring = korb::singleton<CDriveManager>::Exists() &&
                             korb::singleton<CDriveManager>::Instance()->GetDriverCount() != 0;
      CDialogUpLoad dialog(acquiring, this);
      dialog.exec();
      return;
    }
    case ID_IMPORT_HISTORY:
      // This command is refused while something acquires; opening history is not. After the check
      // both share the branch below, where the id decides which of the pane's methods runs.
      if (IsAnyAreaAcquiring()) {
        Prompt::Message(QStringLiteral("如需清除请先停止采集!"));
        return;
      }
      [[fallthrough]];
    case ID_OPEN_HISTORY:
      // Handed on to the history pane once this command has returned.
      if (auto* pane = qobject_cast<CHistoryPane*>(m_historyPane->widget())) {
        platform::PostCall(
            pane, [pane, id] { id == ID_OPEN_HISTORY ? pane->OnOpenHistoryFile() : pane->OnImportHistoryFile(); });
      }
      return;
    case ID_APP_EXIT:
      // Goes through closeEvent, so its questions can still keep the program open.
      close();
      return;
    case ID_FILE_SAVE:
      if (CDrawView* view = ActivePageView()) view->OnCommand(CDrawView::kSaveLayout);
      return;
    case ID_FILE_OPEN:
      framecommands::OpenLayoutFile(this);
      return;
    case ID_FILE_PRINT_SETUP:
      framecommands::PrintSetup(this);
      return;
    case ID_TOOLBAR_CUSTOMIZE: {
      framecommands::CDialogToolBarCustomize dialog(GetToolBarLayout(), this);
      if (dialog.exec() != QDialog::Accepted) return;
      // The new layout is applied before it is saved. If saving fails, the toolbar keeps it for
      // this session and the user is told.
      SetToolBarLayout(dialog.GetLayout());
      if (!framecommands::SaveToolBarLayout(dialog.GetLayout())) {
        Prompt::Message(QStringLiteral("保存工具栏设置失败!"), Prompt::kError);
      }
      return;
    }
    default:
      // Reached by the area menu's commands and by starting and stopping the acquisition. The view
      // may be null, so it is checked before use.
      if (CDrawView* view = ActivePageView()) view->OnCommand(id);
      return;
  }
}

QString CMainFrame::MaintenanceUserName() {
  return platform::Profile::App().GetString(QStringLiteral("Settings"), QStringLiteral("MaintenanceUser"),
                                            QStringLiteral("系统维护"));
}

void CMainFrame::UpdateMaintenanceButtons() {
  auto* pane = qobject_cast<CHistoryPane*>(m_historyPane->widget());
  if (!pane) return;
  CUserManager* users = korb::singleton<CUserManager>::Instance();
  // All three conditions must hold: somebody is logged in, that user is an administrator, and the
  // name equals the configured one exactly, including upper and lower case. Another administrator
  // does not get these buttons.
  const bool maintenance = users->IsLoggedIn() && users->GetUserType() == CUserManager::kUserAdmin &&
                           users->GetUserName() == MaintenanceUserName();
  pane->Bar()->ShowMaintenanceButtons(maintenance);
}

void CMainFrame::OnAlarmSettings() {
  // A driver count other than zero means that acquisition runs. Asking Exists first lets a missing
  // drive manager count as no acquisition.
  const bool acquiring =
      korb::singleton<CDriveManager>::Exists() && korb::singleton<CDriveManager>::Instance()->GetDriverCount() != 0;
  // Its OK hands the new settings to the warning manager.
  CDialogWarnSet dialog(acquiring, this);
  dialog.exec();
}

void CMainFrame::TogglePane(QDockWidget* pane) {
  if (pane->isVisible()) {
    pane->hide();
  } else {
    pane->show();
    // The curve and history panes share a tab group, so a pane that is merely shown could stay
    // hidden behind the other one.
    pane->raise();
  }
}

void CMainFrame::ShowAbout() {
  CDialogBase about(this);
  about.setWindowTitle(QStringLiteral("关于 Orvalis"));
  auto* layout = new QVBoxLayout(&about);
  auto* icon = new QLabel(&about);
  icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
  layout->addWidget(icon);
  layout->addWidget(new QLabel(QStringLiteral("Orvalis, 8.3.2 版"), &about));
  auto* ok = new QPushButton(QStringLiteral("确定"), &about);
  connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
  layout->addWidget(ok);
  about.exec();
}

// ---------------------------------------------------------------------------------------------
// Themes and title

QString CMainFrame::ThemeMenuText(int id) {
  const DTheme* theme = FindTheme(id);
  return theme ? QString::fromUtf8(theme->text) : QString();
}

void CMainFrame::ApplyTheme(int id) {
  // Checked before the wait cursor is set, so setting and restoring the cursor stay paired on the
  // way through.
  if (id < ID_THEME_FIRST || id > ID_THEME_LAST) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (const DTheme* theme = FindTheme(id)) {
    // Fusion draws from the palette, while native styles may ignore parts of it. The application
    // takes ownership of the style object.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    QApplication::setPalette(ThemePalette(*theme));
    CDialogBase::SetColors(theme->dialogBack, theme->dialogText);
  }
  // 211-214 keep the style and colours they find.
  m_theme = id;
  platform::Profile::App().WriteInt(QLatin1String(kLookSection), QLatin1String(kLookKey), id);
  update();
  // update on the frame alone does not repaint its child widgets, so they are asked one by one.
  for (QWidget* child : findChildren<QWidget*>()) child->update();
  QApplication::restoreOverrideCursor();
  UpdateCommandUI();
}

void CMainFrame::SetLoginTitle(const QString& userName) {
  setWindowTitle(QStringLiteral("Orvalis Server-[登录用户:%1]").arg(userName));
}

// ---------------------------------------------------------------------------------------------
// Area cycling

int CMainFrame::ReadCyclePeriod() {
  // The default of 1 applies when the entry is missing.
  const int seconds = platform::Profile::App().GetInt(QLatin1String(CDialogAreaCycleSetting::kSection),
                                                      QLatin1String(CDialogAreaCycleSetting::kKey), 1);
  // An empty entry stores 0 and a huge one would overflow the milliseconds: keep 1 s .. one day.
  return std::clamp(seconds, kMinCyclePeriod, kMaxCyclePeriod);
}

int CMainFrame::GetCyclePeriodMs() const { return m_cycleTimer->interval(); }

void CMainFrame::StartCycle() {
  if (m_cycling) return;
  m_cycling = true;
  // The period is read at the start, so a changed setting takes effect when the cycle is started
  // again. Even the largest period fits in an int: 86400 s give 86,400,000 ms.
  m_cycleTimer->start(ReadCyclePeriod() * 1000);
}

void CMainFrame::StopCycle() {
  if (!m_cycling) return;
  // The counter is left as it is, so a later start goes on with the page after the last one shown.
  m_cycling = false;
  m_cycleTimer->stop();
}

void CMainFrame::OnCycleTimer() {
  // Creation order stays the same when pages are activated; an order that followed activation
  // would change with every tick.
  const QList<QMdiSubWindow*> tabs = m_mdiArea->subWindowList(QMdiArea::CreationOrder);
  if (tabs.isEmpty()) return;
  int index = m_cycleCounter;
  // Covers both the end of a round and pages closed in the meantime. With three pages the counter
  // runs 0, 1, 2, then 3 is past the end and page 0 is shown, leaving 1 for the next tick.
  if (index >= tabs.size()) index = 0;
  m_mdiArea->setActiveSubWindow(tabs[index]);
  m_cycleCounter = index + 1;
}

// ---------------------------------------------------------------------------------------------
// Pages

std::vector<CDrawFrame*> CMainFrame::GetPages() const {
  // A list of its own, made at each call, so callers may delete pages while walking through it.
  // The pointers do not own the pages.
  std::vector<CDrawFrame*> pages;
  for (QMdiSubWindow* window : m_mdiArea->subWindowList(QMdiArea::CreationOrder)) {
    if (auto* frame = qobject_cast<CDrawFrame*>(window)) pages.push_back(frame);
  }
  return pages;
}

CDrawFrame* CMainFrame::FindPage(const QString& areaName) const {
  // The name must match exactly, and a page without a document is passed over. Null means that the
  // area has no open page.
  for (CDrawFrame* frame : GetPages()) {
    if (frame->GetDocument() && frame->GetDocument()->GetAreaName() == areaName) return frame;
  }
  return nullptr;
}

CDrawView* CMainFrame::FindAreaView(const QString& areaName, const std::atomic<bool>* cancel) {
  CMainFrame* frame = g_frame;
  if (!frame) return nullptr;
  // The result is shared with the lambda, so it outlives this function if the call gives up
  // waiting and the lambda runs later. The guard covers a frame destroyed in between. Null is
  // returned if no page was found or nothing was stored in time.
  auto result = std::make_shared<std::atomic<CDrawView*>>(nullptr);
  QPointer<CMainFrame> guard(frame);
  platform::UiCall(
      frame,
      [guard, areaName, result] {
        if (!guard) return;
        if (CDrawFrame* page = guard->FindPage(areaName)) result->store(page->GetActiveView());
      },
      3000, cancel);
  return result->load();
}

bool CMainFrame::IsAnyAreaAcquiring() const {
  // Two sources are asked: running drivers, and each page's own view, which can report acquisition
  // while the driver count is zero.
  if (korb::singleton<CDriveManager>::Exists() && korb::singleton<CDriveManager>::Instance()->GetDriverCount() != 0) {
    return true;
  }
  for (CDrawFrame* frame : GetPages()) {
    if (frame->GetActiveView() && frame->GetActiveView()->IsAcquiring()) return true;
  }
  return false;
}

bool CMainFrame::IsOpen(const QString& areaName) { return FindPage(areaName) != nullptr; }

void CMainFrame::Activate(const QString& areaName) {
  // Does nothing when the area has no page; opening one is the job of Open.
  if (CDrawFrame* page = FindPage(areaName)) m_mdiArea->setActiveSubWindow(page);
}

bool CMainFrame::Open(const QString& areaName, const QString& path) {
  QString error;
  bool recovered = false;
  std::unique_ptr<CDrawDoc> document = OpenAreaDocument(areaName, &error, &recovered);
  // An unreadable layout ends here with a message, before a page is created, so no empty page is
  // left behind.
  if (!document) {
    Prompt::Message(LayoutUnreadableText(areaName, error), Prompt::kWarning);
    return false;
  }
  // A recovered layout still opens. The news goes to the status bar and the error output instead
  // of a message box, so nobody has to answer before the page appears.
  if (recovered) {
    const QString text = LayoutRecoveredText(areaName);
    statusBar()->showMessage(text);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  }
  if (document->GetPathName() != path) document->SetPathName(path);
  // The document moves into the page here and must not be used through this pointer afterwards.
  CDrawFrame* page = CDrawFrame::OpenPage(m_mdiArea, std::move(document));
  if (page) page->showMaximized();
  UpdateCommandUI();
  return page != nullptr;
}

void CMainFrame::Close(const QString& areaName) {
  // close sends the page a close event, so its own close handling runs; CloseAllPagesNow deletes
  // without that step.
  if (CDrawFrame* page = FindPage(areaName)) page->close();
}

CDeviceList* CMainFrame::GetDevices(const QString& areaName) {
  CDrawFrame* page = FindPage(areaName);
  // Points into the page's document, so the pointer is good only while that page stays open.
  return page && page->GetDocument() ? &page->GetDocument()->GetDeviceList() : nullptr;
}

void CMainFrame::SetPath(const QString& areaName, const QString& newPath) {
  if (CDrawFrame* page = FindPage(areaName); page && page->GetDocument()) page->GetDocument()->SetPathName(newPath);
}

bool CMainFrame::IsAcquiring(const QString& areaName) {
  CDrawFrame* page = FindPage(areaName);
  CDrawView* view = page ? page->GetActiveView() : nullptr;
  // A page that acquires but is busy counts as not acquiring here. IsAnyAreaAcquiring does not
  // make this exception, so the two can answer differently for the same page.
  return view && view->IsAcquiring() && !view->IsBusy();
}

bool CMainFrame::DeleteAllChannels(const QString& areaName) {
  CDrawFrame* page = FindPage(areaName);
  CDrawView* view = page ? page->GetActiveView() : nullptr;
  // False stands both for an area without an open page and for a deletion that the view reports as
  // not done.
  return view && view->DeleteAllChannels();
}

// ---------------------------------------------------------------------------------------------
// Close

bool CMainFrame::QueryCloseProgram() {
  // Every question that can keep the program open is asked before anything is shut down: a close
  // cancelled at any of them leaves acquisition, the pages and the login as they were (the confirm
  // login logs the user out, so the login is put back).
  CUserManager* users = korb::singleton<CUserManager>::Instance();
  // Saved before the first question, because the confirming login below can change who is logged
  // in.
  const CUserManager::DLogin login = users->SaveLogin();
  // The way out for every refusal: it puts the login back, makes the title and the maintenance
  // buttons agree with it, and yields false for the caller to return.
  const auto keepOpen = [&] {
    users->RestoreLogin(login);
    SetLoginTitle(users->GetUserName());
    UpdateMaintenanceButtons();
    return false;
  };
  const bool acquiring = IsAnyAreaAcquiring();
  if (acquiring) {
    // During acquisition two confirmations are needed, first the login and then the warning box.
    LoginDialog dialog = LoginDialogHook();
    // Without a login dialog nobody can confirm, so the program stays open.
    if (!dialog || !dialog(true)) return keepOpen();
    if (Prompt::Message(QStringLiteral("正在采集是否退出?"), Prompt::kWarning, Prompt::kOkCancel,
                        QStringLiteral("退出程序")) != Prompt::kAnswerOk) {
      return keepOpen();
    }
  }
  for (CDrawFrame* page : GetPages()) {
    // Pages are asked one after another, and a saved one stays saved. With two changed pages, Yes
    // and then Cancel stores the first and keeps the program open. No leaves the document unsaved
    // and goes on, and a save that fails stops the close as Cancel does.
    CDrawDoc* document = page->GetDocument();
    if (!document || !document->IsModified()) continue;
    const auto answer = Prompt::Message(QStringLiteral("是否保存对 %1 的更改?").arg(document->GetAreaName()),
                                        Prompt::kWarning, Prompt::kYesNoCancel);
    if (answer == Prompt::kAnswerCancel) return keepOpen();
    if (answer == Prompt::kAnswerYes && !document->DoFileSave()) return keepOpen();
  }
  // Also when nothing acquires: readings an earlier stop could not store are counted in a box
  // while boxes can still be shown.
  if (korb::singleton<CDriveManager>::Exists()) korb::singleton<CDriveManager>::Instance()->Shutdown();
  return true;
}

void CMainFrame::CloseAllPagesNow() {
  // Runs from closeEvent and again from the destructor; the second time there are no pages left
  // and the loop does nothing. No saving is offered here, so that question must have been asked
  // before.
  if (!m_mdiArea) return;
  for (CDrawFrame* page : GetPages()) delete page;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (!QueryCloseProgram()) {
    event->ignore();
    return;
  }
  // The cycle stops before the pages go, so that no tick tries to activate one that is being
  // removed.
  StopCycle();
  CloseAllPagesNow();
  event->accept();
}

// ---------------------------------------------------------------------------------------------
// Messages

bool CMainFrame::event(QEvent* event) {
  if (event->type() == platform::MessageEvent::EventType()) {
    const auto* message = static_cast<platform::MessageEvent*>(event);
    switch (message->message()) {
      case platform::WM_SHOW_CURVE_PANE:
      case platform::WM_USER + 38: {  // the same for the history pane
        QDockWidget* pane = message->message() == platform::WM_SHOW_CURVE_PANE ? m_curvePane : m_historyPane;
        // A wParam of 0 toggles the pane, and another value hides it if it is visible; a hidden
        // pane is not opened by such a value.
        if (message->wParam() == 0) {
          TogglePane(pane);
        } else if (pane->isVisible()) {
          pane->hide();
        }
        return true;
      }
      case platform::WM_SET_LOGIN_TITLE:
        // The pointer form of any_cast gives null for a payload of another type, so such a message
        // is consumed without touching the title.
        if (const auto* name = std::any_cast<QString>(&message->payload())) SetLoginTitle(*name);
        return true;
      default:
        // A program message not listed above is reported as not handled and does not go on to
        // QMainWindow.
        return false;
    }
  }
  return QMainWindow::event(event);
}

void CMainFrame::ActivateFromOtherInstance() {
  ++m_activations;
  // A minimised window has to leave that state first, as raising alone would not bring it back to
  // the screen.
  if (isMinimized()) showMaximized();
  show();
  raise();
  activateWindow();
  // An open modal dialog blocks the frame, so it is raised after it; otherwise the frame could
  // cover the one window that takes input.
  if (QWidget* popup = QApplication::activeModalWidget()) {
    popup->raise();
    popup->activateWindow();
  }
  emit Activated();
}
