// Sampling and writing apart, on SQLite and on the MariaDB test server, under a clock the test
// holds and a driver whose value is a known function of the clock: a database held for 30 s, a
// clock set back 600 s and 30 s, a trigger that refuses one channel's rows, and a close while the
// writer is inside a connect that lasts 5 s. The writer's drains on their own: a reading refused
// by its history or its alarm row, the deadlock's victim and a lock wait that times out.

#include "acquisition/manager/drive_manager.h"
#include "acquisition/manager/storage_monitor.h"
#include "acquisition/manager/storage_queue.h"
#include "acquisition/manager/storage_writer.h"
#include "core/korb/helpers.h"
#include "core/model/channel_models.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/mysql_db.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/storage/sqlite_db.h"
#include "platform/codepage.h"
#include "platform/number_format.h"
#include "platform/prompt.h"
#include "tests/core/storage/area_mgr_db_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using dbtest::Engine;
using platform::Rect;

namespace {

constexpr int64_t kT0 = 1'800'000'000;

// The value of channel `no` at second `t`: the driver serves it while the clock reads t.
float ValueAt(int64_t t, int no) { return static_cast<float>((t - kT0) % 5000) + 0.1f * static_cast<float>(no); }

class ClockDrive : public CDrive {
 public:
  explicit ClockDrive(int type) : m_type(type) {}
  int GetTypeCode() const override { return m_type; }
  bool GetValue(const QString&, int16_t no, DValuePair& v) override {
    v.value1 = ValueAt(GetNow(), no);
    v.value2 = 50;
    return true;
  }
  bool StartSerial(int, int, int) override { return true; }
  void StopSerial() override {}
  bool StartNetwork(const QString&, int, int) override { return true; }
  void StopNetwork() override {}
  int AddDevice(const DDeviceInfo& info) override {
    std::lock_guard lock(m_mutex);
    m_ids.insert(info.deviceId);
    return 1;
  }
  void RemoveDevice(const QString&, const QString& id) override {
    std::lock_guard lock(m_mutex);
    m_ids.erase(id);
  }
  int GetDeviceCount() override {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_ids.size());
  }

 private:
  int m_type;
  std::mutex m_mutex;
  std::set<QString> m_ids;
};

// The seconds the sampler handed to the daily backup file, and a count of its samples.
class SampleLog : public IBackupWriter {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<QString> seconds;
    int samples = 0;
    QString folder;
  };
  explicit SampleLog(Shared& shared) : m_shared(shared) {}
  bool IsEnabled() override { return true; }
  void AppendRecord(const QString&, const QString&, const QString&, const QString& time, float, float) override {
    std::lock_guard lock(m_shared.mutex);
    m_shared.seconds.insert(time);
  }
  void Flush() override {
    {
      std::lock_guard lock(m_shared.mutex);
      ++m_shared.samples;
    }
    m_shared.changed.notify_all();
  }
  void Close() override {}
  QString GetFolder() override { return m_shared.folder; }

 private:
  Shared& m_shared;
};

class RecordingReport : public IStorageReport {
 public:
  void ShowStorageStatus(const QString& text) override {
    std::lock_guard lock(mutex);
    texts.push_back(text);
  }
  std::vector<QString> Texts() {
    std::lock_guard lock(mutex);
    return texts;
  }
  std::mutex mutex;
  std::vector<QString> texts;
};

// A window of the held clock in which the database holds every statement: each is answered when
// the window ends, or fails as the MySQL engine tells a read time-out once kHoldSeconds of the
// clock have gone by.
struct StallWindow {
  static constexpr int64_t kHoldSeconds = 40;
  std::atomic<int64_t> from{0}, to{0};
  std::atomic<int> holding{0};  // statements held now
  bool Active(int64_t now) const { return from <= now && now < to; }
};

