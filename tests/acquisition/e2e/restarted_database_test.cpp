// An area acquires from simulated devices on a pseudo-terminal and stores into a MariaDB server of
// its own, which the test starts with the project's script and then takes down during acquisition:
// shut down in order, or killed outright, or left up with the program's sessions killed twice (as an
// idle-session kill or an administrator would); readings keep being taken meanwhile. Once the
// server is back, every reading that was taken for storage is in the database exactly once, the
// status bar has told the outage and the recovery, and the program's own connection reads the
// history and saves a device's settings again. On the MySQL engine and on the ODBC engine through
// the MariaDB driver.
//
// What was due is what the storage passes handed to the daily backup file, as in the stalled
// server test.

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/drivers/drive_models.h"
#include "acquisition/manager/drive_manager.h"
#include "acquisition/manager/storage_monitor.h"
#include "core/korb/helpers.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/prompt.h"
#include "tests/acquisition/support/test_page.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "tests/sim/polled_devices.h"
#include "tests/acquisition/support/recording_report.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

using dbtest::Engine;
using platform::Rect;

namespace {

constexpr int kPort = 9;
constexpr int64_t kT0 = 1'900'000'000;
constexpr int kSaveInterval = 300;  // of the model, unified per device

// A loopback port nobody listens on now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

// A private MariaDB server started by scripts/start-mariadb in a folder of its own; Stop keeps the
// data, so Start brings the same database back on the same port.
class PrivateServer {
 public:
  PrivateServer() : m_port(FreePort()) {}
  ~PrivateServer() {
    Stop(SIGKILL);
  }
  bool Start() {
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MDB_DIR"), m_dir.path() + QStringLiteral("/mdb"));
    env.insert(QStringLiteral("MDB_PORT"), QString::number(m_port));
    env.insert(QStringLiteral("MDB_DB"), QStringLiteral("orvalis_restart"));
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral("bash"), {QStringLiteral(ORV_SCRIPTS_DIR "/start-mariadb")});
    if (!script.waitForFinished(90000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
      return false;
    }
    const QString out = QString::fromUtf8(script.readAllStandardOutput());
    const auto value = [&](const char* name) {
      return QRegularExpression(QStringLiteral("%1=(\\S+)").arg(QLatin1String(name))).match(out).captured(1);
    };
    m_pid = value("MDB_PID").toInt();
    m_connection = QStringLiteral("127.0.0.1;%1;%2;%3;%4")
                       .arg(value("MDB_USER"), value("MDB_PASS"), value("MDB_DB"), QString::number(m_port))
                       .toStdString();
    return m_pid > 0;
  }
  // Ends the server with the signal and waits until it is gone.
  bool Stop(int signal) {
    if (m_pid <= 0) return true;
    kill(m_pid, signal);
    for (int i = 0; i < 600 && kill(m_pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool gone = kill(m_pid, 0) != 0;
    if (gone) m_pid = 0;
    return gone;
  }
  const std::string& connection() const { return m_connection; }

 private:
  QTemporaryDir m_dir;
  int m_port;
  int m_pid = 0;
  std::string m_connection;
};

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
    return static_cast<int>(
        std::count_if(m_records.begin(), m_records.end(), [&](const Record& r) { return r.time == text; }));
  }

