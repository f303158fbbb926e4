#pragma once
// "登录系统": logs a user in, or, in confirm mode ("退出系统"), asks the logged-in user (or any
// administrator) to confirm before the login ends or the program closes while acquiring.

#include "ui/dialog_base.h"

class QComboBox;
class QLineEdit;

class CDialogLogin : public CDialogBase {
  Q_OBJECT

 public:
  enum Mode { kLogOut = 0, kLogIn = 1 };
  // The window property by which the single-instance check knows the program's own windows.
  static inline constexpr const char* kInstanceProperty = "OrvalisServer 2014-04-23 13:50:55";

  explicit CDialogLogin(int mode, QWidget* parent = nullptr);

  int GetMode() const { return m_mode; }
  QComboBox* TypeBox() const { return m_typeBox; }
  QLineEdit* NameEdit() const { return m_nameEdit; }
  QLineEdit* PasswordEdit() const { return m_passwordEdit; }

  // "确定": checks the fields, then logs in or out through the user manager; the dialog closes
  // with OK only when that succeeds (the manager has shown its message otherwise).
  void accept() override;

 private:
  int m_mode;
  QComboBox* m_typeBox;
  QLineEdit* m_nameEdit;
  QLineEdit* m_passwordEdit;
};
