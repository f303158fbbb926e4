#include "shell/app/main_frame_commands.h"

#include "acquisition/control/acquisition_controller.h"
#include "core/users/user_manager.h"
#include "shell/app/main_frame.h"
#include "shell/layout/draw_view.h"

namespace mainframe {

namespace {

constexpr DCommandRule kCommandRules[] = {
    {CMainFrame::ID_NOTHING, Rule::kAlways},
    {CMainFrame::ID_VIEW_CURVE_PANE, Rule::kAlways},
    {CMainFrame::ID_VIEW_HISTORY_PANE, Rule::kAlways},
    {CMainFrame::ID_VIEW_DEVICE_PANE, Rule::kAlways},
    {CMainFrame::ID_VIEW_TOOLBAR, Rule::kAlways},
    {CMainFrame::ID_VIEW_STATUS_BAR, Rule::kAlways},
    {CMainFrame::ID_LOGIN, Rule::kLoggedOut},
    {CMainFrame::ID_LOGOUT, Rule::kLoggedIn},
    // User maintenance and the settings dialogs: administrators only. The dialogs still check the
    // user themselves (a command may arrive by its id while the rights change).
    {CMainFrame::ID_ADD_USER, Rule::kAdmin},
    {CMainFrame::ID_DELETE_USER, Rule::kAdmin},
    {CMainFrame::ID_CHANGE_PASSWORD, Rule::kAdmin},
    {CMainFrame::ID_USER_RIGHTS, Rule::kAdmin},
    {CMainFrame::ID_ALARM_SETTINGS, Rule::kAdmin},
    {CMainFrame::ID_REPAIR_SETTINGS, Rule::kAdmin},
    {CMainFrame::ID_BACKUP_SETTINGS, Rule::kAdmin},
    {CMainFrame::ID_UPLOAD_SETTINGS, Rule::kAdmin},
    {CMainFrame::ID_CYCLE_SETTINGS, Rule::kCycleOff},
    {CMainFrame::ID_CYCLE_START, Rule::kCycleOff},
    {CMainFrame::ID_CYCLE_STOP, Rule::kCycleOn},
    {CMainFrame::ID_APP_ABOUT, Rule::kAlways},
    {CMainFrame::ID_APP_EXIT, Rule::kAlways},
    {CMainFrame::ID_FILE_SAVE, Rule::kPage},
    // History files, through the history pane: importing refuses while acquiring and is for
    // administrators (the pane tells others); opening is for everyone.
    {CMainFrame::ID_IMPORT_HISTORY, Rule::kAlways},
    {CMainFrame::ID_OPEN_HISTORY, Rule::kAlways},
    {CAcquisitionController::ID_START_ACQUISITION, Rule::kPage},
    {CAcquisitionController::ID_STOP_ACQUISITION, Rule::kPage},
    // The page's own commands (menu "区域", toolbar): the active page decides.
    {CDrawView::kNewDevice, Rule::kPage},
    {CDrawView::kBatchAdd, Rule::kPage},
    {CDrawView::kAddChannel, Rule::kPage},
    {CDrawView::kDeleteChannels, Rule::kPage},
    {CDrawView::kSelectAll, Rule::kPage},
    {CDrawView::kRearrange, Rule::kPage},
    {CDrawView::kLiveCurve, Rule::kPage},
    {CDrawView::kLoadPicture, Rule::kPage},
    {CDrawView::kDeletePicture, Rule::kPage},
    {CDrawView::kFitPicture, Rule::kPage},
    {CDrawView::kPictureOwnSize, Rule::kPage},
    {CDrawView::kPictureCustomSize, Rule::kPage},
    {CDrawView::kShowGrid, Rule::kPage},
    {CDrawView::kHideGrid, Rule::kPage},
    {CDrawView::kTransparent, Rule::kPage},
    {CDrawView::kOpaque, Rule::kPage},
    {CDrawView::kShowTemp, Rule::kPage},
    {CDrawView::kHideTemp, Rule::kPage},
    {CDrawView::kShowHumi, Rule::kPage},
    {CDrawView::kHideHumi, Rule::kPage},
    {CDrawView::kChannelProperties, Rule::kPage},
    {CDrawView::kAreaProperties, Rule::kPage},
    // Toolbar customisation, opening an area's layout file by hand ("打开配置文档", Ctrl+O), the page
    // set-up of the program's printer.
    {CMainFrame::ID_TOOLBAR_CUSTOMIZE, Rule::kAlways},
    {CMainFrame::ID_FILE_OPEN, Rule::kAlways},
    {CMainFrame::ID_FILE_PRINT_SETUP, Rule::kAlways},
};

}  // namespace

std::span<const DCommandRule> CommandTable() { return kCommandRules; }

const DCommandRule* FindCommandRule(int id) {
  for (const DCommandRule& r : kCommandRules) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

bool RuleAllows(Rule rule, const DCommandState& state) {
  switch (rule) {
    case Rule::kAlways:
      return true;
    case Rule::kAdmin:
      return state.loggedIn && state.userType == CUserManager::kUserAdmin;
    case Rule::kLoggedOut:
      // Log-in and log-out need the login dialog; without one installed they stay disabled.
      return state.loginDialog && !state.loggedIn;
    case Rule::kLoggedIn:
      return state.loginDialog && state.loggedIn;
    case Rule::kCycleOff:
      return !state.cycling;
    case Rule::kCycleOn:
      return state.cycling;
    case Rule::kPage:
      return false;
  }
  return false;
}

}  // namespace mainframe
