// The rights dialog on SQLite and on MariaDB: the users x channels tree, the propagation of a
// check, saving only what changed, and the close-all request to the client programs.

#include "core/users/client_sessions.h"
#include "core/users/ui/dialog_jurisdiction_mgr.h"
#include "tests/core/users/ui/users_ui_fixture.h"

#include <QTreeWidget>

#include <set>
#include <tuple>

using dbtest::Engine;

namespace {

// Counts the close-all requests.
class RecordingSessions : public IClientSessions {
 public:
  RecordingSessions() { clientsessions::Install(this); }
  ~RecordingSessions() override { clientsessions::Install(nullptr); }
  void CloseAllClients() override { ++closeAll; }
  int closeAll = 0;
};

using Right = std::tuple<int, int, QString, int>;  // user id, area id, device key, channel number

// Area "北库" (device "D1" with channels 1 and 2) and area "南库" (device "k'7B", a key with letters
// and a quote, with channel 1): three channels. Users: "admin" and "op", where op has user id 0 on
// SQLite (ids may start at 0 there).
class RightsDialogTest : public UsersUiFixture {
 protected:
  void SetUp() override {
    UsersUiFixture::SetUp();
    if (HasFailure() || IsSkipped()) return;
    if (GetParam() == Engine::Sqlite) {
      Exec(QStringLiteral("insert into th_user(user_id, user_name, password, user_type) values(0, 'op', 'x', 2)"));
    } else {
      Exec(QStringLiteral("insert into th_user(user_name, password, user_type) values('op', 'x', 2)"));
    }
    adminId = IdOf("select user_id from th_user where user_name = 'admin'");
    opId = IdOf("select user_id from th_user where user_name = 'op'");
    Exec(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {"北库"});
    Exec(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {"南库"});
    northId = IdOf("select reservoir_id from reservoir_area where reservoir_name = '北库'");
    southId = IdOf("select reservoir_id from reservoir_area where reservoir_name = '南库'");
    AddDevice(northId, "D1", "温湿度1");
    AddDevice(southId, kKey, "温湿度2");
    AddChannel(northId, "D1", 1, "通道1");
    AddChannel(northId, "D1", 2, "通道2");
    AddChannel(southId, kKey, 1, "通道1");
    if (GetParam() == Engine::Sqlite) ASSERT_EQ(opId, 0);
  }

  int IdOf(const char* sql) {
    const QStringList ids = dbtest::Column(db(), QString::fromUtf8(sql));
    return ids.size() == 1 ? ids[0].toInt() : -1;
  }
  void AddDevice(int areaId, const char* key, const char* name) {
    Exec(QStringLiteral("insert into device(reservoir_id, device_id, serial_num, device_name, device_type, "
                        "sample_interval, communicate_mode, serial_port, serial_baud, net_address, net_port, "
                        "unify_save, save_interval) values(?, ?, '1', ?, 1, 5, 0, 1, 9600, '', 0, 0, 60)"),
         {areaId, key, name});
  }
  void AddChannel(int areaId, const char* key, int number, const char* name) {
    Exec(QStringLiteral("insert into channel(reservoir_id, device_id, channel_id, channel_name, save_interval, "
                        "warn_save_interval, temp_color, humi_color, temp_unit, humi_unit, temp_show, humi_show, "
                        "show_avg, avg_count) values(?, ?, ?, ?, 60, 60, 0, 0, 'C', '%', 1, 1, 0, 1)"),
         {areaId, key, number, name});
  }
  void Grant(int userId, int areaId, const char* key, int channel) {
    Exec(QStringLiteral("insert into jurisdiction(user_id, reservoir_id, device_id, channel_id) values(?, ?, ?, ?)"),
         {userId, areaId, key, channel});
  }
  std::set<Right> Rights() {
    std::vector<QStringList> rows;
    EXPECT_TRUE(db()->QueryRows(
        QStringLiteral("select user_id, reservoir_id, device_id, channel_id from jurisdiction"), rows, 4));
    std::set<Right> rights;
    for (qsizetype i = 0; i < rows[0].size(); ++i) {
      rights.emplace(rows[0][i].toInt(), rows[1][i].toInt(), rows[2][i], rows[3][i].toInt());
    }
    return rights;
  }

  // The item of a path of names from a user down ("op", "北库", "温湿度1", "通道2").
  static QTreeWidgetItem* Find(QTreeWidget* tree, const QStringList& path) {
    QTreeWidgetItem* item = nullptr;
    for (const QString& name : path) {
      QTreeWidgetItem* next = nullptr;
      const int count = item ? item->childCount() : tree->topLevelItemCount();
      for (int i = 0; i < count && !next; ++i) {
        QTreeWidgetItem* candidate = item ? item->child(i) : tree->topLevelItem(i);
        if (candidate->text(0) == name) next = candidate;
      }
      if (!next) return nullptr;
      item = next;
    }
    return item;
  }
  static bool Checked(QTreeWidget* tree, const QStringList& path) {
    QTreeWidgetItem* item = Find(tree, path);
    EXPECT_NE(item, nullptr) << path.join('/').toStdString();
    return item && item->checkState(0) == Qt::Checked;
  }
  // A click on the item's check box: the state flips, as the tree does it.
  static void Click(QTreeWidget* tree, const QStringList& path) {
    QTreeWidgetItem* item = Find(tree, path);
    ASSERT_NE(item, nullptr) << path.join('/').toStdString();
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }

  static inline const char* kKey = "k'7B";
  int adminId = -1, opId = -1, northId = -1, southId = -1;
  RecordingSessions sessions;
};

const QString kOp = QStringLiteral("op");
const QString kNorth = QStringLiteral("北库");
const QString kSouth = QStringLiteral("南库");
const QString kDev1 = QStringLiteral("温湿度1");
const QString kDev2 = QStringLiteral("温湿度2");
const QString kCh1 = QStringLiteral("通道1");
const QString kCh2 = QStringLiteral("通道2");

TEST_P(RightsDialogTest, TreeHasEveryUserWithEveryChannelAndTheRightsHeld) {
  Grant(opId, northId, "D1", 1);
  Grant(opId, northId, "D1", 2);
  Grant(adminId, southId, kKey, 1);

  CDialogJurisdictionMgr dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("权限管理"));
  QTreeWidget* tree = dialog.Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  // Ordered by name, with the ids as item data.
  EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("admin"));
  EXPECT_EQ(tree->topLevelItem(1)->text(0), kOp);
  EXPECT_EQ(tree->topLevelItem(1)->data(0, CDialogJurisdictionMgr::kIdRole).toInt(), opId);
  for (int u = 0; u < 2; ++u) {
    QTreeWidgetItem* user = tree->topLevelItem(u);
    ASSERT_EQ(user->childCount(), 2);
    QTreeWidgetItem* north = Find(tree, {user->text(0), kNorth});
    QTreeWidgetItem* south = Find(tree, {user->text(0), kSouth});
    ASSERT_TRUE(north && south);
    EXPECT_EQ(north->data(0, CDialogJurisdictionMgr::kIdRole).toInt(), northId);
    ASSERT_EQ(north->childCount(), 1);
    ASSERT_EQ(south->childCount(), 1);
    EXPECT_EQ(south->child(0)->data(0, CDialogJurisdictionMgr::kIdRole).toString(), QString::fromUtf8(kKey));
    EXPECT_EQ(north->child(0)->childCount(), 2);
    EXPECT_EQ(south->child(0)->childCount(), 1);
    EXPECT_EQ(north->child(0)->child(1)->data(0, CDialogJurisdictionMgr::kIdRole).toInt(), 2);
  }
  // op (user id 0 on SQLite) holds both channels of 北库, so that area and its device are checked.
  EXPECT_TRUE(Checked(tree, {kOp, kNorth, kDev1, kCh1}));
  EXPECT_TRUE(Checked(tree, {kOp, kNorth, kDev1, kCh2}));
  EXPECT_TRUE(Checked(tree, {kOp, kNorth, kDev1}));
  EXPECT_TRUE(Checked(tree, {kOp, kNorth}));
  EXPECT_FALSE(Checked(tree, {kOp, kSouth, kDev2, kCh1}));
  EXPECT_FALSE(Checked(tree, {kOp}));
  // admin holds the channel of the device whose key has letters.
  EXPECT_TRUE(Checked(tree, {"admin", kSouth, kDev2, kCh1}));
  EXPECT_TRUE(Checked(tree, {"admin", kSouth}));
  EXPECT_FALSE(Checked(tree, {"admin", kNorth, kDev1, kCh1}));
  EXPECT_FALSE(Checked(tree, {"admin"}));
}

TEST_P(RightsDialogTest, ChecksPropagateDownAndUp) {
  CDialogJurisdictionMgr dialog;
  QTreeWidget* tree = dialog.Tree();

  // A device checks its channels and, the only device of its area, the area; the user stays
  // unchecked while 南库 is not.
  Click(tree, {kOp, kNorth, kDev1});
  EXPECT_TRUE(Checked(tree, {kOp, kNorth, kDev1, kCh1}));
  EXPECT_TRUE(Checked(tree, {kOp, kNorth, kDev1, kCh2}));
  EXPECT_TRUE(Checked(tree, {kOp, kNorth}));
  EXPECT_FALSE(Checked(tree, {kOp}));
  // The last channel completes the user.
  Click(tree, {kOp, kSouth, kDev2, kCh1});
  EXPECT_TRUE(Checked(tree, {kOp, kSouth}));
  EXPECT_TRUE(Checked(tree, {kOp}));
  // One channel unchecked unchecks its device, its area and its user, and nothing else.
  Click(tree, {kOp, kNorth, kDev1, kCh2});
  EXPECT_FALSE(Checked(tree, {kOp, kNorth, kDev1}));
  EXPECT_FALSE(Checked(tree, {kOp, kNorth}));
  EXPECT_FALSE(Checked(tree, {kOp}));
  EXPECT_TRUE(Checked(tree, {kOp, kNorth, kDev1, kCh1}));
  EXPECT_TRUE(Checked(tree, {kOp, kSouth}));
  // A user unchecks everything of its own and nothing of the other user.
  Click(tree, {"admin"});
  EXPECT_TRUE(Checked(tree, {"admin", kNorth, kDev1, kCh2}));
  Click(tree, {kOp});
  Click(tree, {kOp});
  EXPECT_FALSE(Checked(tree, {kOp, kSouth, kDev2, kCh1}));
  EXPECT_FALSE(Checked(tree, {kOp, kNorth, kDev1, kCh1}));
  EXPECT_TRUE(Checked(tree, {"admin", kNorth, kDev1, kCh1}));
}