// The writer's connection, through which StallWindow holds the statements.
class StallingDb : public CBasicDb {
 public:
  StallingDb(std::unique_ptr<CBasicDb> inner, std::shared_ptr<StallWindow> stall)
      : m_inner(std::move(inner)), m_stall(std::move(stall)) {}
  bool Open(const std::string& connection) override { return m_inner->Open(connection); }
  void Close() override { m_inner->Close(); }
  bool IsOpen() override { return m_inner->IsOpen(); }
  QString GetLastError() override { return m_timedOut ? QString::fromUtf8(kMySqlNoAnswerError).arg(StallWindow::kHoldSeconds) : m_inner->GetLastError(); }
  bool LastErrorIsDuplicateKey() override { return !m_timedOut && m_inner->LastErrorIsDuplicateKey(); }
  bool Query(const QString& sql, CDbCursor*& cursor, const DbParams& params) override {
    return Answered() && m_inner->Query(sql, cursor, params);
  }
  int GetFieldCount(CDbCursor* cursor) override { return m_inner->GetFieldCount(cursor); }
  bool Next(CDbCursor* cursor) override { return m_inner->Next(cursor); }
  void CloseQuery(CDbCursor*& cursor) override { m_inner->CloseQuery(cursor); }
  QString GetString(CDbCursor* cursor, int column) override { return m_inner->GetString(cursor, column); }
  int GetInt(CDbCursor* cursor, int column) override { return m_inner->GetInt(cursor, column); }
  double GetDouble(CDbCursor* cursor, int column) override { return m_inner->GetDouble(cursor, column); }
  bool QueryRows(const QString& sql, std::vector<QStringList>& rows, int columnCount, const DbParams& params) override {
    return Answered() && m_inner->QueryRows(sql, rows, columnCount, params);
  }
  bool Execute(const QString& sql, const DbParams& params) override { return Answered() && m_inner->Execute(sql, params); }
  void Flush() override { m_inner->Flush(); }
  bool NeedsSequences() override { return m_inner->NeedsSequences(); }
  int RowsPerInsert() override { return m_inner->RowsPerInsert(); }
  bool BeginTransaction() override { return Answered() && m_inner->BeginTransaction(); }
  bool CommitTransaction() override { return Answered() && m_inner->CommitTransaction(); }
  bool RollbackTransaction() override { return Answered() && m_inner->RollbackTransaction(); }
  void Interrupt() override {
    m_interrupted = true;
    m_inner->Interrupt();
  }
  bool QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params) override {
    return m_inner->QueryReadOnly(sql, cursor, params);
  }

 private:
  // False when the statement was held until it timed out.
  bool Answered() {
    m_timedOut = false;
    const int64_t sent = GetNow();
    if (!m_stall->Active(sent)) return true;
    ++m_stall->holding;
    for (;;) {
      const int64_t now = GetNow();
      if (!m_stall->Active(now) || m_interrupted) break;
      if (now - sent >= StallWindow::kHoldSeconds) {
        m_timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    --m_stall->holding;
    return !m_timedOut && !m_interrupted;
  }

  std::unique_ptr<CBasicDb> m_inner;
  std::shared_ptr<StallWindow> m_stall;
  bool m_timedOut = false;
  std::atomic<bool> m_interrupted{false};
};

template <typename F>
bool WaitFor(F&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class StorageSamplingTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() != Engine::Sqlite) ORV_REQUIRE_MYSQL();
    RegisterModelClasses();
    CDeviceFoctory::SetDriveCreator([](int type) { return new ClockDrive(type); });
    CDriveManager::SetBackupFactory([this] { return std::make_unique<SampleLog>(log); });
    CDriveManager::SetStorageReport(&report);
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    log.folder = backupDir.path();
    areas()->InsertArea(QStringLiteral("库区"));
    areaId = areas()->GetAreaId(QStringLiteral("库区"));
    korb::SetNowOverrideMs(kT0 * 1000 + 400);
    CDriveManager::SetStoragePeriod(std::chrono::milliseconds(5));
  }
  void TearDown() override {
    manager.reset();
    CDeviceFoctory::SetDriveCreator(nullptr);
    CDriveManager::SetBackupFactory(nullptr);
    CDriveManager::SetStorageReport(nullptr);
    CDriveManager::SetStorageConnectionFactory(nullptr);
    CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
    korb::SetNowOverride(0);
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }
  CReservoirAreaMgr* areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }
  CDevice* AddDevice(int type, const QString& serial, int port) {
    auto* d = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(QStringLiteral("D") + serial, Rect(), type,
                                                                      serial, QString(), nullptr);
    d->SetSerialPort(port);
    d->SetAreaId(areaId);
    std::vector<CChannel*> channels;
    d->GetChannels(channels);
    for (CChannel* c : channels) {
      c->SetAreaId(areaId);
      c->ResetForAcquisition(1);
      c->SetOfflineTimeout(std::numeric_limits<int>::max());
      c->SetValues(1, 20, 50);
    }
    list.AddDevice(d);
    return d;
  }
  // Three channels saved each every second, and a device of three saved as a whole every second.
  void AddDevices() {
    perChannel = AddDevice(DEVICE_TYPE_QX530TH, QStringLiteral("7"), 3);
    perChannel->SetUnifySave(0);
    for (int no : {1, 2, 3}) perChannel->FindChannel(no)->SetSaveInterval(1);
    unified = AddDevice(DEVICE_TYPE_QX530TH, QStringLiteral("8"), 4);
    unified->SetUnifySave(1);
    unified->SetSaveInterval(1);
  }
  int Samples() {
    std::lock_guard lock(log.mutex);
    return log.samples;
  }
  // Moves the held clock on to 400 ms into second `t` and waits for the sampler's sample of it.
  void StepTo(int64_t t) {
    const int before = Samples();
    korb::SetNowOverrideMs(t * 1000 + 400);
    std::unique_lock lock(log.mutex);
    ASSERT_TRUE(log.changed.wait_for(lock, std::chrono::seconds(20), [&] { return log.samples > before; }))
        << "no sample at " << FormatTime(t).toStdString();
  }
  // Every stored row of the channel: second -> value 1.
  std::multimap<int64_t, double> Stored(CDevice* device, int no) {
    std::vector<QStringList> rows;
    const QString sql = QStringLiteral("select time, temp_value from history where device_id = ? and channel_id = ?");
    CDbCursor* cursor = nullptr;
    std::multimap<int64_t, double> out;
    CBasicDb* db = env.db();
    if (!db->Query(sql, cursor, {device->FindChannel(no)->GetDeviceId(), no})) {
      ADD_FAILURE() << db->GetLastError().toStdString();
      return out;
    }
    while (db->Next(cursor)) {
      out.emplace(QDateTime::fromString(db->GetString(cursor, 0), QStringLiteral("yyyy-MM-dd HH:mm:ss")).toSecsSinceEpoch(),
                  db->GetDouble(cursor, 1));
    }
    db->CloseQuery(cursor);
    return out;
  }
  // Each second from `first` to `last` has exactly one row of every channel, holding the value of
  // its own second.
  void ExpectEverySecondTrue(int64_t first, int64_t last) {
    for (CDevice* d : {perChannel, unified}) {
      for (int no : {1, 2, 3}) {
        const std::multimap<int64_t, double> rows = Stored(d, no);
        for (int64_t t = first; t <= last; ++t) {
          ASSERT_EQ(rows.count(t), 1u) << d->GetName().toStdString() << "/" << no << " at " << t - kT0;
          EXPECT_NEAR(rows.find(t)->second, ValueAt(t, no), 0.051) << d->GetName().toStdString() << "/" << no
                                                                      << " at " << t - kT0;
        }
      }
    }
  }
  bool Drained() {
    return WaitFor([&] { return manager->WaitingReadings() == 0; });
  }
  // Drained with second `t` stored (its rows reach the queue a moment after the backup file).
  bool StoredThrough(int64_t t) {
    return WaitFor([&] { return Stored(unified, 1).count(t) == 1 && manager->WaitingReadings() == 0; });
  }
  // The writer's connections from now on hold each statement while `stall` says so.
  std::shared_ptr<StallWindow> StallStorage() {
    auto stall = std::make_shared<StallWindow>();
    CDriveManager::SetStorageConnectionFactory([this, stall]() -> std::unique_ptr<CBasicDb> {
      std::unique_ptr<CBasicDb> inner = env.db()->OpenSecondConnection();
      if (!inner) return nullptr;
      return std::make_unique<StallingDb>(std::move(inner), stall);
    });
    return stall;
  }

  SampleLog::Shared log;
  QTemporaryDir backupDir;
  RecordingReport report;
  dbtest::ManagerFixture env{GetParam()};
  int areaId = -1;
  CDeviceList list;
  CDevice* perChannel = nullptr;
  CDevice* unified = nullptr;
  std::unique_ptr<CDriveManager> manager = std::make_unique<CDriveManager>();
  QObject view;
};

