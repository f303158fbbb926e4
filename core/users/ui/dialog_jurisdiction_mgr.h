#pragma once
// "权限管理": the rights of every user on every channel, as a tree user > area > device > channel
// with check boxes. A checked channel is listed for that user when a client program asks for the
// area's layout. Checking an item checks everything under it; a parent is checked exactly when
// all its children are. "确定" saves only the channels whose state changed and then disconnects
// every client program, so each logs in again under its new rights.
//
// The parts work without a window too: the one users x channels query, the tree built from its
// rows, the propagation of a check, and the changes to save.

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class CBasicDb;
class QTreeWidget;
class QTreeWidgetItem;

// One row of the users x channels query.
struct DRightsRow {
  QString userName;
  QString areaName;
  QString deviceName;
  QString channelName;
  int userId = 0;
  int areaId = 0;
  QString deviceId;  // the device key, as in the device table
  int channelId = 0;
  bool held = false;  // a jurisdiction row exists for this user and channel
};

// One jurisdiction row to insert (granted) or delete.
struct DRightsChange {
  int userId = 0;
  int areaId = 0;
  QString deviceId;
  int channelId = 0;
  bool granted = false;
};

class CDialogJurisdictionMgr : public QDialog {
  Q_OBJECT

 public:
  // Depth of an item in the tree.
  enum Level { kUserLevel = 0, kAreaLevel = 1, kDeviceLevel = 2, kChannelLevel = 3 };
  // Item data: the user id, area id, device key or channel number; a channel item also keeps the
  // check state it was filled with.
  static constexpr int kIdRole = Qt::UserRole;
  static constexpr int kFilledStateRole = Qt::UserRole + 1;

  // Runs the users x channels query (first with the rows in a derived table, then without) and
  // calls `row` for each, ordered by user, area, device and channel name. False when both forms
  // fail.
  static bool QueryRights(CBasicDb* db, const std::function<void(const DRightsRow&)>& row);
  // Builds the tree from the rows as QueryRights gives them (replacing what it held).
  static void FillTree(QTreeWidget* tree, const std::vector<DRightsRow>& rows);
  // Fills the tree straight from the query; an empty tree when the query fails.
  static void FillTree(QTreeWidget* tree, CBasicDb* db);
  // A click on the item's check box that gives it `state`: the item and everything under it take
  // the state, and every item above it is checked exactly when all its children are.
  static void ApplyCheck(QTreeWidgetItem* item, Qt::CheckState state);
  // The channels whose state differs from the one they were filled with.
  static std::vector<DRightsChange> CollectChanges(const QTreeWidget* tree);
  // Inserts or deletes one jurisdiction row a change; a statement that fails is skipped.
  static void SaveChanges(CBasicDb* db, const std::vector<DRightsChange>& changes);

  // Fills the tree from the program's database.
  explicit CDialogJurisdictionMgr(QWidget* parent = nullptr);

  QTreeWidget* Tree() const { return m_tree; }

  // "确定": saves the changes, disconnects the client programs (also when nothing changed) and
  // closes.
  void accept() override;

 private:
  void OnItemChanged(QTreeWidgetItem* item, int column);

  QTreeWidget* m_tree;
  bool m_applying = false;
};
