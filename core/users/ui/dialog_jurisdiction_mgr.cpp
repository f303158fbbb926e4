/*
 * Shows the users' rights on channels as a checkable tree of user, area, device and channel, and
 * writes back what was changed. A query delivers the rows sorted, so that a builder can turn them
 * into branches in one pass. Each channel item remembers the state it was filled with; clicks
 * alter check states only, and accepting compares the two, stores the differences and then has the
 * clients disconnected. Rights belong to channels alone: the check of a parent merely sums up what
 * lies below it.
 */
#include "core/users/ui/dialog_jurisdiction_mgr.h"

#include "core/korb/singleton.h"
#include "core/storage/basic_db.h"
#include "core/storage/database_manager.h"
#include "core/users/client_sessions.h"
#include "platform/prompt.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Every user with every channel of every device of every area, and the user id of the matching
// jurisdiction row (NULL when the user holds no right on the channel). Rows of one user, area and
// device stay together even where two of them share a name: the ids follow each name in the order.
const QString kJoinedRows = QStringLiteral(
    "select th_user.user_name, reservoir_area.reservoir_name, device.device_name, channel.channel_name, "
    "th_user.user_id, reservoir_area.reservoir_id, device.device_id, channel.channel_id, "
    "jurisdiction.user_id as right_user_id "
    "from reservoir_area "
    "inner join device on device.reservoir_id = reservoir_area.reservoir_id "
    "inner join channel on channel.reservoir_id = device.reservoir_id and channel.device_id = device.device_id "
    "cross join th_user "
    "left outer join jurisdiction on jurisdiction.user_id = th_user.user_id "
    "and jurisdiction.reservoir_id = reservoir_area.reservoir_id "
    "and jurisdiction.device_id = device.device_id and jurisdiction.channel_id = channel.channel_id");
// Outside the derived table only its column names exist, so they stand here without a table. The
// alias right_user_id in the inner query keeps user_id unambiguous.
const QString kDerivedOrder = QStringLiteral(
    " order by user_name, user_id, reservoir_name, reservoir_id, device_name, device_id, channel_name");
const QString kPlainOrder = QStringLiteral(
    " order by th_user.user_name, th_user.user_id, reservoir_area.reservoir_name, reservoir_area.reservoir_id, "
    "device.device_name, device.device_id, channel.channel_name");

// Builds the tree items from the rows in query order, then hands them to the tree at once.
class RightsTreeBuilder {
 public:
  // Relies on sorted rows: an id that came back after another one would start a second branch. A
  // new user forces a new area, and a new area a new device, even when the ids repeat. After (user
  // 1, area 5, device A), the row (user 2, area 5, device A) needs all three items anew.
  void Add(const DRightsRow& row) {
    // The pointer test catches the first row: user id 0 is a real one and equals the initial
    // m_userId.
    const bool newUser = !m_user || row.userId != m_userId;
    if (newUser) {
      m_user = new QTreeWidgetItem(QStringList{row.userName});
      m_user->setData(0, CDialogJurisdictionMgr::kIdRole, row.userId);
      m_users.append(m_user);
      m_userId = row.userId;
    }
    const bool newArea = newUser || row.areaId != m_areaId;
    if (newArea) {
      m_area = new QTreeWidgetItem(m_user, QStringList{row.areaName});
      m_area->setData(0, CDialogJurisdictionMgr::kIdRole, row.areaId);
      m_areaId = row.areaId;
    }
    if (newArea || row.deviceId != m_deviceId) {
      m_device = new QTreeWidgetItem(m_area, QStringList{row.deviceName});
      m_device->setData(0, CDialogJurisdictionMgr::kIdRole, row.deviceId);
      m_deviceId = row.deviceId;
    }
    auto* channel = new QTreeWidgetItem(m_device, QStringList{row.channelName});
    channel->setData(0, CDialogJurisdictionMgr::kIdRole, row.channelId);
    // The state as stored, kept beside the visible check; CollectChanges compares the two.
    channel->setData(0, CDialogJurisdictionMgr::kFilledStateRole, row.held);
    channel->setCheckState(0, row.held ? Qt::Checked : Qt::Unchecked);
  }

