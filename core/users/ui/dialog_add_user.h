#pragma once
// "添加用户": adds administrators and operators one after another; the fields empty after each
// user that was added.

#include "ui/dialog_base.h"

class QComboBox;
class QLineEdit;

class CDialogAddUser : public CDialogBase {
  Q_OBJECT

 public:
  explicit CDialogAddUser(QWidget* parent = nullptr);

  QComboBox* TypeBox() const { return m_typeBox; }
  QLineEdit* NameEdit() const { return m_nameEdit; }
  QLineEdit* PasswordEdit() const { return m_passwordEdit; }
  QLineEdit* ConfirmEdit() const { return m_confirmEdit; }

  // "确定": checks the fields and adds the user; the dialog stays open.
  void accept() override;

 private:
  QComboBox* m_typeBox;
  QLineEdit* m_nameEdit;
  QLineEdit* m_passwordEdit;
  QLineEdit* m_confirmEdit;
};
