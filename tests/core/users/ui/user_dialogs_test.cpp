// The log-in, add-user, delete-user and change-password dialogs and the user menu's commands,
// against the user manager on SQLite, with scripted message boxes.

#include "core/users/ui/dialog_add_user.h"
#include "core/users/ui/dialog_del_user.h"
#include "core/users/ui/dialog_login.h"
#include "core/users/ui/dialog_modify_pwd.h"
#include "core/users/ui/user_commands.h"
#include "platform/messages.h"
#include "tests/core/users/ui/users_ui_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>

using dbtest::Engine;
using platform::Prompt;

namespace {

const QString kAdmin = QStringLiteral("admin");
const QString kQelto = QStringLiteral("qelto");
const QString kEmptyPasswordText = QStringLiteral("00000000000000000000000000000000");

// Records the login titles that a dialog sends to the main frame.
class TitleTarget : public QObject {
 public:
  QStringList titles;
  // Title messages are consumed by returning true; other events take the normal QObject route. The
  // cast to MessageEvent relies on the type check before it.
  bool event(QEvent* event) override {
    if (event->type() == platform::MessageEvent::EventType()) {
      const auto* message = static_cast<platform::MessageEvent*>(event);
      if (message->message() == platform::WM_SET_LOGIN_TITLE) {
        // any_cast throws std::bad_any_cast if the payload holds anything but a QString, so the
        // sender must put exactly that type in.
        titles.append(std::any_cast<QString>(message->payload()));
        return true;
      }
    }
    return QObject::event(event);
  }
};

// Both set-up helpers clear the recorded prompts when they succeed, so a test can compare the
// complete list of texts that its own dialog caused.
class UserDialogsTest : public UsersUiFixture {
 protected:
  // A failed ASSERT leaves only this helper, not the calling test, which then runs on without the
  // user.
  void AddOperator(const char* name, const char* password = "pw") {
    ASSERT_TRUE(users()->AddUser(QString::fromUtf8(name), QString::fromUtf8(password), CUserManager::kUserOperator));
    prompt.Clear();
  }
  // Drops the current login first, so a test can switch accounts. The password comes before the
  // name, in the order Login takes them; both are strings, so a swap would compile.
  void LogIn(const QString& password, int type, const QString& name) {
    users()->ClearLogin();
    ASSERT_TRUE(users()->Login(password, type, name, 1));
    prompt.Clear();
  }
  // value(0) gives an empty string when no row matches, so a missing user looks the same as an
  // empty password column.
  QString StoredPassword(const QString& name) {
    return dbtest::Column(db(), QStringLiteral("select password from th_user where user_name = ?"), {name}).value(0);
  }
};

// The type box is left alone because the administrator is preselected. accept() is called
// directly, without showing the dialog or running an event loop, so the result can be read on the
// next line.
TEST_P(UserDialogsTest, LoginTakesNameAndPasswordWithoutTheBlanksAround) {
  CDialogLogin dialog(CDialogLogin::kLogIn);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("登录系统"));
  EXPECT_EQ(dialog.property(CDialogLogin::kInstanceProperty).toInt(), 1);
  EXPECT_EQ(dialog.TypeBox()->currentText(), QStringLiteral("管理员"));
  EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);

  dialog.NameEdit()->setText(QStringLiteral("  admin \t"));
  dialog.PasswordEdit()->setText(QStringLiteral(" qelto  "));
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_TRUE(users()->IsLoggedIn());
  EXPECT_EQ(users()->GetUserName(), kAdmin);
  EXPECT_EQ(users()->GetUserType(), CUserManager::kUserAdmin);
  // Shows that the trimmed text reached the user manager: " qelto  " was typed, "qelto" is
  // current.
  EXPECT_TRUE(users()->IsCurrentPassword(kQelto));
}

TEST_P(UserDialogsTest, LoginFailureKeepsTheDialogOpen) {
  CDialogLogin dialog(CDialogLogin::kLogIn);
  dialog.TypeBox()->setCurrentIndex(1);  // an administrator is no operator
  dialog.NameEdit()->setText(kAdmin);
  dialog.PasswordEdit()->setText(kQelto);
  dialog.accept();
  // A new QDialog already has the result Rejected, so this shows that accept() returned without
  // storing Accepted.
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("登录失败,用户名或密码错误!")});
  EXPECT_FALSE(users()->IsLoggedIn());
}