 private:
  std::mutex m_mutex;
  std::vector<Record> m_records;
};

// How the server goes down.
enum class Down { kShutdown, kKilled, kSessionsKilled };

using acqtest::RecordingReport;

class RestartedDatabaseTest : public ::testing::TestWithParam<std::tuple<Engine, Down>> {
 protected:
  static void SetUpTestSuite() {
    static int argc = 0;
    static QCoreApplication app(argc, nullptr);
  }
  void SetUp() override {
    ORV_REQUIRE_MYSQL();  // a MariaDB server can be run here
    ASSERT_TRUE(server.Start()) << "the private server did not start";
    // The program's database is the private server: its shared connection and the storage thread's.
    previous = *dbtest::MySqlConnection();
    setenv("ORVALIS_TEST_MYSQL", server.connection().c_str(), 1);
    RegisterModelClasses();
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    CDriveManager::SetBackupFactory([this] { return std::make_unique<BackupLog::Writer>(&backup); });
    CDriveManager::SetStorageReport(&report);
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
      devices.push_back(d);
      std::vector<CChannel*> channels;
      d->GetChannels(channels);
      for (CChannel* c : channels) {
        c->SetOfflineTimeout(24 * 3600);  // the clock jumps by whole save intervals
        keys[{d->GetName(), c->GetName()}] = {d->GetDeviceId(), c->GetChannelNo()};
      }
    }
    CDeviceFoctory::SetAreaIdResolver(nullptr);
    controller = std::make_unique<CAcquisitionController>(&page);
    page.window.controller = controller.get();
  }
  void TearDown() override {
    if (controller) controller->Stop();
    controller.reset();
    korb::singleton<CDriveManager>::Destroy();
    bus.Stop();
    CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
    CDriveManager::SetBackupFactory(nullptr);
    CDriveManager::SetStorageReport(nullptr);
    CAcquisitionController::SetUserTypeSource(nullptr);
    CDeviceFoctory::SetDriveCreator(nullptr);
    korb::singleton<CReservoirAreaMgr>::Destroy();
    korb::SetNowOverride(0);
    if (!previous.empty()) setenv("ORVALIS_TEST_MYSQL", previous.c_str(), 1);
  }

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
  bool AllChannelsHaveValues() {
    std::vector<CChannel*> channels;
    page.devices.GetAllChannels(channels);
    return std::all_of(channels.begin(), channels.end(), [](CChannel* c) { return c->HasValue(); });
  }
  // Moves the clock one save interval on and waits until a storage pass has taken the six readings.
  void StepAndCollect() {
    now += kSaveInterval;
    korb::SetNowOverride(now);
    ASSERT_TRUE(WaitFor([&] { return backup.CountAt(now) == 6; })) << "readings at " << now << " not taken";
  }
  std::multiset<Row> Due() {
    std::multiset<Row> rows;
    for (const BackupLog::Record& r : backup.Records()) {
      const auto key = keys.at({r.device, r.channel});
      rows.insert({key.first, key.second, r.time, QString::number(r.value1, 'f', 1),
                   QString::number(r.value2, 'f', 1), areaId});
    }
    return rows;
  }
  // The history rows, read on a connection of their own (empty while the server is down).
  std::multiset<Row> Stored() {
    dbtest::MySqlClient client(server.connection());
    std::multiset<Row> rows;
    lastError = client.error();
    if (!client.ok()) return rows;
    for (const auto& r : client.Rows("select device_id, channel_id, time, temp_value, humi_value, reservoir_id "
                                     "from history")) {
      rows.insert({QString::fromStdString(r[0]), std::stoi(r[1]), QString::fromStdString(r[2]),
                   QString::number(std::stod(r[3]), 'f', 1), QString::number(std::stod(r[4]), 'f', 1),
                   std::stoi(r[5])});
    }
    return rows;
  }

  PrivateServer server;
  std::string lastError;  // of the last look at the stored rows
  std::string previous;
  dbtest::ManagerFixture env{std::get<0>(GetParam())};
  RecordingReport report;
  std::vector<CDevice*> devices;
  BackupLog backup;
  sim::QX530THDevice bus;
  acqtest::TestPage page;
  std::unique_ptr<CAcquisitionController> controller;
  platform::RecordingPrompt prompt;
  std::map<std::pair<QString, QString>, std::pair<QString, int>> keys;  // names -> device id, channel no
  int areaId = -1;
  int64_t now = kT0;
};

