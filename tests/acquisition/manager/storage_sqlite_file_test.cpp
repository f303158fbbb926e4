// The storage of readings on SQLite when the database file itself fails under the program: deleted,
// moved away or replaced while the writer stores (an outage told as such, the readings waiting, the
// Config folder and the path left alone, storage going on once the file is back), and a disk that
// fills up under a commit (told by the commit's own error).

#include "acquisition/manager/drive_manager.h"
#include "acquisition/manager/storage_monitor.h"
#include "acquisition/manager/storage_queue.h"
#include "acquisition/manager/storage_writer.h"
#include "core/korb/helpers.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/storage/sqlite_db.h"
#include "platform/prompt.h"
#include "tests/acquisition/support/recording_report.h"
#include "tests/core/storage/area_mgr_db_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

using dbtest::Engine;

namespace {

constexpr int64_t kT0 = 1'800'000'000;
const std::atomic<bool> kNoStop{false};

template <typename F>
bool WaitFor(F&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// A disk that fills up: every SQLite file of the process is opened through this VFS (the system's,
// made the default), whose writes fail with SQLITE_FULL while `g_diskFull` is set. Only the
// method table of each file is replaced, by a copy whose xWrite asks first.

std::atomic<bool> g_diskFull{false};
sqlite3_vfs* g_systemVfs = nullptr;
sqlite3_vfs g_fullVfs;
std::mutex g_methodsMutex;
std::map<const sqlite3_io_methods*, std::unique_ptr<sqlite3_io_methods>> g_methods;
std::map<const sqlite3_io_methods*, const sqlite3_io_methods*> g_original;  // copy -> the system's

int FullWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  if (g_diskFull) return SQLITE_FULL;
  const sqlite3_io_methods* original;
  {
    std::lock_guard lock(g_methodsMutex);
    original = g_original.at(file->pMethods);
  }
  return original->xWrite(file, data, amount, offset);
}

int FullOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  const int rc = g_systemVfs->xOpen(g_systemVfs, name, file, flags, outFlags);
  if (rc != SQLITE_OK || !file->pMethods) return rc;
  std::lock_guard lock(g_methodsMutex);
  auto& copy = g_methods[file->pMethods];
  if (!copy) {
    copy = std::make_unique<sqlite3_io_methods>(*file->pMethods);
    copy->xWrite = &FullWrite;
    g_original[copy.get()] = file->pMethods;
  }
  file->pMethods = copy.get();
  return rc;
}

void InstallFullDiskVfs() {
  if (g_systemVfs) return;
  sqlite3_initialize();
  g_systemVfs = sqlite3_vfs_find(nullptr);
  g_fullVfs = *g_systemVfs;
  g_fullVfs.zName = "orv_full_disk";
  g_fullVfs.xOpen = &FullOpen;
  sqlite3_vfs_register(&g_fullVfs, 1);
}

// ---------------------------------------------------------------------------------------------

// An SQLite site: the area "库区", a layout file in the Config folder, the status texts recorded.
class StorageSqliteFile : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFullDiskVfs();
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    areas = korb::singleton<CReservoirAreaMgr>::Instance();
    areas->InsertArea(QStringLiteral("库区"));
    areaId = areas->GetAreaId(QStringLiteral("库区"));
    ASSERT_GE(areaId, 0);
    CDriveManager::SetStorageReport(&report);
    ASSERT_TRUE(QDir().mkpath(GetConfigPath()));
    layout = GetConfigPath() + QStringLiteral("/库区");
    QFile file(layout);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("layout");
  }
  void TearDown() override {
    g_diskFull = false;
    CDriveManager::SetStorageReport(nullptr);
    korb::SetNowOverride(0);
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }
  // `count` readings of channel 1, one a second from kT0 + `from`.
  std::vector<DStorageRow> Rows(int from, int count) const {
    std::vector<DStorageRow> rows(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      DHistoryRow& h = rows[static_cast<size_t>(i)].history;
      h.areaId = areaId;
      h.deviceId = QStringLiteral("0007");
      h.channelNo = 1;
      h.time = FormatTime(kT0 + from + i);
      h.value1 = 20 + static_cast<float>(from + i) / 10;
    }
    return rows;
  }
  int Stored() const { return dbtest::Count(env.db(), QStringLiteral("select count(*) from history")); }
  size_t Told(const QString& text) {
    size_t n = 0;
    for (const QString& t : report.Texts()) n += t.contains(text) ? 1 : 0;
    return n;
  }

  dbtest::ManagerFixture env{Engine::Sqlite};
  CReservoirAreaMgr* areas = nullptr;
  int areaId = -1;
  QString layout;
  acqtest::RecordingReport report;
};

