/*
 * Takes the current name and password and the new ones, and lets userchecks::CheckModifyPassword
 * judge them. Only then does CUserManager::ModifyUser write the account, after which the title
 * target hears of the new name and the dialog closes. When a step fails, the dialog stays open.
 */
#include "core/users/ui/dialog_modify_pwd.h"

#include "core/users/ui/user_checks.h"
#include "core/users/user_manager.h"
#include "platform/messages.h"
#include "platform/prompt.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CDialogModifyPwd::CDialogModifyPwd(QWidget* parent, QObject* titleTarget)
    : CDialogBase(parent), m_titleTarget(titleTarget) {
  setWindowTitle(QStringLiteral("修改密码"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  m_nameEdit = new QLineEdit(this);
  m_passwordEdit = new QLineEdit(this);
  m_newNameEdit = new QLineEdit(this);
  m_newPasswordEdit = new QLineEdit(this);
  m_newPasswordAgainEdit = new QLineEdit(this);
  for (QLineEdit* edit : {m_passwordEdit, m_newPasswordEdit, m_newPasswordAgainEdit}) {
    edit->setEchoMode(QLineEdit::Password);
  }
  form->addRow(new QLabel(QStringLiteral("用户名:"), this), m_nameEdit);
  form->addRow(new QLabel(QStringLiteral("密码:"), this), m_passwordEdit);
  form->addRow(new QLabel(QStringLiteral("新用户名:"), this), m_newNameEdit);
  form->addRow(new QLabel(QStringLiteral("新密码:"), this), m_newPasswordEdit);
  form->addRow(new QLabel(QStringLiteral("确认新密码:"), this), m_newPasswordAgainEdit);
  layout->addLayout(form);
  auto* buttons = MakeOkCancelButtons([this] { accept(); });
  layout->addWidget(buttons);
}

void CDialogModifyPwd::accept() {
  CUserManager* users = UserManager::Instance();
  // Read once, so the name the user is checked against is also the account that ModifyUser
  // changes.
  const QString currentName = users->GetUserName();
  const QString error = userchecks::CheckModifyPassword(
      m_nameEdit->text(), m_passwordEdit->text(), m_newNameEdit->text(), m_newPasswordEdit->text(),
      m_newPasswordAgainEdit->text(), currentName,
      [users](const QString& password) { return users->IsCurrentPassword(password); });
  // The first failing check decides the message; nothing has been written yet.
  if (!error.isEmpty()) {
    platform::Prompt::Message(error);
    return;
  }
  const QString newName = m_newNameEdit->text();
  // ModifyUser shows its own message for success and for failure, so none is added here.
  if (!users->ModifyUser(currentName, newName, m_newPasswordEdit->text())) return;
  if (m_titleTarget) {
    // The event lives on the stack, which works because sendEvent delivers it before returning;
    // postEvent would need a heap object that it then owns.
    platform::MessageEvent title(platform::WM_SET_LOGIN_TITLE, 0, 0, newName);
    QCoreApplication::sendEvent(m_titleTarget, &title);
  }
  QDialog::accept();
}
