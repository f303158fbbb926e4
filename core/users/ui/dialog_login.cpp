/*
 * Builds the login form and, on OK, passes its texts through userchecks::CheckLogin and the result
 * to CUserManager::Login. The mode given at construction picks the title, the extra operator check
 * and the login flag. A failed check or login leaves the dialog open with its texts, so the user
 * can try again.
 */
#include "core/users/ui/dialog_login.h"

#include "core/users/ui/user_checks.h"
#include "core/users/user_manager.h"
#include "platform/prompt.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CDialogLogin::CDialogLogin(int mode, QWidget* parent) : CDialogBase(parent), m_mode(mode) {
  setProperty(kInstanceProperty, 1);
  setWindowTitle(mode == kLogIn ? QStringLiteral("登录系统") : QStringLiteral("退出系统"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  m_typeBox = new QComboBox(this);
  m_typeBox->addItem(QString::fromUtf8(userchecks::kAdminTypeText));
  m_typeBox->addItem(QString::fromUtf8(userchecks::kOperatorTypeText));
  m_typeBox->setCurrentIndex(0);
  m_nameEdit = new QLineEdit(this);
  m_passwordEdit = new QLineEdit(this);
  m_passwordEdit->setEchoMode(QLineEdit::Password);
  form->addRow(new QLabel(QStringLiteral("用户类型:"), this), m_typeBox);
  form->addRow(new QLabel(QStringLiteral("用户名:"), this), m_nameEdit);
  form->addRow(new QLabel(QStringLiteral("密码:"), this), m_passwordEdit);
  layout->addLayout(form);
  auto* buttons = MakeOkCancelButtons([this] { accept(); });
  layout->addWidget(buttons);
}

// m_mode goes to Login unchanged as its flag, so kLogOut = 0 and kLogIn = 1 must keep these
// values. Only the trimmed texts in fields reach the manager, never the raw edits.
void CDialogLogin::accept() {
  CUserManager* users = UserManager::Instance();
  userchecks::DLoginFields fields;
  const QString error = userchecks::CheckLogin(m_typeBox->currentText(), m_nameEdit->text(), m_passwordEdit->text(),
                                               m_mode == kLogIn, users->GetUserName(), fields);
  if (!error.isEmpty()) {
    platform::Prompt::Message(error);
    return;
  }
  if (users->Login(fields.password, fields.userType, fields.userName, m_mode)) QDialog::accept();
}
