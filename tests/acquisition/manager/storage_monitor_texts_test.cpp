// What the window says while the storage of readings is in an outage and while the outage ends, on
// SQLite under a clock the test holds: the writer storing the waiting readings in several
// transactions counts them down and brings no box (and one whose write then hangs is told as not
// answering from that write on); the database file's write lock held 90 s by
// another connection is told as that lock, with one steady text and one box; and the engine's own
// wait for such a lock, which ends well before a write could count as not answering.

#include "acquisition/manager/drive_manager.h"
#include "acquisition/manager/storage_monitor.h"
#include "acquisition/manager/storage_queue.h"
#include "acquisition/manager/storage_writer.h"
#include "core/korb/helpers.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/storage/sqlite_db.h"
#include "platform/prompt.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "tests/acquisition/support/recording_report.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using dbtest::Engine;

namespace {

constexpr int64_t kT0 = 1'800'000'000;
const std::atomic<bool> kNoStop{false};

using acqtest::RecordingReport;

// The text of a database file locked by another connection, as SQLite's engine gives it.
QString LockedReason() { return QStringLiteral("%1 (database is locked)").arg(QString::fromUtf8(kSqliteLockedText)); }

// ---------------------------------------------------------------------------------------------
// A recovery: a queue of 25,000 readings waited 58 s without a connection; the writer then stores
// them in three transactions, each lasting 3 s of the clock (the sampler's clock ticks meanwhile,
// from inside the commit).

struct CommitClock {
  CStorageMonitor* monitor = nullptr;
  CStorageQueue* queue = nullptr;
  int seconds = 3;
};

int CommitTakesSeconds(void* arg) {
  auto* clock = static_cast<CommitClock*>(arg);
  for (int i = 0; i < clock->seconds; ++i) {
    const int64_t now = GetNow() + 1;
    korb::SetNowOverride(now);
    clock->monitor->Tick(now, clock->queue->Size());
  }
  return 0;
}

// An SQLite database with the area "库区", the storage's status texts recorded; all put back after.
class StorageSiteOnSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    areas = korb::singleton<CReservoirAreaMgr>::Instance();
    areas->InsertArea(QStringLiteral("库区"));
    areaId = areas->GetAreaId(QStringLiteral("库区"));
    CDriveManager::SetStorageReport(&report);
  }
  void TearDown() override {
    CDriveManager::SetStorageReport(nullptr);
    korb::SetNowOverride(0);
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }
  dbtest::ManagerFixture env{Engine::Sqlite};
  CReservoirAreaMgr* areas = nullptr;
  int areaId = -1;
  RecordingReport report;
};

TEST_F(StorageSiteOnSqlite, ARecoveryCountsTheWaitingReadingsDownAndBringsNoBox) {
  platform::RecordingPrompt prompt;
  CStorageQueue queue(kStorageWaitingRowsLimit);
  CStorageMonitor monitor;
  constexpr int kRows = 25'000;
  std::vector<DStorageRow> rows(kRows);
  for (int i = 0; i < kRows; ++i) {
    DHistoryRow& h = rows[static_cast<size_t>(i)].history;
    h.areaId = areaId;
    h.deviceId = QStringLiteral("0007");
    h.channelNo = 1;
    h.time = FormatTime(kT0 - kRows + i);
    h.value1 = 20;
  }
  queue.Push(std::move(rows));
  // 58 s without a connection, a pass every other second.
  constexpr int64_t kRecoveryStart = kT0 + 58;
  for (int64_t t = kT0; t < kRecoveryStart; ++t) {
    korb::SetNowOverride(t);
    monitor.Tick(t, queue.Size());
    if ((t - kT0) % 2 == 0) CStorageWriter::Drain(queue, monitor, nullptr, t, t, kNoStop);
  }
  ASSERT_TRUE(monitor.InOutage());
  const size_t toldBefore = report.Texts().size();
  const QString noConnection = QString::fromUtf8(kStorageNoConnectionText);
  EXPECT_EQ(report.Texts().back(), StorageFailingText(noConnection, kRows, 0));

  std::unique_ptr<CBasicDb> own = env.db()->OpenSecondConnection();
  auto* sqlite = dynamic_cast<CSqliteDb*>(own.get());
  ASSERT_TRUE(sqlite);
  CommitClock clock{&monitor, &queue, 3};
  sqlite3_commit_hook(sqlite->Handle(), &CommitTakesSeconds, &clock);
  korb::SetNowOverride(kRecoveryStart);
  monitor.Tick(kRecoveryStart, queue.Size());
  EXPECT_EQ(CStorageWriter::Drain(queue, monitor, own.get(), kRecoveryStart, kRecoveryStart, kNoStop), kRows);
  EXPECT_EQ(GetNow(), kRecoveryStart + 9);
  EXPECT_FALSE(monitor.InOutage());
  EXPECT_EQ(dbtest::Count(env.db(), QStringLiteral("select count(*) from history")), kRows);

  // The first transaction is under way while the outage's reason still stands (it crosses the
  // outage's 60th second: the box waits for its outcome); from its commit on, the status bar
  // counts down what still waits, and the recovery line says how long the readings could not be
  // stored, since no box said it.
  const std::vector<QString> all = report.Texts();
  EXPECT_EQ(std::vector<QString>(all.begin() + static_cast<long>(toldBefore), all.end()),
            std::vector<QString>({StorageRecoveringText(15'000), StorageRecoveringText(5'000),
                                  StorageRecoveredText(kRows, 0, 61)}));
  EXPECT_TRUE(prompt.Texts().empty()) << prompt.Texts().front().toStdString();
  sqlite3_commit_hook(sqlite->Handle(), nullptr, nullptr);
  own.reset();
}