// Another connection holds the history table (SQLite: an exclusive transaction; MariaDB: a table
// lock) for 70 s of the clock while the values change every second: the sampler goes on, one box
// tells the outage when it reaches a minute, and once the table is free every second of the hold
// has exactly one row with the value of its own second.
TEST_P(StorageSamplingTest, ADatabaseHeldSeventySecondsLosesAndCopiesNothing) {
  platform::RecordingPrompt prompt;
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  for (int64_t t = kT0 + 1; t <= kT0 + 3; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(Drained());
  std::unique_ptr<CBasicDb> holder = env.db()->OpenSecondConnection();
  ASSERT_TRUE(holder);
  const char* hold = GetParam() == Engine::Sqlite ? "begin exclusive" : "lock tables history write";
  ASSERT_TRUE(holder->Execute(QString::fromUtf8(hold))) << holder->GetLastError().toStdString();
  const auto heldSince = std::chrono::steady_clock::now();
  for (int64_t t = kT0 + 4; t <= kT0 + 73; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  const double heldFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - heldSince).count();
  EXPECT_GT(manager->WaitingReadings(), 0u);  // the writer could not store them meanwhile
  ASSERT_TRUE(holder->Execute(QString::fromUtf8(GetParam() == Engine::Sqlite ? "commit" : "unlock tables")));
  for (int64_t t = kT0 + 74; t <= kT0 + 76; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(Drained());
  manager->Shutdown();
  ExpectEverySecondTrue(kT0 + 1, kT0 + 76);
  EXPECT_EQ(log.seconds.size(), 76u);
  // The sampler took its 70 s in far less real time than the writer waited for the database.
  std::printf("hold of 70 clock seconds took %.2f s real time\n", heldFor);
  // The outage's box, once, when it reached a minute (the writer's statement had not come back).
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_TRUE(prompt.Texts()[0].startsWith(StorageFailureNoticeText(60, QString(), 0).left(8)))
      << prompt.Texts()[0].toStdString();
}

// A database that holds each statement 40 s, for 150 s of the clock: the status bar says it does
// not answer from 5 s into the stall on, refreshed every second with the readings that wait; one
// box comes when the stall reaches 60 s, saying 60, though no statement has come back since its
// start but the one that timed out; none comes after the recovery, and every second is stored.
TEST_P(StorageSamplingTest, AStallIsToldWhileItLastsWithOneBoxAtSixtySeconds) {
  platform::RecordingPrompt prompt;
  const std::shared_ptr<StallWindow> stall = StallStorage();
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  for (int64_t t = kT0 + 1; t <= kT0 + 3; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(StoredThrough(kT0 + 3));
  constexpr int64_t kFrom = kT0 + 4, kSeconds = 150;
  constexpr size_t kRowsPerSecond = 6;
  stall->from = kFrom;
  stall->to = kFrom + kSeconds;
  const auto texts = [&](const QString& prefix) {
    std::vector<QString> out;
    for (const QString& text : report.Texts()) {
      if (text.startsWith(prefix)) out.push_back(text);
    }
    return out;
  };
  const QString notAnswering = StorageNotAnsweringText(0, 0).left(3);
  const QString timedOut = QString::fromUtf8(kMySqlNoAnswerError).arg(StallWindow::kHoldSeconds);
  const QString failingPrefix = StorageFailingText(timedOut, 0, 0).left(10);
  int toldSeconds = 0, toldTimeOuts = 0;
  for (int64_t t = kFrom; t < kFrom + kSeconds; ++t) {
    ASSERT_NO_FATAL_FAILURE(StepTo(t));
    // The clock goes on once the writer is inside a statement the database holds (after a time-out
    // the writer pauses a moment before it writes again).
    ASSERT_TRUE(WaitFor([&] { return stall->holding > 0; })) << "no statement held at " << t - kFrom;
    const int64_t n = t - kFrom;
    const size_t waiting = size_t(n + 1) * kRowsPerSecond;
    if (n >= 5) {
      // From 5 s into the stall on, every second: how long, and how many readings wait; or, just
      // after a statement timed out, that it did.
      QString last;
      ASSERT_TRUE(WaitFor([&] {
        const std::vector<QString> all = report.Texts();
        last = all.empty() ? QString() : all.back();
        return last == StorageNotAnsweringText(n, waiting) || (last.startsWith(failingPrefix) && last.contains(timedOut));
      })) << n << ": " << last.toStdString();
      (last.startsWith(failingPrefix) ? toldTimeOuts : toldSeconds)++;
      if (n == 5) EXPECT_EQ(texts(notAnswering).front(), StorageNotAnsweringText(5, waiting));
    }
    if (n == 59) EXPECT_TRUE(prompt.Texts().empty());
    if (n == 60) {
      ASSERT_TRUE(WaitFor([&] { return prompt.Texts().size() == 1; }));
      EXPECT_EQ(prompt.Texts()[0],
                StorageFailureNoticeText(60, QString::fromUtf8(kStorageNoAnswerText), waiting));
    }
  }
  // The statements timed out after 40 s three times: each is told as a time-out (not as a lost
  // connection) until the next write has been under way a second.
  EXPECT_LE(toldTimeOuts, 3 * 2);
  EXPECT_GE(toldSeconds, int(kSeconds) - 5 - 3 * 2);
  const std::vector<QString> failing = texts(failingPrefix);
  ASSERT_FALSE(failing.empty());
  EXPECT_TRUE(failing.front().contains(timedOut)) << failing.front().toStdString();
  // The stall ends: the held statement is answered and everything that waited is stored.
  const int64_t last = kFrom + kSeconds + 3;
  for (int64_t t = kFrom + kSeconds; t <= last; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(Drained());
  manager->Shutdown();
  ExpectEverySecondTrue(kT0 + 1, last);
  EXPECT_EQ(prompt.Texts().size(), 1u);  // nothing after the recovery
  ASSERT_FALSE(texts(StorageRecoveredText(0, 0).left(8)).empty());
  EXPECT_EQ(texts(StorageRecoveredText(0, 0).left(8)).back().indexOf(QStringLiteral("秒")), -1);  // its box came
}

// A stall that ends before a minute: no box then or after; the status bar tells the stall and the
// recovery.
TEST_P(StorageSamplingTest, AStallShorterThanAMinuteGetsNoBox) {
  platform::RecordingPrompt prompt;
  const std::shared_ptr<StallWindow> stall = StallStorage();
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  for (int64_t t = kT0 + 1; t <= kT0 + 3; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(StoredThrough(kT0 + 3));
  stall->from = kT0 + 4;
  stall->to = kT0 + 4 + 58;
  for (int64_t t = kT0 + 4; t < kT0 + 62; ++t) {
    ASSERT_NO_FATAL_FAILURE(StepTo(t));
    ASSERT_TRUE(WaitFor([&] { return stall->holding > 0; })) << "no statement held at " << t - kT0;
  }
  // The held statement is answered in the stall's 58th second: the recovery is told.
  ASSERT_NO_FATAL_FAILURE(StepTo(kT0 + 62));
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<QString> all = report.Texts();
    return !all.empty() && all.back().startsWith(StorageRecoveredText(0, 0).left(8));
  }));
  for (int64_t t = kT0 + 63; t <= kT0 + 125; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(Drained());
  manager->Shutdown();
  ExpectEverySecondTrue(kT0 + 1, kT0 + 125);
  EXPECT_TRUE(prompt.Texts().empty());
  const std::vector<QString> told = report.Texts();
  // The stall was told from its 5th second to its end, every second but just after the time-out.
  std::set<QString> seconds;
  for (const QString& text : told) {
    if (text.startsWith(StorageNotAnsweringText(0, 0).left(3))) seconds.insert(text);
  }
  EXPECT_NE(seconds.count(StorageNotAnsweringText(5, 6 * 6)), 0u);
  EXPECT_GE(seconds.size(), size_t(58 - 5 - 2));
}

// The interface thread is held 9 s (the channels keep the readings it handled last) while channel
// 1 passes its upper limit and channel 2 comes back above its lower limit: every stored second
// beyond a limit has its alarm row, with the values of its history row, and no second within the
// limits has one.
TEST_P(StorageSamplingTest, EverySecondsAlarmRowComesFromItsOwnReading) {
  AddDevices();
  const struct {
    int no;
    float upper, lower;
    const char* text;
  } limits[] = {{1, 10, -100, "温度超过上限"}, {2, 1000, 10, "温度低于下限"}, {3, 1000, -100, ""}};
  for (const auto& l : limits) {
    CChannel* c = perChannel->FindChannel(l.no);
    c->SetTempUpperLimit(l.upper);
    c->SetTempUpperUpperLimit(2000);
    c->SetTempLowerLimit(l.lower);
    c->SetTempLowerLowerLimit(-200);
    c->SetHumiUpperLimit(90);
    c->SetHumiUpperUpperLimit(95);
    c->SetHumiLowerLimit(10);
    c->SetHumiLowerLowerLimit(5);
  }
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  constexpr int64_t kHeldFrom = kT0 + 6, kHeldTo = kT0 + 14, kLast = kT0 + 20;
  for (int64_t t = kT0 + 1; t <= kLast; ++t) {
    // What the interface thread would do with the reading it is sent, unless it is held.
    if (t < kHeldFrom || t > kHeldTo) {
      for (const auto& l : limits) {
        CChannel* c = perChannel->FindChannel(l.no);
        c->SetValues(t, ValueAt(t, l.no), 50);
        c->UpdateAlarmFlag();
      }
    }
    ASSERT_NO_FATAL_FAILURE(StepTo(t));
  }
  ASSERT_TRUE(Drained());
  manager->Shutdown();
  for (const auto& l : limits) {
    std::vector<QStringList> rows;
    ASSERT_TRUE(env.db()->QueryRows(
        QStringLiteral("select time, trigger_temp_value, trigger_humi_value, remark from warn where device_id = ? and "
                       "channel_id = ?"),
        rows, 4, {perChannel->GetDeviceId(), l.no}));
    std::map<QString, QStringList> warns;
    for (qsizetype i = 0; i < rows[0].size(); ++i) {
      EXPECT_EQ(warns.count(rows[0][i]), 0u) << l.no << " twice at " << rows[0][i].toStdString();
      warns[rows[0][i]] = {rows[1][i], rows[2][i], rows[3][i]};
    }
    const std::multimap<int64_t, double> stored = Stored(perChannel, l.no);
    for (int64_t t = kT0 + 1; t <= kLast; ++t) {
      ASSERT_EQ(stored.count(t), 1u) << l.no << " at " << t - kT0;
      const float value = ValueAt(t, l.no);
      const bool beyond = value >= l.upper || value <= l.lower;
      const auto warn = warns.find(FormatTime(t));
      ASSERT_EQ(warn != warns.end(), beyond) << "channel " << l.no << " at " << t - kT0 << ", value " << value;
      if (!beyond) continue;
      EXPECT_NEAR(warn->second[0].toDouble(), stored.find(t)->second, 0.051) << l.no << " at " << t - kT0;
      EXPECT_NEAR(warn->second[1].toDouble(), 50, 0.051);
      EXPECT_EQ(warn->second[2], QString::fromUtf8(l.text));
    }
    EXPECT_EQ(warns.size(), size_t(std::count_if(stored.begin(), stored.end(), [&](const auto& row) {
                return ValueAt(row.first, l.no) >= l.upper || ValueAt(row.first, l.no) <= l.lower;
              })));
  }
}

// The clock is set back 600 s (a fast clock corrected): the channels and the device whose last
// save time now lies ahead are stored at every second from the new time on, and the set-back is
// told once in the status bar.
TEST_P(StorageSamplingTest, AClockSetBackGoesOnStoringEverySecond) {
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  for (int64_t t = kT0 + 1; t <= kT0 + 5; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  const int64_t back = kT0 + 5 - 600;
  for (int64_t t = back; t <= back + 20; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(Drained());
  manager->Shutdown();
  ExpectEverySecondTrue(kT0 + 1, kT0 + 5);
  ExpectEverySecondTrue(back + 1, back + 20);
  const std::vector<QString> texts = report.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), StorageClockSetBackText(600)), 1);
}

// A trigger refuses every row of one channel for 30 s, its message naming the row's time on
// MariaDB: the other channels are stored every second, and once the area is stopped every refused
// reading is in the rejected-readings file beside the daily backup files, with the database's
// reason, none waiting. One box tells the refusals, whatever their texts; the close counts the
// readings set aside.
TEST_P(StorageSamplingTest, OneChannelsRefusedRowsAreSetAsideAndTheRestStored) {
  platform::RecordingPrompt prompt;
  AddDevices();
  const QString refusedId = perChannel->FindChannel(2)->GetDeviceId();
  const char* trigger = GetParam() == Engine::Sqlite
                            ? "create trigger history_fault before insert on history "
                              "when new.channel_id = 2 and new.device_id = '%1' "
                              "begin select raise(abort, 'channel 2 refused'); end"
                            : "create trigger history_fault before insert on history for each row "
                              "begin declare message varchar(64); "
                              "if new.channel_id = 2 and new.device_id = '%1' then "
                              "set message = concat('channel 2 refused at ', new.time); "
                              "signal sqlstate '45000' set message_text = message; end if; end";
  ASSERT_TRUE(env.db()->Execute(QString::fromUtf8(trigger).arg(refusedId))) << env.db()->GetLastError().toStdString();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  constexpr int64_t kLast = kT0 + 30;
  for (int64_t t = kT0 + 1; t <= kLast; ++t) {
    ASSERT_NO_FATAL_FAILURE(StepTo(t));
    // Each second is written before the next: every write is one more refusal of the rows of
    // channel 2 that wait.
    ASSERT_TRUE(WaitFor([&] {
      return Stored(unified, 1).count(t) == 1 && manager->WaitingReadings() < size_t(kStorageRejectAfterWrites);
    }));
  }
  EXPECT_EQ(prompt.Texts().size(), 1u);  // one box for the refusals of 30 s
  manager->StopArea(QStringLiteral("库区"));
  // No newer rows come: the refused readings are written again until each is set aside.
  ASSERT_TRUE(WaitFor([&] { return manager->WaitingReadings() == 0; }, std::chrono::seconds(10)));
  manager->Shutdown();
  for (CDevice* d : {perChannel, unified}) {
    for (int no : {1, 2, 3}) {
      if (d == perChannel && no == 2) continue;
      const auto rows = Stored(d, no);
      for (int64_t t = kT0 + 1; t <= kLast; ++t) {
        ASSERT_EQ(rows.count(t), 1u) << no << " at " << t - kT0;
        EXPECT_NEAR(rows.find(t)->second, ValueAt(t, no), 0.051);
      }
    }
  }
  EXPECT_TRUE(Stored(perChannel, 2).empty());
  // Every refused reading is in the file, in order, with its reason.
  const QString path = QDir(backupDir.path()).filePath(QString::fromUtf8(kRejectedReadingsFileName));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  const QStringList lines = platform::codepage::ToUnicode(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 1 + int(kLast - kT0));
  EXPECT_EQ(lines[0], QStringLiteral("库区,设备,通道,时间,温度,湿度,原因"));
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const int64_t t = kT0 + i;
    const QStringList cells = lines[i].split(QLatin1Char(','));
    ASSERT_EQ(cells.size(), 7) << lines[i].toStdString();
    EXPECT_EQ(cells[0], QStringLiteral("库区"));
    EXPECT_EQ(cells[1], perChannel->GetName());
    EXPECT_EQ(cells[2], perChannel->FindChannel(2)->GetName());
    EXPECT_EQ(cells[3], FormatTime(t));
    EXPECT_EQ(cells[4], platform::QFormat("%.1f", ValueAt(t, 2)));
    EXPECT_TRUE(cells[6].contains(QStringLiteral("channel 2 refused"))) << cells[6].toStdString();
    if (GetParam() != Engine::Sqlite) {
      EXPECT_TRUE(cells[6].contains(FormatTime(t))) << cells[6].toStdString();
    }
  }
  std::vector<QString> boxes = prompt.Texts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[0].contains(QStringLiteral("channel 2 refused"))) << boxes[0].toStdString();
  EXPECT_TRUE(boxes[0].contains(QDir::toNativeSeparators(path))) << boxes[0].toStdString();
  // The one box's count follows the readings set aside while the refusals last.
  const std::vector<QString> revisions = prompt.Revisions();
  ASSERT_FALSE(revisions.empty());
  EXPECT_TRUE(revisions.back().contains(QStringLiteral("(%1 条)").arg(kLast - kT0))) << revisions.back().toStdString();
  EXPECT_TRUE(revisions.back().contains(QStringLiteral("channel 2 refused"))) << revisions.back().toStdString();
  // Nothing waits: the close says only where the refused readings went.
  EXPECT_EQ(boxes[1], StorageSetAsideAtShutdownText(size_t(kLast - kT0), path));
  const std::vector<QString> texts = report.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& text) {
    return text.startsWith(QStringLiteral("%1 条历史数据被数据库拒绝").arg(kLast - kT0));
  }));
}

