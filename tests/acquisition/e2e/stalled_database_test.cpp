// An area acquires from simulated devices on a pseudo-terminal and stores into the MariaDB test
// server through a loopback proxy. The proxy stops forwarding while readings are due, as a server
// that stops answering would: starting and stopping the area, and shutting the driver manager down,
// return within a few seconds, and once the proxy forwards again every reading that was taken for
// storage is stored exactly once, under its area.
//
// What was due is what the storage passes handed to the daily backup file: the recording backup
// below is the list the database must match, row for row.

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/drivers/drive_models.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/helpers.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/mysql_db.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/prompt.h"
#include "tests/acquisition/support/test_page.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "tests/sim/polled_devices.h"
#include "tests/sim/tcp_proxy.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

using dbtest::Engine;
using platform::Rect;

namespace {

constexpr int kPort = 8;
constexpr int64_t kT0 = 1'900'000'000;
constexpr int kSaveInterval = 300;  // of the model, unified per device
constexpr double kBound = 5;       // seconds a start, stop or shut-down may take whatever the server does

// One stored reading: device, channel, time, values with one decimal, area.
using Row = std::tuple<QString, int, QString, QString, QString, int>;

// The records every run of the storage thread appends to the daily backup, in one list.
class BackupLog {
 public:
  class Writer : public IBackupWriter {
   public:
    explicit Writer(BackupLog* log) : m_log(log) {}
    bool IsEnabled() override { return true; }
    void AppendRecord(const QString& device, const QString& channel, const QString& area, const QString& time,
                      float value1, float value2) override {
      std::lock_guard lock(m_log->m_mutex);
      m_log->m_records.push_back({device, channel, area, time, value1, value2});
    }
    void Close() override {}

   private:
    BackupLog* m_log;
  };
  struct Record {
    QString device, channel, area, time;
    float value1, value2;
  };
  std::vector<Record> Records() {
    std::lock_guard lock(m_mutex);
    return m_records;
  }
  int CountAt(int64_t time) {
    const QString text = FormatTime(time);
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_records.begin(), m_records.end(),
                                          [&](const Record& r) { return r.time == text; }));
  }

 private:
  std::mutex m_mutex;
  std::vector<Record> m_records;
};

// The storage connection, telling whether a transaction is under way: a pass whose rows the server
// has committed may still wait for the server's answer, and a stall that begins then holds that
// answer instead of the next pass.
class WatchedMySqlDb : public CMySqlDb {
 public:
  explicit WatchedMySqlDb(std::shared_ptr<std::atomic<int>> busy) : m_busy(std::move(busy)) {}
  bool BeginTransaction() override {
    ++*m_busy;
    return CMySqlDb::BeginTransaction() || (--*m_busy, false);
  }
  bool CommitTransaction() override {
    const bool ok = CMySqlDb::CommitTransaction();
    --*m_busy;
    return ok;
  }

 private:
  std::shared_ptr<std::atomic<int>> m_busy;  // shared: a run left to end on its own may outlive the test
};

// Where the stall finds the storage thread.
enum class Stall {
  kBeforeAPass,      // idle: the next pass is not answered
  kAfterItsCommit,   // the pass's commit reached the server, which stored its rows; the answer is kept
};

