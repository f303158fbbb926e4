#pragma once
// The user menu's commands as the main frame runs them: each opens its modal dialog over the
// frame. The user-maintenance commands are for a logged-in administrator only; anybody else gets
// the rights text and no dialog.

class QWidget;

namespace usercommands {

inline constexpr const char* kRightsText = "您没有该权限,请以管理员身份登录!";

// "登陆": the login dialog in log-in mode; true when a user logged in.
bool LogIn(QWidget* frame);
// "注销" and the close of the program while acquiring: the login dialog in confirm mode; true when
// the user confirmed (and the login ended).
bool ConfirmLogin(QWidget* frame);
// "添加用户", "删除用户", "修改密码" (the new name goes to the frame's title), "权限管理".
void AddUser(QWidget* frame);
void DeleteUser(QWidget* frame);
void ModifyPassword(QWidget* frame);
void ManageRights(QWidget* frame);

}  // namespace usercommands