enum class Loss { kDeleted, kMovedAway, kReplaced };

class StorageSqliteFileLoss : public StorageSqliteFile, public ::testing::WithParamInterface<Loss> {};

// The writer stores on its own thread, on the real clock, while the file goes from its path: the
// outage is told with the path, the readings wait (none counted stored), the program's own
// connection refuses to save, no new database is made and the Config folder stays. With the file
// back at its path, every reading that waited is stored.
TEST_P(StorageSqliteFileLoss, ReadingsWaitForTheFileAndNothingIsMadeInItsPlace) {
  platform::RecordingPrompt prompt;
  auto queue = std::make_shared<CStorageQueue>(kStorageWaitingRowsLimit);
  auto monitor = std::make_shared<CStorageMonitor>();
  CStorageWriter writer(queue, monitor, [] { return DataBaseManager::Instance()->TryOpenSecondConnection(); });
  writer.Start();
  queue->Push(Rows(0, 5));
  ASSERT_TRUE(WaitFor([&] { return queue->Size() == 0 && Stored() == 5; }));

  const QString path = GetDataPath();
  const QByteArray file = QFile::encodeName(path);
  const QByteArray aside = file + ".aside";
  // Deleted: the test keeps a second name to put the same file back; moved: renamed in the same
  // folder; replaced: another database file (made elsewhere) put at the path.
  if (GetParam() == Loss::kDeleted) {
    ASSERT_EQ(::link(file.constData(), aside.constData()), 0);
    ASSERT_EQ(::unlink(file.constData()), 0);
  } else {
    ASSERT_EQ(::rename(file.constData(), aside.constData()), 0);
  }
  QByteArray other;
  if (GetParam() == Loss::kReplaced) {
    const QByteArray made = file + ".other";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(made.constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "create table other(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    QFile in(QString::fromUtf8(made));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    other = in.readAll();
    in.close();
    ASSERT_EQ(::rename(made.constData(), file.constData()), 0);
  }

  queue->Push(Rows(5, 6));
  const QString moved = SqliteFileMovedText(path);
  // Three failed passes at least, each told.
  ASSERT_TRUE(WaitFor([&] { return Told(moved) >= 3; })) << report.Last().toStdString();
  EXPECT_TRUE(report.Last().startsWith(StorageFailingText(moved, 6, 0))) << report.Last().toStdString();
  EXPECT_EQ(queue->Size(), 6u);
  EXPECT_TRUE(monitor->InOutage());
  EXPECT_EQ(monitor->Rejected(), 0u);
  EXPECT_TRUE(QFileInfo::exists(layout));
  if (GetParam() == Loss::kReplaced) {
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), other);  // never written into
  } else {
    EXPECT_FALSE(QFileInfo::exists(path));  // no database made in its place
  }
  // The program's own connection: reads go on from the file it has, a save is refused with the
  // same text, and a new connection is not made.
  EXPECT_EQ(Stored(), 5);
  EXPECT_FALSE(env.db()->Execute(QStringLiteral("delete from history")));
  EXPECT_EQ(env.db()->GetLastError(), moved);
  std::unique_ptr<CBasicDb> second = env.db()->TryOpenSecondConnection();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->IsOpen());
  EXPECT_EQ(second->GetLastError(), moved);
  second.reset();

  // Put back.
  if (GetParam() == Loss::kReplaced) ASSERT_EQ(::unlink(file.constData()), 0);
  ASSERT_EQ(::rename(aside.constData(), file.constData()), 0);
  ASSERT_TRUE(WaitFor([&] { return queue->Size() == 0 && Stored() == 11; })) << report.Last().toStdString();
  EXPECT_FALSE(monitor->InOutage());
  EXPECT_TRUE(report.Last().startsWith(QStringLiteral("历史数据已恢复保存"))) << report.Last().toStdString();
  EXPECT_TRUE(report.Last().contains(QStringLiteral("6 条等待的数据已保存"))) << report.Last().toStdString();
  EXPECT_TRUE(env.db()->Execute(QStringLiteral("update history set humi_value = humi_value")));
  EXPECT_TRUE(QFileInfo::exists(layout));
  writer.Stop(std::chrono::seconds(5), nullptr);
  EXPECT_TRUE(prompt.Texts().empty());
}

