// The field checks of the user dialogs, without a window or a database.

#include "core/users/ui/user_checks.h"

#include <gtest/gtest.h>

#include <ostream>

// Runs three table-driven tests, one per check function, where each row holds the typed texts and
// the message they must produce. A null message means accepted and is compared with an empty
// QString. Rows with several faults pin the order of the checks, because only the message of the
// first failing one comes back. This PrintTo sits in the global namespace beside QString, where
// GoogleTest finds it by argument-dependent lookup and prints readable text when a comparison
// fails.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(UserChecks, LoginFieldsInOrder) {
  const struct {
    const char* type;
    const char* name;
    const char* password;
    bool logIn;
    const char* current;
    // Rejected rows stop here; the fields left out become 0 and null, and the loop moves on before
    // reading them.
    const char* message;  // null: accepted
    int type_out;
    const char* name_out;
    const char* password_out;
  } cases[] = {
      {"管理员", "  admin ", "\tqelto  ", true, "", nullptr, 1, "admin", "qelto"},
      {"操作员", "op", "pw", true, "", nullptr, 2, "op", "pw"},
      {"", "op", "pw", true, "", "请选择用户类型!"},
      {"超级", "op", "pw", true, "", "用户类型输入有误!"},
      {"操作员", "   ", "pw", true, "", "请输入用户名!"},
      {"操作员", "op", "   ", true, "", "密码不能为空或空格!"},
      {"操作员", "op", "", true, "", "密码不能为空或空格!"},
      // Confirm mode: an operator confirms with the own name only; an administrator with any.
      {"操作员", "op2", "pw", false, "op1", "退出失败,用户名或密码错误!"},
      {"操作员", " op1 ", "pw", false, "op1", nullptr, 2, "op1", "pw"},
      {"管理员", "admin", "qelto", false, "op1", nullptr, 1, "admin", "qelto"},
      // The name check of confirm mode comes after the blank checks.
      {"操作员", "op2", " ", false, "op1", "密码不能为空或空格!"},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so values from an earlier accepted row cannot satisfy a later one.
    userchecks::DLoginFields out;
    const QString error = userchecks::CheckLogin(U(c.type), U(c.name), U(c.password), c.logIn, U(c.current), out);
    if (c.message) {
      EXPECT_EQ(error, U(c.message)) << c.type << "/" << c.name << "/" << c.password;
      continue;
    }
    EXPECT_EQ(error, QString()) << c.type << "/" << c.name;
    EXPECT_EQ(out.userType, c.type_out);
    EXPECT_EQ(out.userName, U(c.name_out));
    EXPECT_EQ(out.password, U(c.password_out));
  }
}

TEST(UserChecks, AddUserFieldsInOrder) {
  // The third row is wrong in type, name and confirmation at once and must report the type; the
  // fourth, with the type mended, must report the name. "a" against "a " shows that the passwords
  // are compared untrimmed.
  const struct {
    const char* type;
    const char* name;
    const char* password;
    const char* confirmation;
    const char* message;
    int type_out;
  } cases[] = {
      {"操作员", "bob", "", "", nullptr, 2},  // an empty password is accepted
      {"管理员", " bob ", " x ", " x ", nullptr, 1},
      {"", "", "a", "b", "请选择用户类型!"},
      {"操作员", "", "a", "b", "请输入用户名!"},
      {"操作员", "bob", "a", "a ", "两次密码输入不一致!"},
      {"访客", "bob", "a", "a", "用户类型输入有误!"},
  };
  for (const auto& c : cases) {
    int type = 0;
    const QString error = userchecks::CheckAddUser(U(c.type), U(c.name), U(c.password), U(c.confirmation), type);
    EXPECT_EQ(error, c.message ? U(c.message) : QString()) << c.type << "/" << c.name;
    // The type is compared for accepted rows only; a refusal promises nothing about it.
    if (!c.message) EXPECT_EQ(type, c.type_out);
  }
}

TEST(UserChecks, ModifyPasswordFieldsInOrder) {
  // The current password is known only through the comparison the caller hands in.
  const auto isCurrent = [](const QString& password) { return password == QStringLiteral("old"); };
  // A wrong name and a wrong current password give the same message. Both are compared exactly:
  // "Boss" fails against "boss", and "old " fails against "old".
  const struct {
    const char* name;
    const char* password;
    const char* newName;
    const char* newPassword;
    const char* again;
    const char* message;
  } cases[] = {
      {"boss", "old", "chief", "new", "new", nullptr},
      {"boss", "old", "boss", " n ", " n ", nullptr},  // new password kept as typed
      {"Boss", "old", "chief", "new", "new", "用户名或密码错误!"},
      {"boss", "old ", "chief", "new", "new", "用户名或密码错误!"},
      {"boss", "old", "", "new", "new", "请输入新用户名!"},
      {"boss", "old", "chief", "   ", "   ", "密码不能为空或空格"},
      {"boss", "old", "chief", "", "", "密码不能为空或空格"},
      {"boss", "old", "chief", "new", "New", "两次密码输入不一致!"},
  };
  for (const auto& c : cases) {
    const QString error = userchecks::CheckModifyPassword(U(c.name), U(c.password), U(c.newName), U(c.newPassword),
                                                          U(c.again), QStringLiteral("boss"), isCurrent);
    EXPECT_EQ(error, c.message ? U(c.message) : QString()) << c.name << "/" << c.password << "/" << c.newPassword;
  }
}

}  // namespace