// Logs in op1 and tries the same administrator credentials twice, changing only the selected type.
// The first dialog lives in its own block and is gone before the second is built.
TEST_P(UserDialogsTest, OperatorConfirmsOnlyWithTheOwnName) {
  AddOperator("op1");
  LogIn(QStringLiteral("pw"), CUserManager::kUserOperator, QStringLiteral("op1"));

  // The administrator's name and password would end any login in the user manager; typed as an
  // operator they are refused before any account is looked up.
  {
    CDialogLogin dialog(CDialogLogin::kLogOut);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("退出系统"));
    dialog.TypeBox()->setCurrentIndex(1);
    dialog.NameEdit()->setText(kAdmin);
    dialog.PasswordEdit()->setText(kQelto);
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // In confirm mode an operator's name must equal the current one; "admin" is not "op1", so the
    // field check answers and the login stays.
    EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("退出失败,用户名或密码错误!")});
    EXPECT_TRUE(users()->IsLoggedIn());
    EXPECT_EQ(users()->GetUserName(), QStringLiteral("op1"));
  }
  // As an administrator they confirm.
  prompt.Clear();
  CDialogLogin dialog(CDialogLogin::kLogOut);
  dialog.TypeBox()->setCurrentIndex(0);
  dialog.NameEdit()->setText(kAdmin);
  dialog.PasswordEdit()->setText(kQelto);
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(prompt.Texts().empty());
  // Accepting in this mode ends op1's login, although another account confirmed it.
  EXPECT_FALSE(users()->IsLoggedIn());
}

// One dialog is used for three attempts, so each step also depends on what the previous one left
// in the fields.
TEST_P(UserDialogsTest, AddUserAcceptsAnEmptyPasswordAndStaysOpen) {
  CDialogAddUser dialog;
  EXPECT_EQ(dialog.TypeBox()->currentText(), QStringLiteral("操作员"));
  EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.ConfirmEdit()->echoMode(), QLineEdit::Password);

  dialog.NameEdit()->setText(QStringLiteral("bob"));
  // Password and confirmation are both still empty and therefore equal, and the type is the
  // preselected operator, which the query below finds as user_type 2.
  dialog.accept();
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("添加成功!")});
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.NameEdit()->text(), QString());
  EXPECT_EQ(StoredPassword(QStringLiteral("bob")), kEmptyPasswordText);
  EXPECT_EQ(Count(QStringLiteral("select count(*) from th_user where user_name = ? and user_type = 2"), {"bob"}), 1);

  // Taken as typed: blanks stay part of the name and the password.
  prompt.Clear();
  dialog.TypeBox()->setCurrentIndex(0);
  dialog.NameEdit()->setText(QStringLiteral(" ann "));
  dialog.PasswordEdit()->setText(QStringLiteral(" x"));
  dialog.ConfirmEdit()->setText(QStringLiteral(" x"));
  dialog.accept();
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("添加成功!")});
  // Goes straight to the user manager, because the log-in dialog would strip the blanks and look
  // for "ann" with "x".
  EXPECT_TRUE(users()->Login(QStringLiteral(" x"), CUserManager::kUserAdmin, QStringLiteral(" ann "), 1));
  EXPECT_EQ(dialog.PasswordEdit()->text(), QString());
  EXPECT_EQ(dialog.ConfirmEdit()->text(), QString());

  // A refused user keeps the fields for correction.
  prompt.Clear();
  // The password fields were emptied by the success before, so they match and the only obstacle is
  // that bob already exists.
  dialog.NameEdit()->setText(QStringLiteral("bob"));
  dialog.accept();
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("添加失败,该用户名已存在!")});
  EXPECT_EQ(dialog.NameEdit()->text(), QStringLiteral("bob"));
}