// The clock is set back 30 s onto seconds stored already: the table keeps the earlier readings of
// those seconds, the repeated ones go to the rejected-readings file with the clock's reason (none
// counted as stored), and the set-back's status line says how many.
TEST_P(StorageSamplingTest, ReadingsOfRepeatedSecondsAreSetAsideAndCounted) {
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  constexpr int64_t kTop = kT0 + 35;
  for (int64_t t = kT0 + 1; t <= kTop; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(Drained());
  const int64_t back = kTop - 30;
  for (int64_t t = back; t <= kTop + 5; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(Drained());
  manager->Shutdown();
  ExpectEverySecondTrue(kT0 + 1, kTop + 5);
  const QString path = QDir(backupDir.path()).filePath(QString::fromUtf8(kRejectedReadingsFileName));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  QStringList lines = platform::codepage::ToUnicode(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  lines.removeFirst();
  std::set<QString> seconds;
  for (const QString& line : lines) {
    const QStringList cells = line.split(QLatin1Char(','));
    ASSERT_EQ(cells.size(), 7) << line.toStdString();
    EXPECT_EQ(cells[6], QString::fromUtf8(kStorageRepeatedSecondText));
    const int64_t t = QDateTime::fromString(cells[3], QStringLiteral("yyyy-MM-dd HH:mm:ss")).toSecsSinceEpoch();
    EXPECT_GT(t, back - 1);
    EXPECT_LE(t, kTop);
    seconds.insert(cells[3]);
  }
  // Each repeated second (the one set back to and the 30 after it, up to the latest sampled before)
  // of every channel once.
  EXPECT_EQ(seconds.size(), size_t(kTop - back + 1));
  EXPECT_EQ(lines.size(), qsizetype(seconds.size() * 6));
  std::printf("clock set back 30 s: %zu repeated seconds, %lld readings set aside\n", seconds.size(),
              static_cast<long long>(lines.size()));
  const std::vector<QString> texts = report.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), StorageRepeatedSecondsText(30, size_t(lines.size()), path)), texts.end());
}