INSTANTIATE_TEST_SUITE_P(Losses, StorageSqliteFileLoss,
                         ::testing::Values(Loss::kDeleted, Loss::kMovedAway, Loss::kReplaced),
                         [](const ::testing::TestParamInfo<Loss>& info) {
                           switch (info.param) {
                             case Loss::kDeleted: return std::string("Deleted");
                             case Loss::kMovedAway: return std::string("MovedAway");
                             case Loss::kReplaced: return std::string("Replaced");
                           }
                           return std::string();
                         });

// A start with no database file makes one (and a new database starts without layouts); a second
// connection with no file at the path makes none and leaves the layouts.
TEST_F(StorageSqliteFile, OnlyTheFirstConnectionMakesADatabase) {
  const QString path = GetDataPath();
  env.db()->Close();
  ASSERT_TRUE(QFile::remove(path));
  QFile::remove(path + QStringLiteral("-wal"));
  QFile::remove(path + QStringLiteral("-shm"));
  CSqliteDb second;
  EXPECT_FALSE(second.OpenExisting(nullptr));
  EXPECT_EQ(second.GetLastError(), SqliteFileMovedText(path));
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_TRUE(QFileInfo::exists(layout));
  CSqliteDb first;
  ASSERT_TRUE(first.Open({})) << first.GetLastError().toStdString();
  EXPECT_TRUE(QFileInfo::exists(path));
  EXPECT_FALSE(QFileInfo::exists(layout));
  EXPECT_TRUE(second.OpenExisting(&first)) << second.GetLastError().toStdString();
}

// A disk that fills up under the writer's commit: SQLite ends the transaction itself, and the
// outage is told by the commit's own error (not by the rollback that finds nothing to end), as a
// database that takes no write now (the writer makes its connection again). Once there is room,
// every reading is stored.
TEST_F(StorageSqliteFile, AFullDiskUnderACommitIsToldAsAFullDisk) {
  platform::RecordingPrompt prompt;
  CStorageQueue queue(kStorageWaitingRowsLimit);
  CStorageMonitor monitor;
  std::unique_ptr<CBasicDb> db = env.db()->TryOpenSecondConnection();
  ASSERT_TRUE(db && db->IsOpen());
  queue.Push(Rows(0, 20));
  korb::SetNowOverride(kT0);
  g_diskFull = true;
  DbFailure outage;
  EXPECT_EQ(CStorageWriter::Drain(queue, monitor, db.get(), kT0, kT0, kNoStop, nullptr, &outage), 0);
  g_diskFull = false;
  // An outage (SQLite ends the transaction itself), never the readings' fault.
  EXPECT_TRUE(outage.Failed());
  EXPECT_FALSE(outage.RowsOwn());
  const QString full = QString::fromUtf8(sqlite3_errstr(SQLITE_FULL));
  EXPECT_EQ(report.Last(), StorageFailingText(full, 20, 0));
  EXPECT_EQ(queue.Size(), 20u);
  db = env.db()->TryOpenSecondConnection();
  ASSERT_TRUE(db && db->IsOpen());
  korb::SetNowOverride(kT0 + 3);
  EXPECT_EQ(CStorageWriter::Drain(queue, monitor, db.get(), kT0 + 3, kT0 + 3, kNoStop), 20);
  EXPECT_EQ(Stored(), 20);
  EXPECT_EQ(report.Last(), StorageRecoveredText(20, 0, 3));
}

}  // namespace