// Walks one open dialog through four attempts: no selection, the current user, a cancelled
// question and a confirmed one. The administrator is logged in last, after both operators exist,
// and is the current user throughout.
TEST_P(UserDialogsTest, DeleteUserRefusesTheCurrentUserAndAsksFirst) {
  AddOperator("op1");
  AddOperator("op2");
  LogIn(kQelto, CUserManager::kUserAdmin, kAdmin);

  CDialogDelUser dialog;
  QTableWidget* list = dialog.UserList();
  ASSERT_EQ(list->rowCount(), 3);
  // Finds a row by name, so the test does not depend on the order of the list. Call it again after
  // a deletion, since the rows below move up; -1 means the name is not listed.
  const auto rowOf = [list](const QString& name) {
    for (int row = 0; row < list->rowCount(); ++row) {
      if (list->item(row, CDialogDelUser::kNameColumn)->text() == name) return row;
    }
    return -1;
  };
  ASSERT_GE(rowOf(kAdmin), 0);
  EXPECT_EQ(list->item(rowOf(kAdmin), CDialogDelUser::kTypeColumn)->text(), QStringLiteral("管理员"));
  EXPECT_EQ(list->item(rowOf(QStringLiteral("op1")), CDialogDelUser::kTypeColumn)->text(), QStringLiteral("操作员"));
  QStringList numbers;
  for (int row = 0; row < 3; ++row) numbers << list->item(row, CDialogDelUser::kNumberColumn)->text();
  EXPECT_EQ(numbers, (QStringList{"1", "2", "3"}));

  // Nothing selected.
  dialog.accept();
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("请选择用户!")});

  // The current user: asked, then refused.
  prompt.Clear();
  list->selectRow(rowOf(kAdmin));
  // The answer has to be queued before accept(), which asks its question during the call.
  prompt.QueueAnswer(Prompt::kAnswerOk);
  dialog.accept();
  // Two texts in this order show that the refusal comes only after the question was answered with
  // OK.
  EXPECT_EQ(prompt.Texts(), (std::vector<QString>{QStringLiteral("是否删除用户: admin ?"),
                                                  QStringLiteral("删除失败,该用户为当前登录用户!")}));
  EXPECT_EQ(prompt.Captions().at(0), QStringLiteral("删除用户"));
  EXPECT_EQ(list->rowCount(), 3);

  // Cancelled: nothing happens.
  prompt.Clear();
  // Stays valid for the confirmed attempt further down, because the cancelled one in between
  // removes nothing.
  const int op1Row = rowOf(QStringLiteral("op1"));
  // Remembered before the deletion. With the rows admin, op1, op2 numbered 1, 2, 3, op2 moves up
  // to the second row but must still show 3.
  const QString op2Number = list->item(rowOf(QStringLiteral("op2")), CDialogDelUser::kNumberColumn)->text();
  list->selectRow(op1Row);
  prompt.QueueAnswer(Prompt::kAnswerCancel);
  dialog.accept();
  EXPECT_EQ(prompt.Texts().size(), 1u);
  EXPECT_TRUE(users()->UserExists(QStringLiteral("op1")));

  // Confirmed: the row goes, the others keep their numbers, the dialog stays.
  prompt.Clear();
  list->selectRow(op1Row);
  prompt.QueueAnswer(Prompt::kAnswerOk);
  dialog.accept();
  // The question is the only text: a successful deletion is not announced.
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("是否删除用户: op1 ?")});
  EXPECT_FALSE(users()->UserExists(QStringLiteral("op1")));
  EXPECT_EQ(list->rowCount(), 2);
  EXPECT_EQ(rowOf(QStringLiteral("op1")), -1);
  EXPECT_EQ(list->item(rowOf(QStringLiteral("op2")), CDialogDelUser::kNumberColumn)->text(), op2Number);
  EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_P(UserDialogsTest, ModifyPasswordRenamesTheAccountAndTheTitle) {
  LogIn(kQelto, CUserManager::kUserAdmin, kAdmin);
  // Declared before the dialog that gets its address, so it is destroyed after it.
  TitleTarget frame;
  CDialogModifyPwd dialog(nullptr, &frame);
  for (QLineEdit* edit : {dialog.PasswordEdit(), dialog.NewPasswordEdit(), dialog.NewPasswordAgainEdit()}) {
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  }
  const auto fill = [&dialog](const char* name, const char* password, const char* newName, const char* newPassword,
                              const char* again) {
    dialog.NameEdit()->setText(QString::fromUtf8(name));
    dialog.PasswordEdit()->setText(QString::fromUtf8(password));
    dialog.NewNameEdit()->setText(QString::fromUtf8(newName));
    dialog.NewPasswordEdit()->setText(QString::fromUtf8(newPassword));
    dialog.NewPasswordAgainEdit()->setText(QString::fromUtf8(again));
  };

  // The typed password is compared with the current one through its digest.
  fill("admin", "QELTO", "chief", "n1", "n1");
  dialog.accept();
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("用户名或密码错误!")});
  EXPECT_NE(dialog.result(), QDialog::Accepted);

  prompt.Clear();
  fill("admin", "qelto", "chief", " n1", " n1");
  dialog.accept();
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("修改成功!")});
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Exactly one title: the refused attempt sent none. No events are processed in between, so the
  // message must arrive before accept() returns.
  EXPECT_EQ(frame.titles, QStringList{QStringLiteral("chief")});
  EXPECT_EQ(users()->GetUserName(), QStringLiteral("chief"));
  EXPECT_TRUE(users()->IsCurrentPassword(QStringLiteral(" n1")));
  // The old name is gone, so the account was renamed and not copied.
  EXPECT_FALSE(users()->UserExists(kAdmin));
  // Logging in afresh checks the stored account, not just the login data that the user manager
  // holds in memory.
  users()->ClearLogin();
  EXPECT_TRUE(users()->Login(QStringLiteral(" n1"), CUserManager::kUserAdmin, QStringLiteral("chief"), 1));
}

