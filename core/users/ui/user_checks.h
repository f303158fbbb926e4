#pragma once
// The field checks of the user dialogs, as plain functions: each takes the texts of the fields
// (and what it needs of the current user) and gives the message to show, or an empty text when
// the fields pass. The dialogs only wire them to their controls and to the user manager.

#include <QString>

#include <functional>

namespace userchecks {

inline constexpr const char* kAdminTypeText = "管理员";
inline constexpr const char* kOperatorTypeText = "操作员";

// "管理员" is 1, "操作员" is 2; an empty text gives "请选择用户类型!", anything else
// "用户类型输入有误!".
QString ParseUserType(const QString& typeText, int& userType);

// The log-in dialog. `logIn` false is the confirm (log-out) mode.
struct DLoginFields {
  int userType = 0;
  QString userName;  // trimmed
  QString password;  // trimmed
};
// Name and password are taken without the blanks at both ends. In confirm mode an operator must
// give the current user's own name ("退出失败,用户名或密码错误!" otherwise), before any account is
// looked up.
QString CheckLogin(const QString& typeText, const QString& userName, const QString& password, bool logIn,
                   const QString& currentUserName, DLoginFields& out);

// The add-user dialog: name and password are taken as typed; an empty password is accepted.
QString CheckAddUser(const QString& typeText, const QString& userName, const QString& password,
                     const QString& confirmation, int& userType);

// The change-password dialog. `isCurrentPassword` compares a typed password with the logged-in
// user's (through its stored digest).
QString CheckModifyPassword(const QString& userName, const QString& password, const QString& newUserName,
                            const QString& newPassword, const QString& newPasswordAgain,
                            const QString& currentUserName,
                            const std::function<bool(const QString&)>& isCurrentPassword);

}  // namespace userchecks
