/*
 * Lists the users in a read-only table filled once in the constructor, and deletes the selected
 * one by name. A deletion passes three gates in order: a row is selected, the question is answered
 * with OK, and the user is not the one logged in. The table is not read again afterwards; only the
 * deleted row is taken out.
 */
#include "core/users/ui/dialog_del_user.h"

#include "core/users/user_manager.h"
#include "platform/prompt.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

using platform::Prompt;

CDialogDelUser::CDialogDelUser(QWidget* parent) : CDialogBase(parent) {
  setWindowTitle(QStringLiteral("删除用户"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 10, 20, 10);
  m_list = new QTableWidget(0, 3, this);
  m_list->setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("用户名称"), QStringLiteral("用户类型")});
  m_list->setColumnWidth(kNumberColumn, 100);
  m_list->setColumnWidth(kNameColumn, 170);
  m_list->setColumnWidth(kTypeColumn, 100);
  m_list->verticalHeader()->hide();
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Cells must not be editable: accept() reads the name to delete back from the table.
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setShowGrid(true);
  m_list->setFrameShadow(QFrame::Sunken);
  layout->addWidget(m_list);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("删除"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("退出"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &CDialogDelUser::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // Two side margins of 20, the three column widths and 30 to spare: 440 wide.
  resize(20 + 100 + 170 + 100 + 30 + 20, 300);
  FillList();
}

void CDialogDelUser::FillList() {
  int number = 0;
  // Appends to whatever rows are there, so it suits an empty table only. The number shown starts
  // at 1, while the row index starts at 0.
  UserManager::Instance()->EnumUsers([this, &number](const DUserInfo& info) {
    const int row = m_list->rowCount();
    m_list->insertRow(row);
    m_list->setItem(row, kNumberColumn, new QTableWidgetItem(QString::number(++number)));
    m_list->setItem(row, kNameColumn, new QTableWidgetItem(info.userName));
    m_list->setItem(row, kTypeColumn, new QTableWidgetItem(info.typeText));
  });
}

void CDialogDelUser::accept() {
  const QList<QTableWidgetItem*> selected = m_list->selectedItems();
  if (selected.isEmpty()) {
    Prompt::Message(QStringLiteral("请选择用户!"));
    return;
  }
  // Whole rows are selected, one at a time, so every selected item lies in the same row and the
  // first one tells which.
  const int row = selected.first()->row();
  const QString name = m_list->item(row, kNameColumn)->text();
  if (Prompt::Message(QStringLiteral("是否删除用户: %1 ?").arg(name), Prompt::kWarning, Prompt::kOkCancel,
                      QStringLiteral("删除用户")) != Prompt::kAnswerOk) {
    return;
  }
  CUserManager* users = UserManager::Instance();
  if (users->IsLoggedIn() && name == users->GetUserName()) {
    Prompt::Message(QStringLiteral("删除失败,该用户为当前登录用户!"));
    return;
  }
  // The row goes only when the manager reports success, so a user that could not be deleted stays
  // listed.
  if (users->DeleteUser(name)) m_list->removeRow(row);
}