class StalledDatabaseTest : public ::testing::TestWithParam<Stall> {
 protected:
  static void SetUpTestSuite() {
    static int argc = 0;
    static QCoreApplication app(argc, nullptr);
  }
  void SetUp() override {
    ORV_REQUIRE_MYSQL();
    RegisterModelClasses();
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    proxy = std::make_unique<sim::TcpProxy>("127.0.0.1", dbtest::MySqlPort());
    ASSERT_TRUE(proxy->Start());
    const std::string through = dbtest::MySqlConnectionVia(proxy->port());
    // Limits far beyond what a start or stop may take: only the driver manager's own bound helps.
    CMySqlBasicDb::SetTimeouts({30, 30, 30});
    CDriveManager::SetStorageConnectionFactory([busy = inTransaction, through]() -> std::unique_ptr<CBasicDb> {
      auto db = std::make_unique<WatchedMySqlDb>(busy);
      if (!db->Open(through)) return nullptr;
      return db;
    });
    CDriveManager::SetBackupFactory([this] { return std::make_unique<BackupLog::Writer>(&backup); });
    CDriveManager::SetStoragePeriod(std::chrono::milliseconds(50));
    InstallDriveCreator();
    CAcquisitionController::SetUserTypeSource([] { return 1; });
    korb::SetNowOverride(kT0);

    for (int address : {1, 2}) {
      for (int channel = 1; channel <= 3; ++channel) {
        bus.SetChannel(address, channel, static_cast<int16_t>(200 + 10 * address + channel),
                       static_cast<uint16_t>(500 + 10 * address + channel));
      }
    }
    bus.Start();
    bus.Resolve(kPort);

    CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
    ASSERT_TRUE(areas->InsertArea(QStringLiteral("冷库")));
    areaId = areas->GetAreaId(QStringLiteral("冷库"));
    ASSERT_GE(areaId, 0);
    CDeviceFoctory::SetAreaIdResolver([areas](const QString& a) { return areas->GetAreaId(a); });
    for (const char* serial : {"1", "2"}) {
      CDevice* d = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
          QStringLiteral("TH") + QLatin1String(serial), Rect(0, 80, 150, 0), DEVICE_TYPE_QX530_TH,
          QString::fromLatin1(serial), QStringLiteral("冷库"), nullptr);
      d->SetSerialPort(kPort);
      d->SetSampleInterval(1);
      ASSERT_TRUE(areas->InsertDevice(d, QStringLiteral("冷库")));
      page.devices.AddDevice(d);
      std::vector<CChannel*> channels;
      d->GetChannels(channels);
      for (CChannel* c : channels) {
        // The clock jumps by whole save intervals: the channels stay online across the jumps.
        c->SetOfflineTimeout(24 * 3600);
        keys[{d->GetName(), c->GetName()}] = {d->GetDeviceId(), c->GetChannelNo()};
      }
    }
    CDeviceFoctory::SetAreaIdResolver(nullptr);
    controller = std::make_unique<CAcquisitionController>(&page);
    page.window.controller = controller.get();
  }
  void TearDown() override {
    if (proxy) proxy->Forward();
    if (controller) controller->Stop();
    controller.reset();
    korb::singleton<CDriveManager>::Destroy();
    bus.Stop();
    if (proxy) proxy->Stop();
    CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
    CDriveManager::SetStorageConnectionFactory(nullptr);
    CDriveManager::SetBackupFactory(nullptr);
    CMySqlBasicDb::SetTimeouts({});
    CAcquisitionController::SetUserTypeSource(nullptr);
    CDeviceFoctory::SetDriveCreator(nullptr);
    korb::singleton<CReservoirAreaMgr>::Destroy();
    korb::SetNowOverride(0);
  }

  CDriveManager* manager() { return korb::singleton<CDriveManager>::Instance(); }

  // Runs the event loop (readings reach the channels through it) until the condition holds.
  bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
      if (timer.elapsed() > timeoutMs) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QCoreApplication::sendPostedEvents();
    }
    return true;
  }
  void Pause(int ms) { WaitFor([] { return false; }, ms); }
  template <typename F>
  static double Seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  bool AllChannelsHaveValues() {
    std::vector<CChannel*> channels;
    page.devices.GetAllChannels(channels);
    return std::all_of(channels.begin(), channels.end(), [](CChannel* c) { return c->HasValue(); });
  }
  // Starts the area and waits until every channel has a reading, so that the next step of the
  // clock makes all six channels due at once.
  void StartWithReadings() {
    double took = Seconds([&] { controller->Start(); });
    ASSERT_TRUE(controller->IsAcquiring());
    EXPECT_LT(took, kBound);
    ASSERT_TRUE(WaitFor([&] { return AllChannelsHaveValues(); })) << "no readings from the simulator";
  }
  // Moves the clock one save interval on and waits until a storage pass has taken the six readings.
  void StepAndCollect() {
    now += kSaveInterval;
    korb::SetNowOverride(now);
    ASSERT_TRUE(WaitFor([&] { return backup.CountAt(now) == 6; })) << "readings at " << now << " not taken";
  }

  // Waits until everything taken is stored and the storage thread has its answers: it is idle.
  bool WaitStoredAndIdle() {
    return WaitFor([&] { return Stored().size() == backup.Records().size() && *inTransaction == 0; });
  }

  // Stops the server's answers where the parameter says, with a pass under way.
  void BeginStall() {
    if (GetParam() == Stall::kBeforeAPass) {
      proxy->Hold();
      ASSERT_NO_FATAL_FAILURE(StepAndCollect());
      ASSERT_TRUE(WaitFor([&] { return proxy->HeldFromClients() > 0; })) << "the pass never reached the server";
    } else {
      proxy->HoldAfterClientSends("commit");
      ASSERT_NO_FATAL_FAILURE(StepAndCollect());
      ASSERT_TRUE(WaitFor([&] { return proxy->IsHolding(); })) << "the pass never committed";
      ASSERT_TRUE(WaitFor([&] { return Stored().size() == backup.Records().size(); })) << "the commit was lost";
    }
  }

  // What the storage passes took, as rows.
  std::multiset<Row> Due() {
    std::multiset<Row> rows;
    for (const BackupLog::Record& r : backup.Records()) {
      EXPECT_EQ(r.area, QStringLiteral("冷库"));
      const auto key = keys.at({r.device, r.channel});
      rows.insert({key.first, key.second, r.time, QString::number(r.value1, 'f', 1),
                   QString::number(r.value2, 'f', 1), areaId});
    }
    return rows;
  }
  std::multiset<Row> Stored() {
    std::vector<QStringList> columns;
    EXPECT_TRUE(env.db()->QueryRows(QStringLiteral("select device_id, channel_id, time, temp_value, humi_value, "
                                                   "reservoir_id from history"),
                                    columns, 6));
    std::multiset<Row> rows;
    for (qsizetype i = 0; columns.size() == 6 && i < columns[0].size(); ++i) {
      rows.insert({columns[0][i], columns[1][i].toInt(), columns[2][i],
                   QString::number(columns[3][i].toDouble(), 'f', 1), QString::number(columns[4][i].toDouble(), 'f', 1),
                   columns[5][i].toInt()});
    }
    return rows;
  }
  // Waits until the database holds every reading that was taken, then compares them row by row.
  void ExpectEveryReadingStoredOnce() {
    const std::multiset<Row> due = Due();
    WaitFor([&] { return Stored().size() >= due.size(); }, 40000);
    // A second look: nothing stored twice a little later either.
    Pause(500);
    EXPECT_EQ(Stored(), due);
  }

  dbtest::ManagerFixture env{Engine::MySql};
  std::unique_ptr<sim::TcpProxy> proxy;
  BackupLog backup;
  sim::QX530THDevice bus;
  acqtest::TestPage page;
  std::unique_ptr<CAcquisitionController> controller;
  platform::RecordingPrompt prompt;
  std::map<std::pair<QString, QString>, std::pair<QString, int>> keys;  // names -> device id, channel no
  std::shared_ptr<std::atomic<int>> inTransaction = std::make_shared<std::atomic<int>>(0);
  int areaId = -1;
  int64_t now = kT0;
};