// The program closes while the writer is inside a connect that fails after 5 s: the close waits for
// it, says so on screen, and its box counts every reading that waits. Run under the sanitizers: the
// writer touches nothing the close destroys.
TEST_P(StorageSamplingTest, ACloseDuringAFiveSecondConnectCountsEveryWaitingReading) {
  platform::RecordingPrompt prompt;
  std::atomic<bool> connecting{false};
  std::atomic<int> connects{0};
  CDriveManager::SetStorageConnectionFactory([&connecting, &connects]() -> std::unique_ptr<CBasicDb> {
    ++connects;
    connecting = true;
    std::this_thread::sleep_for(std::chrono::seconds(5));  // a server that never answers the connect
    connecting = false;
    return nullptr;
  });
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  for (int64_t t = kT0 + 1; t <= kT0 + 4; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(WaitFor([&] { return connecting.load(); }));
  const auto start = std::chrono::steady_clock::now();
  manager->Shutdown();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(connecting.load());  // the close waited the connect out
  EXPECT_LT(took, 10);
  EXPECT_EQ(prompt.Texts(), std::vector<QString>({StorageWaitingAtShutdownText(4 * 6)}));
  const std::vector<QString> texts = report.Texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
    return t.startsWith(StorageWaitingForConnectText(0).left(8));
  }));
  EXPECT_EQ(connects.load(), 1);
  manager.reset();
}

