#pragma once
// "删除用户": the list of every user (number, name, type); "删除" removes the selected user after a
// question. The dialog stays open until "退出".

#include "ui/dialog_base.h"

class QTableWidget;

class CDialogDelUser : public CDialogBase {
  Q_OBJECT

 public:
  enum Column { kNumberColumn = 0, kNameColumn = 1, kTypeColumn = 2 };

  explicit CDialogDelUser(QWidget* parent = nullptr);

  QTableWidget* UserList() const { return m_list; }

  // "删除".
  void accept() override;

 private:
  void FillList();

  QTableWidget* m_list;
};