TEST_P(RestartedDatabaseTest, EveryReadingIsStoredOnceAfterTheServerComesBack) {
  const Down down = std::get<1>(GetParam());
  controller->Start();
  ASSERT_TRUE(controller->IsAcquiring());
  ASSERT_TRUE(WaitFor([&] { return AllChannelsHaveValues(); })) << "no readings from the simulator";
  ASSERT_NO_FATAL_FAILURE(StepAndCollect());
  ASSERT_TRUE(WaitFor([&] { return Stored().size() == backup.Records().size(); }))
      << "not stored before the restart: " << Stored().size() << " rows " << lastError;

  // Down while passes are due: a pass may be under way when a killed server goes.
  ASSERT_NO_FATAL_FAILURE(StepAndCollect());
  if (down == Down::kSessionsKilled) {
    // Twice: the second time the sessions the program made again after the first.
    for (int round = 0; round < 2; ++round) {
      ASSERT_GE(dbtest::KillSessions(server.connection()), 1) << "round " << round;
      ASSERT_NO_FATAL_FAILURE(StepAndCollect());
      ASSERT_TRUE(WaitFor([&] { return Stored().size() == backup.Records().size(); }))
          << "round " << round << ": " << Stored().size() << " of " << backup.Records().size() << " stored " << lastError;
    }
  } else {
    ASSERT_TRUE(server.Stop(down == Down::kShutdown ? SIGTERM : SIGKILL));
    ASSERT_NO_FATAL_FAILURE(StepAndCollect());
    ASSERT_NO_FATAL_FAILURE(StepAndCollect());
    ASSERT_TRUE(server.Start()) << "the private server did not start again";
  }
  ASSERT_NO_FATAL_FAILURE(StepAndCollect());

  const std::multiset<Row> due = Due();
  WaitFor([&] { return Stored().size() >= due.size(); }, 60000);
  // A second look a little later: nothing stored twice either.
  WaitFor([] { return false; }, 1000);
  EXPECT_EQ(Stored(), due) << lastError;
  if (down != Down::kSessionsKilled) {
    // The status bar told the passes that failed, and after the last of them the recovery.
    const std::vector<QString> texts = report.Texts();
    const QString failing = StorageFailingText(QString(), 0, 0).left(10);
    const QString recovered = StorageRecoveredText(0, 0).left(8);
    const auto lastFailing = std::find_if(texts.rbegin(), texts.rend(), [&](const QString& t) { return t.startsWith(failing); });
    ASSERT_NE(lastFailing, texts.rend()) << "no failing pass was told";
    EXPECT_TRUE(std::any_of(texts.rbegin(), lastFailing, [&](const QString& t) { return t.startsWith(recovered); }))
        << "the recovery was not told after " << lastFailing->toStdString();
  }

  controller->Stop();
  // The program's own connection reads the history and saves a device's settings again.
  CDataBaseManager* db = env.db();
  EXPECT_EQ(dbtest::Count(db, QStringLiteral("select count(*) from history where reservoir_id = ?"), {areaId}),
            static_cast<int>(due.size()))
      << db->GetLastError().toStdString();
  CDevice* device = devices.front();
  device->SetSaveInterval(2 * kSaveInterval);
  EXPECT_TRUE(korb::singleton<CReservoirAreaMgr>::Instance()->UpdateDeviceSaveSettings(device))
      << db->GetLastError().toStdString();
  dbtest::MySqlClient client(server.connection());
  EXPECT_EQ(client.Rows("select save_interval from device where device_id = '" + device->GetDeviceId().toStdString() + "'"),
            std::vector<std::vector<std::string>>{{std::to_string(2 * kSaveInterval)}});
}

INSTANTIATE_TEST_SUITE_P(
    Downs, RestartedDatabaseTest,
    ::testing::Combine(::testing::Values(Engine::MySql, Engine::Odbc),
                       ::testing::Values(Down::kShutdown, Down::kKilled, Down::kSessionsKilled)),
    [](const auto& info) {
      const Down down = std::get<1>(info.param);
      return dbtest::EngineName(std::get<0>(info.param)) +
             (down == Down::kShutdown ? "Shutdown" : down == Down::kKilled ? "Killed" : "SessionsKilled");
    });

}  // namespace