// The storage thread is inside a pass the server does not answer; the area is stopped and started
// again meanwhile, and the new run takes over what the stopped one could not store.
TEST_P(StalledDatabaseTest, StopAndStartDuringAStallKeepEveryReading) {
  ASSERT_NO_FATAL_FAILURE(StartWithReadings());
  ASSERT_NO_FATAL_FAILURE(StepAndCollect());
  ASSERT_TRUE(WaitStoredAndIdle()) << "not stored before the stall";

  ASSERT_NO_FATAL_FAILURE(BeginStall());

  EXPECT_LT(Seconds([&] { controller->Stop(); }), kBound);
  EXPECT_FALSE(manager()->IsStorageRunning());
  now += kSaveInterval;  // the next start's first pass stores at a time of its own
  korb::SetNowOverride(now);
  EXPECT_LT(Seconds([&] { controller->Start(); }), kBound);
  ASSERT_TRUE(controller->IsAcquiring());
  // The new run takes over the rows the stopped one could not store, and waits for its connection
  // while the stall goes on and readings keep arriving.
  Pause(3000);
  proxy->Forward();
  ASSERT_TRUE(WaitFor([&] { return AllChannelsHaveValues(); }));

  ASSERT_NO_FATAL_FAILURE(StepAndCollect());
  ExpectEveryReadingStoredOnce();
  EXPECT_LT(Seconds([&] { controller->Stop(); }), kBound);
}

// The driver manager is shut down during the stall; what it could not store is stored by the next
// start once the server answers.
TEST_P(StalledDatabaseTest, ShutDownDuringAStallKeepsTheReadingsForTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(StartWithReadings());
  ASSERT_NO_FATAL_FAILURE(StepAndCollect());
  ASSERT_TRUE(WaitStoredAndIdle()) << "not stored before the stall";

  ASSERT_NO_FATAL_FAILURE(BeginStall());
  EXPECT_LT(Seconds([&] { manager()->Shutdown(); }), kBound);
  EXPECT_FALSE(manager()->IsStorageRunning());
  EXPECT_EQ(manager()->GetDriverCount(), 0);
  proxy->Forward();

  controller->Stop();
  now += kSaveInterval;
  korb::SetNowOverride(now);
  ASSERT_NO_FATAL_FAILURE(StartWithReadings());
  ASSERT_NO_FATAL_FAILURE(StepAndCollect());
  ExpectEveryReadingStoredOnce();
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledDatabaseTest, ::testing::Values(Stall::kBeforeAPass, Stall::kAfterItsCommit),
                         [](const auto& info) {
                           return info.param == Stall::kBeforeAPass ? "BeforeAPass" : "AfterItsCommit";
                         });

}  // namespace