// A queue of 25,000 readings (a recovery after a long outage) is written in transactions of at most
// kStorageChunkRows rows: three commits, every row stored once.
TEST(StorageWriter, ALongQueueIsWrittenInBoundedTransactions) {
  dbtest::ManagerFixture env{Engine::Sqlite};
  ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  areas->InsertArea(QStringLiteral("库区"));
  const int areaId = areas->GetAreaId(QStringLiteral("库区"));
  std::unique_ptr<CBasicDb> own = env.db()->OpenSecondConnection();
  auto* sqlite = dynamic_cast<CSqliteDb*>(own.get());
  ASSERT_TRUE(sqlite);
  int commits = 0;
  sqlite3_commit_hook(
      sqlite->Handle(),
      [](void* count) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &commits);
  CStorageQueue queue(kStorageWaitingRowsLimit);
  constexpr int kRows = 25'000;
  std::vector<DStorageRow> rows(kRows);
  for (int i = 0; i < kRows; ++i) {
    DHistoryRow& h = rows[static_cast<size_t>(i)].history;
    h.areaId = areaId;
    h.deviceId = QStringLiteral("0007");
    h.channelNo = 1;
    h.time = FormatTime(kT0 + i);
    h.value1 = ValueAt(kT0 + i, 1);
  }
  queue.Push(std::move(rows));
  CStorageMonitor monitor;
  static const std::atomic<bool> kNoStop{false};
  EXPECT_EQ(CStorageWriter::Drain(queue, monitor, own.get(), kT0, kT0, kNoStop), kRows);
  EXPECT_EQ(commits, (kRows + int(kStorageChunkRows) - 1) / int(kStorageChunkRows));
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(dbtest::Count(env.db(), QStringLiteral("select count(distinct time) from history")), kRows);
  korb::singleton<CReservoirAreaMgr>::Destroy();
}