  // Sets every parent from its children (leaves first) and puts the items into the tree.
  void Finish(QTreeWidget* tree) {
    // Done while the items are still outside the tree, so these check changes raise no signal from
    // it.
    for (QTreeWidgetItem* user : m_users) SetFromChildren(user);
    tree->clear();
    tree->addTopLevelItems(m_users);
    // The tree owns the items from here on; the builder only forgets its pointers.
    m_users.clear();
    m_user = m_area = m_device = nullptr;
  }

 private:
  static bool SetFromChildren(QTreeWidgetItem* item) {
    const int count = item->childCount();
    if (count == 0) return item->checkState(0) == Qt::Checked;
    bool all = true;
    // The recursive call stands before "&& all" so that it runs for every child. The other way
    // round, the first unchecked child would leave the parents among its later siblings without a
    // state.
    for (int i = 0; i < count; ++i) all = SetFromChildren(item->child(i)) && all;
    item->setCheckState(0, all ? Qt::Checked : Qt::Unchecked);
    return all;
  }

  QList<QTreeWidgetItem*> m_users;
  QTreeWidgetItem* m_user = nullptr;
  QTreeWidgetItem* m_area = nullptr;
  QTreeWidgetItem* m_device = nullptr;
  // The ids last seen; they mean something only once the item pointers above are set.
  int m_userId = 0;
  int m_areaId = 0;
  QString m_deviceId;
};

void SetSubtree(QTreeWidgetItem* item, Qt::CheckState state) {
  item->setCheckState(0, state);
  for (int i = 0; i < item->childCount(); ++i) SetSubtree(item->child(i), state);
}

// Looking one level down is enough, as each child already sums up its own subtree.
bool AllChildrenChecked(const QTreeWidgetItem* item) {
  for (int i = 0; i < item->childCount(); ++i) {
    if (item->child(i)->checkState(0) != Qt::Checked) return false;
  }
  return true;
}

}  // namespace

// False means that neither form of the query ran and `row` was never called. The same row object
// is refilled for every call, so a callback must copy what it wants to keep.
bool CDialogJurisdictionMgr::QueryRights(CBasicDb* db, const std::function<void(const DRightsRow&)>& row) {
  CDbCursor* cursor = nullptr;
  // The second form is tried only when the first fails. Both give the same nine columns in the
  // same order, so the indexes below fit either.
  if (!db->Query(QStringLiteral("select * from (") + kJoinedRows + QStringLiteral(") _T") + kDerivedOrder, cursor) &&
      !db->Query(kJoinedRows + kPlainOrder, cursor)) {
    return false;
  }
  DRightsRow r;
  while (db->Next(cursor)) {
    r.userName = db->GetString(cursor, 0);
    r.areaName = db->GetString(cursor, 1);
    r.deviceName = db->GetString(cursor, 2);
    r.channelName = db->GetString(cursor, 3);
    r.userId = db->GetInt(cursor, 4);
    r.areaId = db->GetInt(cursor, 5);
    r.deviceId = db->GetString(cursor, 6);
    r.channelId = db->GetInt(cursor, 7);
    // NULL reads as an empty text; user id 0 is a real user, so its "0" is a right held.
    r.held = !db->GetString(cursor, 8).isEmpty();
    row(r);
  }
  SafeCloseQuery(cursor);
  return true;
}

void CDialogJurisdictionMgr::FillTree(QTreeWidget* tree, const std::vector<DRightsRow>& rows) {
  RightsTreeBuilder builder;
  for (const DRightsRow& row : rows) builder.Add(row);
  builder.Finish(tree);
}

void CDialogJurisdictionMgr::FillTree(QTreeWidget* tree, CBasicDb* db) {
  RightsTreeBuilder builder;
  if (!QueryRights(db, [&builder](const DRightsRow& row) { builder.Add(row); })) {
    tree->clear();  // a failed query has given no row
    return;
  }
  builder.Finish(tree);
}