// Tries the four commands as nobody, as an operator and as an administrator. Only the
// administrator may see a dialog; the others get one refusal text per command.
TEST_P(UserDialogsTest, UserMaintenanceCommandsNeedAnAdministrator) {
  AddOperator("op1");
  // Any dialog that opens is closed again at once, so a test that fails does not hang.
  bool opened = false;
  const auto run = [&opened](void (*command)(QWidget*)) {
    opened = false;
    // Queued before the command, because a modal dialog blocks inside it; the timer then fires in
    // the dialog's own event loop and closes it from there.
    QTimer::singleShot(0, [&opened] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        opened = true;
        modal->close();
      }
    });
    command(nullptr);
    // When the command was refused, no dialog loop ran and the timer is still pending. It fires
    // here, finds no modal widget and leaves opened false, instead of closing a dialog of the next
    // run.
    QApplication::processEvents();
  };
  void (*const commands[])(QWidget*) = {usercommands::AddUser, usercommands::DeleteUser,
                                        usercommands::ModifyPassword, usercommands::ManageRights};
  // Type 0 stands for nobody: it matches neither LogIn call below, so that round runs right after
  // ClearLogin.
  const struct {
    bool loggedIn;
    int type;
  } users_[] = {{false, 0}, {true, CUserManager::kUserOperator}, {true, CUserManager::kUserAdmin}};
  for (const auto& u : users_) {
    users()->ClearLogin();
    if (u.type == CUserManager::kUserOperator) LogIn(QStringLiteral("pw"), u.type, QStringLiteral("op1"));
    if (u.type == CUserManager::kUserAdmin) LogIn(kQelto, u.type, kAdmin);
    for (auto* command : commands) {
      // Cleared for each command, so a refusal must be a single text and cannot be left over from
      // the previous command.
      prompt.Clear();
      run(command);
      if (u.type == CUserManager::kUserAdmin) {
        EXPECT_TRUE(opened);
        EXPECT_TRUE(prompt.Texts().empty());
      } else {
        EXPECT_FALSE(opened) << u.type;
        EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("您没有该权限,请以管理员身份登录!")});
      }
    }
  }
}

// The fixture takes the engine as its test parameter, so even a single engine needs this
// instantiation for the TEST_P bodies to run. Unlike the rights dialog tests, these do not run on
// MariaDB.
INSTANTIATE_TEST_SUITE_P(Engines, UserDialogsTest, ::testing::Values(Engine::Sqlite), EngineParamName);

}  // namespace