INSTANTIATE_TEST_SUITE_P(Engines, StorageSamplingTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

// The writer's drains on their own, each through a connection of its own to an empty database: one
// second's readings of channels 1-3 of a device, each with its alarm row.
class StorageWriterTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() != Engine::Sqlite) ORV_REQUIRE_MYSQL();
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    areas()->InsertArea(QStringLiteral("库区"));
    areaId = areas()->GetAreaId(QStringLiteral("库区"));
    own = env.db()->OpenSecondConnection();
    ASSERT_TRUE(own);
    monitor.SetRejectedFolder(dir.path());
  }
  void TearDown() override {
    own.reset();
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }
  CReservoirAreaMgr* areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }
  DStorageRow Reading(int no, int64_t t) {
    DStorageRow row;
    DHistoryRow& h = row.history;
    h.areaId = areaId;
    h.deviceId = QStringLiteral("0007");
    h.channelNo = no;
    h.time = FormatTime(t);
    h.value1 = ValueAt(t, no);
    h.value2 = 50;
    row.warn = std::make_unique<DWarnRow>();
    DWarnRow& w = *row.warn;
    w.areaId = areaId;
    w.deviceId = h.deviceId;
    w.channelNo = no;
    w.time = h.time;
    w.triggerValue1 = h.value1;
    w.triggerValue2 = 50;
    w.tempUpper = 10;
    w.remark = QStringLiteral("超上限");
    row.deviceName = QStringLiteral("D7");
    row.channelName = QStringLiteral("通道%1").arg(no);
    row.areaName = QStringLiteral("库区");
    return row;
  }
  // Another session's statement storing a row of the device `device` at kT0 + 1.
  std::string OtherRow(const char* device, int no) {
    return "insert into history(reservoir_id, device_id, channel_id, time, temp_value, humi_value, temp_up_limit, "
           "temp_upup_limit, temp_down_limit, temp_downdown_limit, humi_up_limit, humi_upup_limit, humi_down_limit, "
           "humi_downdown_limit) values(" +
           std::to_string(areaId) + ", '" + device + "', " + std::to_string(no) + ", '" +
           FormatTime(kT0 + 1).toStdString() + "', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)";
  }
  void PushSecond(int64_t t) {
    std::vector<DStorageRow> rows;
    for (int no : {1, 2, 3}) rows.push_back(Reading(no, t));
    queue.Push(std::move(rows));
  }
  int Drain() { return CStorageWriter::Drain(queue, monitor, own.get(), kT0, kT0, kNoStop); }
  // The channels of the device with a row in `table`, in order.
  QStringList Channels(const char* table) {
    return dbtest::Column(env.db(), QStringLiteral("select channel_id from %1 where device_id = '0007' order by channel_id")
                                        .arg(QString::fromUtf8(table)));
  }
  void Exec(CBasicDb* db, const QString& sql) { ASSERT_TRUE(db->Execute(sql)) << db->GetLastError().toStdString(); }
  QStringList RejectedLines() {
    QFile file(QDir(dir.path()).filePath(QString::fromUtf8(kRejectedReadingsFileName)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = platform::codepage::ToUnicode(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (!lines.isEmpty()) lines.removeFirst();  // the title line
    return lines;
  }
  // A trigger refusing channel 2's rows of `table` (history or warn).
  QString RefusingTrigger(const char* table) {
    const QString t = QString::fromUtf8(table);
    return GetParam() == Engine::Sqlite
               ? QStringLiteral("create trigger %1_fault before insert on %1 when new.channel_id = 2 "
                                "begin select raise(abort, 'channel 2 refused'); end")
                     .arg(t)
               : QStringLiteral("create trigger %1_fault before insert on %1 for each row begin "
                                "if new.channel_id = 2 then signal sqlstate '45000' set message_text = 'channel 2 "
                                "refused'; end if; end")
                     .arg(t);
  }

  static inline const std::atomic<bool> kNoStop{false};
  dbtest::ManagerFixture env{GetParam()};
  std::unique_ptr<CBasicDb> own;
  int areaId = -1;
  QTemporaryDir dir;
  CStorageQueue queue{kStorageWaitingRowsLimit};
  CStorageMonitor monitor;
};

// A reading is its history row and its alarm row: whichever of the two the database refuses, the
// reading is in neither table and, by its kStorageRejectAfterWrites write, in the rejected file
// once; the other readings are stored whole at the first write.
TEST_P(StorageWriterTest, AReadingIsStoredOrSetAsideWhole) {
  for (const char* table : {"history", "warn"}) {
    SCOPED_TRACE(table);
    platform::RecordingPrompt prompt;
    Exec(env.db(), RefusingTrigger(table));
    PushSecond(kT0 + 1);
    EXPECT_EQ(Drain(), 2);
    EXPECT_EQ(Channels("history"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
    EXPECT_EQ(Channels("warn"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
    for (int write = 2; write <= kStorageRejectAfterWrites; ++write) EXPECT_EQ(Drain(), 0);
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(Channels("history"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
    EXPECT_EQ(Channels("warn"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
    const QStringList lines = RejectedLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("库区,D7,通道2,%1,").arg(FormatTime(kT0 + 1)))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("channel 2 refused"))) << lines[0].toStdString();
    EXPECT_EQ(prompt.Texts().size(), 1u);
    Exec(env.db(), QStringLiteral("drop trigger %1_fault").arg(QString::fromUtf8(table)));
    Exec(env.db(), QStringLiteral("delete from history"));
    Exec(env.db(), QStringLiteral("delete from warn"));
    QFile::remove(QDir(dir.path()).filePath(QString::fromUtf8(kRejectedReadingsFileName)));
    monitor.RefusalsEnded();
  }
}

// Row locks of the MariaDB server.
class StorageWriterLockTest : public StorageWriterTest {};

// MariaDB: a trigger refuses channel 2 of a second, and another session makes the reading-by-reading
// write the victim of a deadlock on channel 3's row: the server ends the transaction, channel 1's
// row with it, and the drain counts nothing and gives every reading back. Once the other session
// is gone, the next drain stores channels 1 and 3.
TEST_P(StorageWriterLockTest, ADeadlockVictimsReadingsAllWait) {
  dbtest::MySqlClient other(*dbtest::MySqlConnection()), gate(*dbtest::MySqlConnection()),
      watch(*dbtest::MySqlConnection());
  ASSERT_TRUE(other.ok() && gate.ok() && watch.ok()) << other.error();
  // Channel 2 is refused; its second refusal (in the reading-by-reading write, after channel 1's
  // row) first waits for the gate the test holds.
  ASSERT_TRUE(gate.Exec("drop sequence if exists orv_gate_seq"));
  ASSERT_TRUE(gate.Exec("create sequence orv_gate_seq"));
  ASSERT_TRUE(gate.Exec("select get_lock('orv_gate', 60)"));
  Exec(env.db(), QStringLiteral("create trigger history_fault before insert on history for each row begin "
                                "if new.channel_id = 2 then "
                                "if nextval(orv_gate_seq) = 2 then do get_lock('orv_gate', 60); end if; "
                                "signal sqlstate '45000' set message_text = 'channel 2 refused'; end if; end"));
  PushSecond(kT0 + 1);
  int stored = -1;
  std::jthread writer([&] { stored = Drain(); });
  const auto waitFor = [&](const std::string& sql) {
    return WaitFor([&] { return !watch.Rows(sql).empty(); }, std::chrono::seconds(20));
  };
  ASSERT_TRUE(waitFor("select 1 from information_schema.processlist where state = 'User lock'"));
  // The other session holds channel 3's row of that second after more work, then waits for
  // channel 1's, which the writer holds.
  ASSERT_TRUE(other.Exec("start transaction"));
  for (int no = 10; no < 20; ++no) {
    ASSERT_TRUE(other.Exec(OtherRow("0008", no))) << other.error();
  }
  ASSERT_TRUE(other.Exec(OtherRow("0007", 3))) << other.error();
  std::jthread waiter([&] {
    other.Exec(OtherRow("0007", 1));
  });
  // (Whichever of the two requests comes last closes the circle: the lighter is the victim.)
  ASSERT_TRUE(waitFor("select 1 from information_schema.processlist where "
                      "info like 'insert into history(reservoir_id, device_id, channel_id, time, temp_value, %'"))
      << [&] {
           std::string seen;
           for (const auto& row : watch.Rows("select id, state, left(info, 60) from information_schema.processlist")) {
             seen += "\n" + row[0] + " " + row[1] + " " + row[2];
           }
           return seen;
         }();
  ASSERT_TRUE(gate.Exec("select release_lock('orv_gate')"));
  writer.join();
  waiter.join();
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_TRUE(monitor.InOutage());
  ASSERT_TRUE(other.Exec("rollback"));
  EXPECT_TRUE(Channels("history").isEmpty());
  EXPECT_EQ(Drain(), 2);
  EXPECT_EQ(Channels("history"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
  EXPECT_EQ(Channels("warn"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
  EXPECT_EQ(queue.Size(), 1u);  // channel 2, refused once
  EXPECT_TRUE(gate.Exec("drop sequence orv_gate_seq"));
}

// MariaDB: another session holds channel 3's row while a trigger refuses channel 2, and the
// writer's lock wait times out (the server then ends the statement, not the transaction): the
// drain counts what the table holds (channel 1), channel 3 waits for the next drain, channel 2 is
// refused once.
TEST_P(StorageWriterLockTest, ALockWaitTimeOutStoresWhatCameBeforeIt) {
  dbtest::MySqlClient other(*dbtest::MySqlConnection());
  ASSERT_TRUE(other.ok()) << other.error();
  Exec(env.db(), RefusingTrigger("history"));
  Exec(own.get(), QStringLiteral("set session innodb_lock_wait_timeout = 1"));
  ASSERT_TRUE(other.Exec("start transaction"));
  ASSERT_TRUE(other.Exec(OtherRow("0007", 3))) << other.error();
  PushSecond(kT0 + 1);
  const int stored = Drain();
  EXPECT_EQ(stored, dbtest::Count(env.db(), QStringLiteral("select count(*) from history")));
  EXPECT_EQ(Channels("history"), QStringList{QStringLiteral("1")});
  EXPECT_EQ(Channels("warn"), QStringList{QStringLiteral("1")});
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_TRUE(monitor.InOutage());
  ASSERT_TRUE(other.Exec("rollback"));
  EXPECT_EQ(Drain(), 1);
  EXPECT_EQ(Channels("history"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
  EXPECT_EQ(queue.Size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, StorageWriterTest, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Odbc),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

INSTANTIATE_TEST_SUITE_P(Engines, StorageWriterLockTest, ::testing::Values(Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