// A recovery whose next write then does not come back: the database has stopped answering again,
// counted from that write's start; the outage's box comes at its 60th second, naming that. The
// writer's calls in their order, on the sampler's seconds.
TEST(StorageMonitorTexts, ARecoveryWhoseWriteHangsIsToldAsNotAnsweringFromThatWrite) {
  RecordingReport report;
  CDriveManager::SetStorageReport(&report);
  platform::RecordingPrompt prompt;
  CStorageMonitor monitor;
  const QString noConnection = QString::fromUtf8(kStorageNoConnectionText);
  size_t waiting = 30'000;
  monitor.Tick(0, waiting);
  monitor.PassFailed(0, noConnection, waiting);
  for (int64_t t = 1; t <= 50; ++t) monitor.Tick(t, waiting);
  EXPECT_EQ(report.Texts().back(), StorageFailingText(noConnection, waiting, 0));
  // A transaction stores 10,000 readings in the 51st second, the next one hangs from then on.
  monitor.WriteStarted();
  monitor.Tick(51, waiting);
  monitor.WriteEnded();
  waiting -= 10'000;
  monitor.ChunkStored(waiting);
  monitor.WriteStarted();
  for (int64_t t = 52; t <= 55; ++t) monitor.Tick(t, waiting);
  EXPECT_EQ(report.Texts().back(), StorageRecoveringText(waiting));
  EXPECT_TRUE(prompt.Texts().empty());
  for (int64_t t = 56; t <= 60; ++t) monitor.Tick(t, waiting);
  const std::vector<QString> texts = report.Texts();
  EXPECT_EQ(texts[texts.size() - 5], StorageNotAnsweringText(5, waiting));
  EXPECT_EQ(texts.back(), StorageNotAnsweringText(9, waiting));
  EXPECT_EQ(prompt.Texts(),
            std::vector<QString>({StorageFailureNoticeText(60, QString::fromUtf8(kStorageNoAnswerText), waiting)}));
  // It comes back with its rows stored, and the rest are stored: no second box, the recovery line.
  monitor.WriteEnded();
  monitor.ChunkStored(10'000);
  monitor.PassStored(waiting);
  EXPECT_EQ(report.Texts().back(), StorageRecoveredText(waiting, 0, 60));
  EXPECT_EQ(prompt.Texts().size(), 1u);
  CDriveManager::SetStorageReport(nullptr);
}

// ---------------------------------------------------------------------------------------------
// SQLite's write lock held by another connection for 90 s of the clock. The sampler's seconds and
// the writer's passes interleave as on the system clock: each pass's transaction waits for the lock
// kSqliteBusyTimeoutMs of the held clock (a busy handler in place of the engine's, which waits the
// same time on the system clock), the sampler ticking every second of it, then the writer pauses a
// second.

struct LockWaitOnClock {
  std::function<void()> second;  // the sampler's next second
  int waits = 0;
  int64_t startMs = 0;
};

int WaitOnHeldClock(void* arg, int count) {
  auto* wait = static_cast<LockWaitOnClock*>(arg);
  if (count == 0) {
    wait->startMs = GetNowMs();
    ++wait->waits;
  }
  if (GetNowMs() - wait->startMs >= kSqliteBusyTimeoutMs) return 0;
  wait->second();
  return 1;
}

TEST_F(StorageSiteOnSqlite, AFileLockedNinetySecondsIsToldAsTheLockAndNothingElse) {
  platform::RecordingPrompt prompt;
  CStorageQueue queue(kStorageWaitingRowsLimit);
  CStorageMonitor monitor;
  // Each second the sampler queues three readings and ticks the monitor.
  const auto second = [&] {
    const int64_t t = GetNow() + 1;
    korb::SetNowOverrideMs(t * 1000 + 400);
    std::vector<DStorageRow> rows(3);
    for (int no = 1; no <= 3; ++no) {
      DHistoryRow& h = rows[static_cast<size_t>(no - 1)].history;
      h.areaId = areaId;
      h.deviceId = QStringLiteral("0007");
      h.channelNo = no;
      h.time = FormatTime(t);
      h.value1 = 20;
    }
    queue.Push(std::move(rows));
    monitor.Tick(t, queue.Size());
  };
  std::unique_ptr<CBasicDb> own = env.db()->OpenSecondConnection();
  auto* sqlite = dynamic_cast<CSqliteDb*>(own.get());
  ASSERT_TRUE(sqlite);
  LockWaitOnClock lockWait{second};
  sqlite3_busy_handler(sqlite->Handle(), &WaitOnHeldClock, &lockWait);
  const auto pass = [&] { return CStorageWriter::Drain(queue, monitor, own.get(), GetNow(), GetNow(), kNoStop); };
  korb::SetNowOverrideMs(kT0 * 1000 + 400);
  for (int i = 0; i < 3; ++i) {
    second();
    EXPECT_EQ(pass(), 3);
  }
  std::unique_ptr<CBasicDb> holder = env.db()->OpenSecondConnection();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->Execute(QStringLiteral("begin exclusive"))) << holder->GetLastError().toStdString();
  const int64_t from = GetNow();
  const size_t toldBefore = report.Texts().size();
  while (GetNow() < from + 90) {
    second();
    EXPECT_EQ(pass(), 0);
  }
  const std::vector<QString> all = report.Texts();
  const std::vector<QString> held(all.begin() + static_cast<long>(toldBefore), all.end());
  // One text, the lock's, from the first pass that met it to the end, with the count of the
  // readings that wait, each second's; one box naming the lock.
  const QString reason = LockedReason();
  ASSERT_FALSE(held.empty());
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_TRUE(held[i].startsWith(StorageFailingText(reason, 0, 0).section(QLatin1Char(';'), 0, 0) + QLatin1Char(';')))
        << i << ": " << held[i].toStdString();
  }
  EXPECT_EQ(held.back(), StorageFailingText(reason, queue.Size(), 0));
  EXPECT_GE(held.size(), 80u);  // refreshed every second
  EXPECT_GE(lockWait.waits, 90 / 3);
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_TRUE(prompt.Texts()[0].startsWith(QStringLiteral("已有 6"))) << prompt.Texts()[0].toStdString();
  EXPECT_TRUE(prompt.Texts()[0].contains(reason)) << prompt.Texts()[0].toStdString();
  // The lock is let go: the next pass stores every reading that waited.
  ASSERT_TRUE(holder->Execute(QStringLiteral("commit")));
  second();
  const int waited = int(3 * (GetNow() - from));
  EXPECT_EQ(pass(), waited);
  EXPECT_EQ(report.Texts().back(), StorageRecoveredText(size_t(waited), 0, 90));
  EXPECT_EQ(dbtest::Count(env.db(), QStringLiteral("select count(*) from history")), int(3 * (GetNow() - kT0)));
  EXPECT_EQ(prompt.Texts().size(), 1u);
  sqlite3_busy_handler(sqlite->Handle(), nullptr, nullptr);
  own.reset();
  holder.reset();
}

