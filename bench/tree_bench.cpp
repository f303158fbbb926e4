// The device tree filled from the database for one area of 1,000 devices with 10 channels each
// (SQLite), against one bare query of the same names into a plain QTreeWidget in the same run.

#include "core/korb/singleton.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "shell/tree/device_tree.h"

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

// Compares the time to fill the device tree from an SQLite database with the time one joined query
// takes to put the same names into a plain tree. Both benchmarks share one site, built in a
// temporary folder by whichever runs first and reached through the database manager singleton, so
// its setup stays outside the timed loops. Each checks its item count once after its loop, so a
// fast but incomplete fill is not accepted as a result.
constexpr int kDevices = 1000;
constexpr int kChannels = 10;

// A program folder holding an SQLite database with the site, open through the database manager.
class Site {
 public:
  Site() {
    // The folder has to be in place before the database manager opens, so that the run uses its
    // own database.ini and data.
    qputenv("ORVALIS_HOME", m_folder.path().toUtf8());
    QDir::setCurrent(m_folder.path());
    QFile ini(m_folder.filePath(QStringLiteral("database.ini")));
    if (!ini.open(QIODevice::WriteOnly)) std::abort();
    ini.write("\r\n");
    ini.close();
    CDataBaseManager* db = korb::singleton<CDataBaseManager>::Instance();
    if (!db->Open()) std::abort();
    auto* areas = korb::singleton<CReservoirAreaMgr>::Instance();
    areas->InsertArea(QStringLiteral("冷库"));
    const int areaId = areas->GetAreaId(QStringLiteral("冷库"));
    // One transaction holds all 11,000 inserts (1,000 devices and 10,000 channels); without it
    // SQLite would commit each one separately.
    db->BeginTransaction();
    for (int d = 0; d < kDevices; ++d) {
      const QString key = QStringLiteral("04%1").arg(d + 1);
      // Zero-padded to four digits so that text order is number order: d = 0 gives 设备0001 and d =
      // 999 gives 设备1000.
      const QString name = QStringLiteral("设备%1").arg(d + 1, 4, 10, QLatin1Char('0'));
      db->Execute(QStringLiteral("insert into device(reservoir_id, device_id, serial_num, device_name, device_type, "
                                 "sample_interval, communicate_mode, serial_port, serial_baud, net_address, net_port, "
                                 "unify_save, save_interval) values(?, ?, ?, ?, 4, 5, 1, 1, 9600, '192.168.1.2', 3000, 1, 300)"),
                  {areaId, key, QString::number(d + 1), name});
      for (int c = 1; c <= kChannels; ++c) {
        db->Execute(QStringLiteral("insert into channel(reservoir_id, device_id, channel_id, channel_name, save_interval, "
                                   "warn_save_interval, temp_color, humi_color, temp_unit, humi_unit, temp_show, "
                                   "humi_show, show_avg, avg_count) values(?, ?, ?, ?, 300, 60, 255, 65280, '℃', '％', "
                                   "1, 1, 0, 5)"),
                    {areaId, key, c, QStringLiteral("%1-CH%2").arg(name).arg(c, 2, 10, QLatin1Char('0'))});
      }
    }
    db->CommitTransaction();
  }

 private:
  QTemporaryDir m_folder;
};

// Built on the first call and destroyed after main returns, so the folder outlives the singletons
// that main destroys.
Site& TheSite() {
  static Site site;
  return site;
}

// Counts all descendants but not the item itself, so the invisible root adds nothing to the total.
int CountItems(const QTreeWidgetItem* item) {
  int n = item->childCount();
  for (int i = 0; i < item->childCount(); ++i) n += CountItems(item->child(i));
  return n;
}

void BM_DeviceTreeFill(benchmark::State& state) {
  TheSite();
  CDeviceTree tree;
  for (auto _ : state) tree.Fill();
  const int items = CountItems(tree.invisibleRootItem());
  // One area, 1,000 devices and 10,000 channels: 1 + 1000 * 11 = 11,001. Items left over from an
  // earlier fill would also break the equality.
  if (items != 1 + kDevices * (kChannels + 1)) state.SkipWithError("wrong item count");
  state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_DeviceTreeFill)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: one query of every name, ordered as the tree orders them, into a plain tree.
void BM_BareQueryIntoPlainTree(benchmark::State& state) {
  TheSite();
  CBasicDb* db = korb::singleton<CDataBaseManager>::Instance();
  QTreeWidget tree;
  tree.setHeaderHidden(true);
  tree.setUniformRowHeights(true);
  for (auto _ : state) {
    // Deleting the previous iteration's items is part of the measured time.
    tree.clear();
    std::vector<QStringList> rows;
    db->QueryRows(QStringLiteral("select a.reservoir_name, d.device_name, c.channel_name from reservoir_area a "
                                 "join device d on d.reservoir_id = a.reservoir_id join channel c on "
                                 "c.reservoir_id = d.reservoir_id and c.device_id = d.device_id "
                                 "order by a.reservoir_name, d.device_name, c.channel_name"),
                  rows, 3);
    // Rows are indexed by column first, then by record. The items are built outside the widget and
    // handed over in one call, which spares the view a notification for each.
    QList<QTreeWidgetItem*> roots;
    QTreeWidgetItem* area = nullptr;
    QTreeWidgetItem* device = nullptr;
    for (qsizetype i = 0; i < rows[0].size(); ++i) {
      // A new item starts when the name changes, which relies on the query's ordering to keep
      // equal names adjacent.
      if (!area || area->text(0) != rows[0][i]) {
        area = new QTreeWidgetItem(QStringList{rows[0][i]});
        roots.append(area);
        // Makes the next area start its own device item even if its first device has the same name
        // as the last one.
        device = nullptr;
      }
      if (!device || device->text(0) != rows[1][i]) {
        device = new QTreeWidgetItem(QStringList{rows[1][i]});
        area->addChild(device);
      }
      device->addChild(new QTreeWidgetItem(QStringList{rows[2][i]}));
    }
    tree.addTopLevelItems(roots);
  }
  const int items = CountItems(tree.invisibleRootItem());
  if (items != 1 + kDevices * (kChannels + 1)) state.SkipWithError("wrong item count");
  state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_BareQueryIntoPlainTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Must follow the QApplication constructor, which on Unix takes the locale from the environment
  // and could change the decimal separator.
  std::setlocale(LC_NUMERIC, "C");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  korb::singleton<CReservoirAreaMgr>::Destroy();
  korb::singleton<CDataBaseManager>::Destroy();
  return 0;
}