TEST_P(RightsDialogTest, SavesExactlyTheChangedChannelsAndAlwaysClosesTheClients) {
  Grant(opId, northId, "D1", 1);
  Grant(adminId, northId, "D1", 2);
  // A row of a channel that no longer exists: not in the tree, so never touched.
  Grant(opId, northId, "D9", 4);
  const std::set<Right> before = Rights();

  // Nothing changed: no statement, but the clients are still closed.
  {
    CDialogJurisdictionMgr dialog;
    Click(dialog.Tree(), {kOp, kSouth, kDev2, kCh1});
    Click(dialog.Tree(), {kOp, kSouth, kDev2, kCh1});
    EXPECT_TRUE(CDialogJurisdictionMgr::CollectChanges(dialog.Tree()).empty());
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  EXPECT_EQ(sessions.closeAll, 1);
  EXPECT_EQ(Rights(), before);

  // Checking 北库 for op adds only channel 2 (1 is held); unchecking admin's channel deletes it;
  // checking the device with the lettered key adds it.
  {
    CDialogJurisdictionMgr dialog;
    Click(dialog.Tree(), {kOp, kNorth});
    Click(dialog.Tree(), {"admin", kNorth, kDev1, kCh2});
    Click(dialog.Tree(), {"admin", kSouth, kDev2});
    const auto changes = CDialogJurisdictionMgr::CollectChanges(dialog.Tree());
    EXPECT_EQ(changes.size(), 3u);
    dialog.accept();
  }
  EXPECT_EQ(sessions.closeAll, 2);
  const QString key = QString::fromUtf8(kKey);
  EXPECT_EQ(Rights(), (std::set<Right>{{opId, northId, "D1", 1},
                                       {opId, northId, "D1", 2},
                                       {opId, northId, "D9", 4},
                                       {adminId, southId, key, 1}}));

  // Found again when the dialog opens next.
  CDialogJurisdictionMgr again;
  EXPECT_TRUE(Checked(again.Tree(), {"admin", kSouth, kDev2, kCh1}));
  EXPECT_TRUE(Checked(again.Tree(), {"admin", kSouth}));
  EXPECT_FALSE(Checked(again.Tree(), {"admin", kNorth, kDev1, kCh2}));
  EXPECT_TRUE(Checked(again.Tree(), {kOp, kNorth}));
  // Cancel saves nothing and closes no client.
  Click(again.Tree(), {kOp});
  again.reject();
  EXPECT_EQ(sessions.closeAll, 2);
  EXPECT_EQ(Rights().size(), 4u);
}

TEST_P(RightsDialogTest, DevicesOfOneNameStayApart) {
  // A second device named like the first in the same area: each channel keeps its own device key.
  AddDevice(northId, "D2", "温湿度1");
  AddChannel(northId, "D2", 1, "通道1");
  CDialogJurisdictionMgr dialog;
  QTreeWidgetItem* north = Find(dialog.Tree(), {kOp, kNorth});
  ASSERT_NE(north, nullptr);
  ASSERT_EQ(north->childCount(), 2);
  QTreeWidgetItem* second = north->child(0)->childCount() == 1 ? north->child(0) : north->child(1);
  EXPECT_EQ(second->data(0, CDialogJurisdictionMgr::kIdRole).toString(), QStringLiteral("D2"));
  second->setCheckState(0, Qt::Checked);
  dialog.accept();
  EXPECT_EQ(Rights(), (std::set<Right>{{opId, northId, "D2", 1}}));
}

TEST_P(RightsDialogTest, AFailedQueryLeavesTheTreeEmpty) {
  Exec(QStringLiteral("drop table jurisdiction"));
  CDialogJurisdictionMgr dialog;
  EXPECT_EQ(dialog.Tree()->topLevelItemCount(), 0);
  dialog.accept();
  EXPECT_EQ(sessions.closeAll, 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, RightsDialogTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         EngineParamName);

}  // namespace
