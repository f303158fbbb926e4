/*
 * Checks typed texts in a fixed order and returns the message of the first check that fails.
 * Nothing here reads the database or keeps state, so passing does not mean that an account exists;
 * CUserManager decides that afterwards.
 */
#include "core/users/ui/user_checks.h"

namespace userchecks {

// userType is written only for a known text; on an error it keeps the caller's value.
QString ParseUserType(const QString& typeText, int& userType) {
  if (typeText.isEmpty()) return QStringLiteral("请选择用户类型!");
  if (typeText == QString::fromUtf8(kAdminTypeText)) {
    userType = 1;
  } else if (typeText == QString::fromUtf8(kOperatorTypeText)) {
    userType = 2;
  } else {
    return QStringLiteral("用户类型输入有误!");
  }
  return {};
}

QString CheckLogin(const QString& typeText, const QString& userName, const QString& password, bool logIn,
                   const QString& currentUserName, DLoginFields& out) {
  int type = 0;
  if (QString error = ParseUserType(typeText, type); !error.isEmpty()) return error;
  const QString name = userName.trimmed();
  const QString pass = password.trimmed();
  if (name.isEmpty()) return QStringLiteral("请输入用户名!");
  if (pass.isEmpty()) return QStringLiteral("密码不能为空或空格!");
  // With "amy" logged in, operator "bob" stops here, while an administrator "root" passes and is
  // looked up by the manager.
  if (!logIn && type == 2 && name != currentUserName) return QStringLiteral("退出失败,用户名或密码错误!");
  out.userType = type;
  out.userName = name;
  out.password = pass;
  return {};
}

QString CheckAddUser(const QString& typeText, const QString& userName, const QString& password,
                     const QString& confirmation, int& userType) {
  if (typeText.isEmpty()) return QStringLiteral("请选择用户类型!");
  if (userName.isEmpty()) return QStringLiteral("请输入用户名!");
  // Compared before the type text is parsed, so an unknown type is reported only once both
  // passwords agree.
  if (password != confirmation) return QStringLiteral("两次密码输入不一致!");
  return ParseUserType(typeText, userType);
}

QString CheckModifyPassword(const QString& userName, const QString& password, const QString& newUserName,
                            const QString& newPassword, const QString& newPasswordAgain,
                            const QString& currentUserName,
                            const std::function<bool(const QString&)>& isCurrentPassword) {
  // A missing callback counts as a wrong password. A wrong name gives the same text and skips the
  // password comparison.
  if (userName != currentUserName || !isCurrentPassword || !isCurrentPassword(password)) {
    return QStringLiteral("用户名或密码错误!");
  }
  if (newUserName.isEmpty()) return QStringLiteral("请输入新用户名!");
  // Trimming serves this test only: three blanks are refused, but " a " passes and keeps its
  // blanks.
  if (newPassword.trimmed().isEmpty()) return QStringLiteral("密码不能为空或空格");
  if (newPassword != newPasswordAgain) return QStringLiteral("两次密码输入不一致!");
  return {};
}

}  // namespace userchecks
