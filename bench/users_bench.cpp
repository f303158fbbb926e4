// The rights dialog for 10 users x 10,000 channels (1,000 devices of 10 channels in one area, a
// right held on every third channel): opening it (the users x channels query and the checked
// tree) plus a click on a user's check box, against one bare query of the same rows into a plain
// QTreeWidget of the same four levels, in the same run, on SQLite.

#include "core/korb/singleton.h"
#include "core/storage/database_manager.h"
#include "core/users/ui/dialog_jurisdiction_mgr.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <memory>

namespace {

// The shape of the data set: 10 users x 1,000 devices x 10 channels gives kRows = 100,000. The
// same constants drive the inserts, the completeness checks and the items per second, so a change
// here keeps the three in step.
constexpr int kUsers = 10;
constexpr int kDevices = 1000;
constexpr int kChannelsPerDevice = 10;
constexpr int kRows = kUsers * kDevices * kChannelsPerDevice;

CDataBaseManager* Db() { return korb::singleton<CDataBaseManager>::Instance(); }

// The program's database in a private folder, filled once.
bool MakeDatabase(const QString& folder) {
  // Must run before the file is opened: database.ini is a relative name, and this puts it into the
  // private folder instead of the caller's directory.
  QDir::setCurrent(folder);
  QFile ini(QStringLiteral("database.ini"));
  if (!ini.open(QIODevice::WriteOnly)) return false;
  ini.write("\r\n");
  ini.close();
  CDataBaseManager* db = Db();
  if (!db->Open()) return false;
  // One transaction spans the roughly 11,000 inserts, because SQLite would otherwise commit each
  // one on its own. After the first failure `ok` stays false and the && skips the later inserts.
  bool ok = db->BeginTransaction();
  for (int u = 0; u < kUsers; ++u) {
    ok = ok && db->Execute(QStringLiteral("insert into th_user(user_name, password, user_type) values(?, ?, 2)"),
                           {QStringLiteral("user%1").arg(u), QStringLiteral("00000000000000000000000000000000")});
  }
  // The devices and channels below name reservoir_id 1, so this has to be the first area of a
  // fresh database.
  ok = ok && db->Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values('库区')"));
  for (int d = 0; d < kDevices; ++d) {
    // Zero padding makes text order follow number order: 7 becomes K0007 and sorts before K0010,
    // whereas K7 would sort after K10.
    const QString key = QStringLiteral("K%1").arg(d, 4, 10, QLatin1Char('0'));
    ok = ok && db->Execute(QStringLiteral("insert into device(reservoir_id, device_id, serial_num, device_name, "
                                          "device_type, sample_interval, communicate_mode, serial_port, serial_baud, "
                                          "net_address, net_port, unify_save, save_interval) "
                                          "values(1, ?, ?, ?, 1, 5, 0, 1, 9600, '', 0, 0, 60)"),
                           {key, key, QStringLiteral("设备%1").arg(d, 4, 10, QLatin1Char('0'))});
    for (int c = 1; c <= kChannelsPerDevice; ++c) {
      ok = ok && db->Execute(QStringLiteral("insert into channel(reservoir_id, device_id, channel_id, channel_name, "
                                            "save_interval, warn_save_interval, temp_color, humi_color, temp_unit, "
                                            "humi_unit, temp_show, humi_show, show_avg, avg_count) "
                                            "values(1, ?, ?, ?, 60, 60, 0, 0, 'C', '%', 1, 1, 0, 1)"),
                             {key, c, QStringLiteral("通道%1").arg(c, 2, 10, QLatin1Char('0'))});
    }
  }
  // Runs last because it selects from the users and channels just inserted. A user_id of 1 gets
  // channels 2, 5 and 8 of each device, a user_id of 2 gets 1, 4, 7 and 10.
  ok = ok && db->Execute(QStringLiteral(
                "insert into jurisdiction(user_id, reservoir_id, device_id, channel_id) "
                "select th_user.user_id, channel.reservoir_id, channel.device_id, channel.channel_id "
                "from th_user cross join channel where (th_user.user_id + channel.channel_id) % 3 = 0"));
  // The commit stands first so that it is called even after a failed insert; `ok` then still turns
  // the result into false.
  return db->CommitTransaction() && ok;
}

// The baseline: the same rows, one query, items of the same four levels, nothing else.
void FillBareTree(QTreeWidget* tree) {
  CDataBaseManager* db = Db();
  CDbCursor* cursor = nullptr;
  // The cross join pairs each channel with each user, and the left outer join keeps channels
  // without a right, so 100,000 rows come back. A failed query leaves the tree empty, which the
  // benchmark's count check reports.
  if (!db->Query(QStringLiteral(
                     "select th_user.user_name, reservoir_area.reservoir_name, device.device_name, "
                     "channel.channel_name, th_user.user_id, reservoir_area.reservoir_id, device.device_id, "
                     "channel.channel_id, jurisdiction.user_id from reservoir_area "
                     "inner join device on device.reservoir_id = reservoir_area.reservoir_id "
                     "inner join channel on channel.reservoir_id = device.reservoir_id "
                     "and channel.device_id = device.device_id cross join th_user "
                     "left outer join jurisdiction on jurisdiction.user_id = th_user.user_id "
                     "and jurisdiction.reservoir_id = reservoir_area.reservoir_id "
                     "and jurisdiction.device_id = device.device_id and jurisdiction.channel_id = channel.channel_id "
                     "order by th_user.user_name, reservoir_area.reservoir_name, device.device_name, "
                     "channel.channel_name"),
                 cursor)) {
    return;
  }
  QList<QTreeWidgetItem*> users;
  QTreeWidgetItem* user = nullptr;
  QTreeWidgetItem* area = nullptr;
  QTreeWidgetItem* device = nullptr;
  // The query sorts by the four names, so rows of one parent are adjacent and comparing with the
  // last item of each level is enough to group them.
  while (db->Next(cursor)) {
    const QString userName = db->GetString(cursor, 0);
    const QString areaName = db->GetString(cursor, 1);
    const QString deviceName = db->GetString(cursor, 2);
    const QString channelName = db->GetString(cursor, 3);
    if (!user || user->text(0) != userName) {
      user = new QTreeWidgetItem(QStringList{userName});
      users.append(user);
      // The area has the same name under each user. Without this reset the rows of user1 would
      // match the area item of user0 and hang below the wrong user.
      area = nullptr;
    }
    if (!area || area->text(0) != areaName) {
      area = new QTreeWidgetItem(user, QStringList{areaName});
      device = nullptr;
    }
    if (!device || device->text(0) != deviceName) device = new QTreeWidgetItem(area, QStringList{deviceName});
    new QTreeWidgetItem(device, QStringList{channelName});
  }
  SafeCloseQuery(cursor);
  // The user items were built without a parent; from here on the tree owns them and, through them,
  // the levels below.
  tree->addTopLevelItems(users);
}

void BM_RightsDialogOpenAndClickUser(benchmark::State& state) {
  // The dialog is built and destroyed inside the loop, so its teardown is timed too, as is the
  // bare tree's in the other benchmark.
  for (auto _ : state) {
    CDialogJurisdictionMgr dialog;
    QTreeWidgetItem* user = dialog.Tree()->topLevelItem(0);
    if (!user || dialog.Tree()->topLevelItemCount() != kUsers) {
      state.SkipWithError("the rights tree is incomplete");
      return;
    }
    // A click on the user's check box: every channel of the user is checked.
    user->setCheckState(0, Qt::Checked);
    // Reads the last channel of the last device in the single area, a leaf that the click has to
    // reach; DoNotOptimize keeps the read from being dropped.
    benchmark::DoNotOptimize(user->child(0)->child(kDevices - 1)->child(kChannelsPerDevice - 1)->checkState(0));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RightsDialogOpenAndClickUser)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_BareQueryIntoTree(benchmark::State& state) {
  for (auto _ : state) {
    QTreeWidget tree;
    FillBareTree(&tree);
    if (tree.topLevelItemCount() != kUsers) {
      state.SkipWithError("the bare tree is incomplete");
      return;
    }
    benchmark::DoNotOptimize(tree.topLevelItem(0));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BareQueryIntoTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while constructing QApplication, so the variable must be set
  // before that. A value given by the caller wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Comes after QApplication, which on Unix sets the locale from the environment; numbers must
  // keep a decimal point.
  std::setlocale(LC_NUMERIC, "C");
  QTemporaryDir folder;
  // Set before MakeDatabase, which makes the first use of the database manager.
  qputenv("ORVALIS_HOME", folder.path().toLocal8Bit());
  if (!folder.isValid() || !MakeDatabase(folder.path())) {
    std::fprintf(stderr, "cannot make the benchmark database: %s\n", Db()->GetLastError().toStdString().c_str());
    return 1;
  }
  {
    // One pass before the clock starts, so neither side pays for the first read of the file.
    QTreeWidget warm;
    FillBareTree(&warm);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The manager goes while the folder still exists, and the next line leaves the folder, so that
  // QTemporaryDir can remove it when main returns.
  korb::singleton<CDataBaseManager>::Destroy();
  QDir::setCurrent(QDir::tempPath());
  return 0;
}
