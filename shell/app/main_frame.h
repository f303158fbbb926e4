#pragma once
// The main window: one tab per open layout page, the menu bar, the toolbar, the status bar and the
// three docks (device pane, live-curve pane, history pane). It owns the theme and the program-wide
// dialog colours, the commands that do not belong to a page (with their rights checks), area
// cycling, the title with the logged-in user, the guarded close of the program, and the lookup of
// an area's layout view. It is the area manager's view of the open pages.

#include "core/storage/reservoir_area_mgr.h"
#include "platform/messages.h"

#include <QMainWindow>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

class CDrawFrame;
class CDrawView;
class QAction;
class QDockWidget;
class QLabel;
class QMdiArea;
class QMenu;
class QTimer;
class QToolBar;

class CMainFrame : public QMainWindow, public IAreaPages {
  Q_OBJECT

 public:
  // Commands of the frame (and the page commands that its menus and toolbar carry).
  enum Command : int {
    ID_TOOLBAR_CUSTOMIZE = 126,
    ID_NOTHING = 131,
    ID_THEME_FIRST = 205,
    ID_THEME_LAST = 219,
    ID_BACKUP_SETTINGS = 32807,
    ID_VIEW_CURVE_PANE = 32810,
    ID_VIEW_HISTORY_PANE = 32812,
    ID_VIEW_DEVICE_PANE = 32881,
    ID_VIEW_TOOLBAR = 32875,
    ID_VIEW_STATUS_BAR = 59393,
    ID_ALARM_SETTINGS = 32823,
    ID_CHANGE_PASSWORD = 32834,
    ID_ADD_USER = 32835,
    ID_DELETE_USER = 32837,
    ID_USER_RIGHTS = 32934,
    ID_IMPORT_HISTORY = 32851,  // its menu entry reads "清除配置"
    ID_UPLOAD_SETTINGS = 32853,
    ID_OPEN_HISTORY = 32877,
    ID_LOGIN = 32922,
    ID_LOGOUT = 32923,
    ID_CYCLE_SETTINGS = 32929,
    ID_CYCLE_START = 32930,
    ID_CYCLE_STOP = 32931,
    ID_REPAIR_SETTINGS = 32941,
    ID_APP_ABOUT = 57664,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_PRINT_SETUP = 57606,
    ID_APP_EXIT = 57665,
  };
  static constexpr int kCycleTimerId = 1221;
  static constexpr int kDefaultTheme = 216;
  static constexpr int kMinCyclePeriod = 1;
  static constexpr int kMaxCyclePeriod = 24 * 3600;
  static inline constexpr const char* kRightsText = "您没有该权限,请以管理员身份登录!";
  // The status bar's message pane when nothing else is said.
  static inline constexpr const char* kReadyText = "就绪";
  // Profile entry of the current theme.
  static inline constexpr const char* kLookSection = "Workspace";
  static inline constexpr const char* kLookKey = "ApplicationLook";
  // Control ids of the docks.
  static constexpr int kCurvePaneId = 336;
  static constexpr int kHistoryPaneId = 337;
  static constexpr int kDevicePaneId = 357;

  // The login dialog: confirm mode (true) asks the current user to confirm ("退出系统"), log-in
  // mode (false) logs a user in. True when the user pressed OK and the check passed.
  using LoginDialog = std::function<bool(bool confirmMode)>;
  static void SetLoginDialog(LoginDialog dialog);

  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  // The frame that the program runs with (null before it is created and after it is gone).
  static CMainFrame* Instance();

  QMdiArea* GetMdiArea() const { return m_mdiArea; }
  QDockWidget* GetCurvePane() const { return m_curvePane; }
  QDockWidget* GetHistoryPane() const { return m_historyPane; }
  QDockWidget* GetDevicePane() const { return m_devicePane; }
  QToolBar* GetToolBar() const { return m_toolBar; }
  QAction* GetAction(int id) const;
  // The toolbar's buttons in order (0 for a separator), as the customisation keeps them.
  std::vector<int> GetToolBarLayout() const;
  void SetToolBarLayout(const std::vector<int>& layout);

  // Commands: the enabled state (checked again before each one runs) and the command itself.
  bool IsCommandEnabled(int id) const;
  bool IsCommandChecked(int id) const;
  void OnCommand(int id);
  // Brings every action's enabled and checked state up to date (done before menus open and on idle).
  void UpdateCommandUI();

  // Themes.
  int GetTheme() const { return m_theme; }
  void ApplyTheme(int id);
  static QString ThemeMenuText(int id);

  // WM_SET_LOGIN_TITLE.
  void SetLoginTitle(const QString& userName);

  // Area cycling.
  bool IsCycling() const { return m_cycling; }
  int GetCycleCounter() const { return m_cycleCounter; }
  int GetCyclePeriodMs() const;
  void StartCycle();
  void StopCycle();
  void OnCycleTimer();
  // The profile's period in seconds, clamped to 1 s .. one day.
  static int ReadCyclePeriod();

  // The pages.
  std::vector<CDrawFrame*> GetPages() const;
  CDrawFrame* FindPage(const QString& areaName) const;
  // WM_FIND_AREA_VIEW: the active view of the area's page, or null. Any thread; a worker waits for
  // the interface thread at most three seconds, less when `cancel` becomes true.
  static CDrawView* FindAreaView(const QString& areaName, const std::atomic<bool>* cancel = nullptr);
  // Acquisition anywhere: the driver manager's drivers or an open page that acquires.
  bool IsAnyAreaAcquiring() const;

  // The guarded close (step 1) and the close of every page (step 2); true when the program may end.
  bool QueryCloseProgram();
  // Closes every page without questions (the program ends on a signal).
  void CloseAllPagesNow();

  // IAreaPages.
  bool IsOpen(const QString& areaName) override;
  void Activate(const QString& areaName) override;
  bool Open(const QString& areaName, const QString& path) override;
  void Close(const QString& areaName) override;
  CDeviceList* GetDevices(const QString& areaName) override;
  void SetPath(const QString& areaName, const QString& newPath) override;
  bool IsAcquiring(const QString& areaName) override;
  bool DeleteAllChannels(const QString& areaName) override;

  // A second start of the program asks this one to come to the front.
  void ActivateFromOtherInstance();
  int GetActivationCount() const { return m_activations; }

 signals:
  void Activated();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateMenus();
  void CreateToolBar();
  void CreateStatusBar();
  void CreateDocks();
  QAction* AddCommand(QMenu* menu, int id, const QString& text, bool checkable = false);
  QAction* MakeAction(int id, const QString& text, bool checkable = false);
  void OnAlarmSettings();
  // The history bar's backup-table and stored-data buttons: shown while an administrator is logged
  // in under the maintenance user name ([Settings] MaintenanceUser), hidden otherwise.
  void UpdateMaintenanceButtons();
  static QString MaintenanceUserName();
  void TogglePane(QDockWidget* pane);
  void ShowAbout();
  CDrawView* ActivePageView() const;

  QMdiArea* m_mdiArea = nullptr;
  QToolBar* m_toolBar = nullptr;
  QDockWidget* m_curvePane = nullptr;
  QDockWidget* m_historyPane = nullptr;
  QDockWidget* m_devicePane = nullptr;
  QTimer* m_cycleTimer = nullptr;
  QTimer* m_idleTimer = nullptr;
  std::map<int, QAction*> m_actions;
  std::vector<QAction*> m_pageActions;
  int m_theme = kDefaultTheme;
  bool m_cycling = false;
  int m_cycleCounter = 0;
  int m_activations = 0;
};