// Goes down first, then up, since each parent is judged by children that must already be set. With
// two channels checked under a device, unchecking one unchecks the device, its area and its user;
// checking it again restores the device, and the area only if its other devices are checked too.
void CDialogJurisdictionMgr::ApplyCheck(QTreeWidgetItem* item, Qt::CheckState state) {
  SetSubtree(item, state);
  for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent()) {
    parent->setCheckState(0, state == Qt::Checked && AllChildrenChecked(parent) ? Qt::Checked : Qt::Unchecked);
  }
}

// Expects exactly the four levels the builder makes; the ids of a change are gathered along the
// path to its channel.
std::vector<DRightsChange> CDialogJurisdictionMgr::CollectChanges(const QTreeWidget* tree) {
  std::vector<DRightsChange> changes;
  for (int u = 0; u < tree->topLevelItemCount(); ++u) {
    const QTreeWidgetItem* user = tree->topLevelItem(u);
    for (int a = 0; a < user->childCount(); ++a) {
      const QTreeWidgetItem* area = user->child(a);
      for (int d = 0; d < area->childCount(); ++d) {
        const QTreeWidgetItem* device = area->child(d);
        for (int c = 0; c < device->childCount(); ++c) {
          const QTreeWidgetItem* channel = device->child(c);
          const bool checked = channel->checkState(0) == Qt::Checked;
          // A channel switched and switched back equals its filled state and yields no change.
          if (checked == channel->data(0, kFilledStateRole).toBool()) continue;
          changes.push_back({user->data(0, kIdRole).toInt(), area->data(0, kIdRole).toInt(),
                             device->data(0, kIdRole).toString(), channel->data(0, kIdRole).toInt(), checked});
        }
      }
    }
  }
  return changes;
}

void CDialogJurisdictionMgr::SaveChanges(CBasicDb* db, const std::vector<DRightsChange>& changes) {
  if (changes.empty()) return;
  // One transaction where the engine has them: a click on a user item may change thousands of rows.
  const bool transaction = db->BeginTransaction();
  for (const DRightsChange& change : changes) {
    // Both statements below name their columns in this order, so one parameter list serves either.
    const DbParams params{change.userId, change.areaId, change.deviceId, change.channelId};
    if (change.granted) {
      db->Execute(QStringLiteral("insert into jurisdiction(user_id, reservoir_id, device_id, channel_id) "
                                 "values(?, ?, ?, ?)"),
                  params);
    } else {
      db->Execute(QStringLiteral("delete from jurisdiction where user_id = ? and reservoir_id = ? and "
                                 "device_id = ? and channel_id = ?"),
                  params);
    }
  }
  if (transaction && !db->CommitTransaction()) {
    platform::Prompt::Message(QStringLiteral("保存权限失败 ") + db->GetLastError());
  }
}

CDialogJurisdictionMgr::CDialogJurisdictionMgr(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("权限管理"));
  auto* layout = new QVBoxLayout(this);
  m_tree = new QTreeWidget(this);
  m_tree->setColumnCount(1);
  m_tree->header()->hide();
  m_tree->setRootIsDecorated(true);
  layout->addWidget(m_tree);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &CDialogJurisdictionMgr::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(360, 480);

  // Filled before the signal is connected, so that only later changes reach OnItemChanged.
  FillTree(m_tree, korb::singleton<CDataBaseManager>::Instance());
  connect(m_tree, &QTreeWidget::itemChanged, this, &CDialogJurisdictionMgr::OnItemChanged);
}

void CDialogJurisdictionMgr::OnItemChanged(QTreeWidgetItem* item, int column) {
  if (m_applying || column != 0) return;
  m_applying = true;
  {
    // ApplyCheck changes further items, and none of these changes may be taken for a click.
    // Unchecking one channel unchecks its device; handled as a click on the device, that would
    // clear the sibling channels as well.
    const QSignalBlocker blocker(m_tree);
    ApplyCheck(item, item->checkState(0));
  }
  m_applying = false;
}

void CDialogJurisdictionMgr::accept() {
  // Stored before the clients are disconnected, so that one logging in again at once meets the new
  // rights.
  SaveChanges(korb::singleton<CDataBaseManager>::Instance(), CollectChanges(m_tree));
  clientsessions::CloseAll();
  QDialog::accept();
}