// The engine's own wait for a lock another connection holds: a write that meets it fails after
// kSqliteBusyTimeoutMs, well within the writer's stall threshold, naming the lock; a lock let go
// within the time-out is waited for.
TEST(SqliteLockWait, AWriteWaitsTheBusyTimeOutThenNamesTheLock) {
  dbtest::ManagerFixture env{Engine::Sqlite};
  ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
  std::unique_ptr<CBasicDb> holder = env.db()->OpenSecondConnection();
  std::unique_ptr<CBasicDb> writer = env.db()->OpenSecondConnection();
  ASSERT_TRUE(holder && writer);
  ASSERT_TRUE(holder->Execute(QStringLiteral("begin exclusive"))) << holder->GetLastError().toStdString();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(writer->BeginTransaction());
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(waited.count(), kSqliteBusyTimeoutMs - 10);
  EXPECT_LT(waited.count(), kStorageStallSeconds * 1000 / 2);
  EXPECT_EQ(writer->GetLastError(), LockedReason());
  EXPECT_EQ(writer->LastFailure().kind, DbFailureKind::kBusy);
  // The same from the main connection, which the window uses.
  EXPECT_FALSE(env.db()->Execute(QStringLiteral("delete from history")));
  EXPECT_EQ(env.db()->GetLastError(), LockedReason());
  // Let go half-way through the wait: the write goes through.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSqliteBusyTimeoutMs / 2));
    holder->Execute(QStringLiteral("commit"));
  });
  EXPECT_TRUE(writer->BeginTransaction()) << writer->GetLastError().toStdString();
  release.join();
  EXPECT_TRUE(writer->RollbackTransaction());
  // Another failure is no lock.
  EXPECT_FALSE(writer->Execute(QStringLiteral("insert into no_such_table values(1)")));
  EXPECT_EQ(writer->LastFailure().kind, DbFailureKind::kOther);
  EXPECT_FALSE(writer->GetLastError().contains(QString::fromUtf8(kSqliteLockedText)));
}

}  // namespace
