#pragma once
// "修改密码": the logged-in user changes the name and password of the own account, after giving
// the current name and password once more.

#include "ui/dialog_base.h"

class QLineEdit;

class CDialogModifyPwd : public CDialogBase {
  Q_OBJECT

 public:
  // The new name goes to `titleTarget` (the main frame) as WM_SET_LOGIN_TITLE; null sends nothing.
  explicit CDialogModifyPwd(QWidget* parent = nullptr, QObject* titleTarget = nullptr);

  QLineEdit* NameEdit() const { return m_nameEdit; }
  QLineEdit* PasswordEdit() const { return m_passwordEdit; }
  QLineEdit* NewNameEdit() const { return m_newNameEdit; }
  QLineEdit* NewPasswordEdit() const { return m_newPasswordEdit; }
  QLineEdit* NewPasswordAgainEdit() const { return m_newPasswordAgainEdit; }

  // "确定": checks, renames the account and sets its password, updates the frame's title and closes.
  void accept() override;

 private:
  QObject* m_titleTarget;
  QLineEdit* m_nameEdit;
  QLineEdit* m_passwordEdit;
  QLineEdit* m_newNameEdit;
  QLineEdit* m_newPasswordEdit;
  QLineEdit* m_newPasswordAgainEdit;
};
