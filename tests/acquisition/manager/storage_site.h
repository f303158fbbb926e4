#pragma once
// What the storage tests of a site share: a clock the test holds, a driver whose value is a known
// function of the clock, the daily backup file's seconds, the status-bar texts, a connection that
// holds statements for a window of the clock, and the site itself (an area on SQLite or the MariaDB
// test server with a driver manager sampling it).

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
#include "tests/acquisition/support/recording_report.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace storagetest {

using dbtest::Engine;
using platform::Rect;

constexpr int64_t kT0 = 1'800'000'000;

// The value of channel `no` at second `t`: the driver serves it while the clock reads t.
inline float ValueAt(int64_t t, int no) { return static_cast<float>((t - kT0) % 5000) + 0.1f * static_cast<float>(no); }
// Added to every value the driver serves (a later run of the sampler sees other values).
inline std::atomic<float> g_valueShift{0};

class ClockDrive : public CDrive {
 public:
  explicit ClockDrive(int type) : m_type(type) {}
  int GetTypeCode() const override { return m_type; }
  bool GetValue(const QString&, int16_t no, DValuePair& v) override {
    v.value1 = ValueAt(GetNow(), no) + g_valueShift.load();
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

using acqtest::RecordingReport;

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
  DbFailure LastFailure() override {
    if (m_timedOut) return {DbFailureKind::kConnectionLost, 2013, QString(), GetLastError()};
    return m_inner->LastFailure();
  }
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
  // As the MySQL engine after a read time-out: the connection is given up.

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

// The MariaDB test server made to refuse the test account every write, and to take them again:
// read-only (SET GLOBAL read_only, the account has no right to write then), or the account's
// INSERT right on the test database revoked (a session sees it from its next start). Through the
// root account; everything is given back when the object goes.
class ServerWrites {
 public:
  enum class Refusal { kReadOnly, kNoInsertRight };
  ServerWrites() : root_(dbtest::MySqlClient::Root()) {
    MySqlSettings s;
    if (dbtest::MySqlConnection()) ParseMySqlConnection(*dbtest::MySqlConnection(), s);
    user_ = s.user;
    database_ = s.database;
  }
  ~ServerWrites() { Allow(); }
  bool ok() const { return root_ != nullptr; }
  std::string error() const { return root_ ? root_->error() : "no root session (MDB_SOCKET)"; }
  bool Refuse(Refusal refusal) {
    if (!root_) return false;
    if (refusal == Refusal::kReadOnly) return root_->Exec("set global read_only = 1");
    return Grants("revoke insert on `" + database_ + "`.* from ");
  }
  bool Allow() {
    if (!root_) return false;
    return root_->Exec("set global read_only = 0") && Grants("grant insert on `" + database_ + "`.* to ");
  }

 private:
  bool Grants(const std::string& statement) {
    bool ok = true;
    for (const char* host : {"127.0.0.1", "localhost"}) ok = root_->Exec(statement + "'" + user_ + "'@'" + host + "'") && ok;
    return ok;
  }
  std::unique_ptr<dbtest::MySqlClient> root_;
  std::string user_, database_;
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

class SiteTest : public ::testing::TestWithParam<Engine> {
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
    g_valueShift = 0;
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
  bool StoredThrough(int64_t t) { return StoredThrough(t, unified); }
  // The same for channel 1 of `device`.
  bool StoredThrough(int64_t t, CDevice* device) {
    return WaitFor([&] { return Stored(device, 1).count(t) == 1 && manager->WaitingReadings() == 0; });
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

}  // namespace storagetest
