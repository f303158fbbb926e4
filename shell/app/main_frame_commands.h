#pragma once
// The main frame's command table: who may run each command of the frame and each page command that
// its menus, toolbar and keys carry. The frame enables an action exactly when the table's rule for
// it holds; a command with no entry stays disabled.

#include <span>

namespace mainframe {

enum class Rule {
  kAlways,     // everyone, with or without somebody logged in
  kAdmin,      // a logged-in user of type 1 ("管理员") only
  kLoggedOut,  // only while nobody is logged in (and a login dialog is installed)
  kLoggedIn,   // only while somebody is logged in (and a login dialog is installed)
  kCycleOff,   // only while area cycling is off
  kCycleOn,    // only while area cycling is on
  kPage,       // the active layout page decides
};

struct DCommandRule {
  int id;
  Rule rule;
};

// What a rule is judged on (the page rule is left to the page).
struct DCommandState {
  int userType = 0;  // CUserManager::UserType of the logged-in user, 0 when nobody is logged in
  bool loggedIn = false;
  bool loginDialog = false;
  bool cycling = false;
};

// The table, and one entry of it (null when the command has none).
std::span<const DCommandRule> CommandTable();
const DCommandRule* FindCommandRule(int id);

// Whether `rule` lets a command run in `state`. kPage is false here: the page is asked instead.
bool RuleAllows(Rule rule, const DCommandState& state);

}  // namespace mainframe
