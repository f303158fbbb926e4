/*
 * A form that takes a type, a name and a password typed twice, and hands them to the user manager
 * once the shared checks pass. The checks answer with an error text, where empty means valid.
 * Accepting never reaches the base class, so only the reject button's path ends the dialog.
 */
#include "core/users/ui/dialog_add_user.h"

#include "core/users/ui/user_checks.h"
#include "core/users/user_manager.h"
#include "platform/prompt.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CDialogAddUser::CDialogAddUser(QWidget* parent) : CDialogBase(parent) {
  setWindowTitle(QStringLiteral("添加用户"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  m_typeBox = new QComboBox(this);
  m_typeBox->addItem(QString::fromUtf8(userchecks::kAdminTypeText));
  m_typeBox->addItem(QString::fromUtf8(userchecks::kOperatorTypeText));
  // Preselects the second entry, the operator type, so that an administrator is made only by a
  // deliberate choice.
  m_typeBox->setCurrentIndex(1);
  m_nameEdit = new QLineEdit(this);
  m_passwordEdit = new QLineEdit(this);
  m_passwordEdit->setEchoMode(QLineEdit::Password);
  m_confirmEdit = new QLineEdit(this);
  m_confirmEdit->setEchoMode(QLineEdit::Password);
  form->addRow(new QLabel(QStringLiteral("用户类型:"), this), m_typeBox);
  form->addRow(new QLabel(QStringLiteral("用户名:"), this), m_nameEdit);
  form->addRow(new QLabel(QStringLiteral("密码:"), this), m_passwordEdit);
  form->addRow(new QLabel(QStringLiteral("确认密码:"), this), m_confirmEdit);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("退出"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &CDialogAddUser::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void CDialogAddUser::accept() {
  int type = 0;
  const QString error = userchecks::CheckAddUser(m_typeBox->currentText(), m_nameEdit->text(),
                                                 m_passwordEdit->text(), m_confirmEdit->text(), type);
  if (!error.isEmpty()) {
    platform::Prompt::Message(error);
    return;
  }
  // The fields are emptied only on success; after a failure the input stays for another try. The
  // type box keeps its choice for the next user.
  if (UserManager::Instance()->AddUser(m_nameEdit->text(), m_passwordEdit->text(), type)) {
    m_nameEdit->clear();
    m_passwordEdit->clear();
    m_confirmEdit->clear();
  }
}
