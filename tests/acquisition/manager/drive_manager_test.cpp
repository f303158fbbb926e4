// The driver manager with a driver factory of test drivers: sharing of drivers between areas, failed
// starts, and the storage of due readings on SQLite and MariaDB.

#include "acquisition/drivers/drive_models.h"
#include "acquisition/manager/drive_manager.h"
#include "acquisition/manager/storage_monitor.h"
#include "acquisition/manager/storage_writer.h"
#include "core/korb/helpers.h"
#include "core/model/channel_models.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/storage/mysql_db.h"
#include "core/storage/sqlite_db.h"
#include "platform/codepage.h"
#include "platform/prompt.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "tests/sim/pty_device.h"
#include "tests/sim/tcp_proxy.h"
#include "tests/acquisition/support/recording_report.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sqlite3.h>

#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <tuple>
#include <set>

using dbtest::Engine;
using platform::Rect;

namespace {

// A driver that opens nothing: its start succeeds unless its port or address is marked failing,
// and it serves the values a test gives it.
class TestDrive : public CDrive {
 public:
  static inline std::vector<TestDrive*> alive;
  static inline std::set<int> failingPorts;
  static inline std::map<std::pair<QString, int>, std::pair<float, float>> values;

  explicit TestDrive(int type) : m_type(type) { alive.push_back(this); }
  ~TestDrive() override { std::erase(alive, this); }
  int GetTypeCode() const override { return m_type; }
  bool GetValue(const QString& id, int16_t no, DValuePair& v) override {
    const auto it = values.find({id, no});
    if (it == values.end()) return false;
    v.value1 = it->second.first;
    v.value2 = it->second.second;
    return true;
  }
  bool StartSerial(int port, int, int) override { return running = !failingPorts.count(port); }
  void StopSerial() override { running = false; }
  bool StartNetwork(const QString&, int port, int) override { return running = !failingPorts.count(port); }
  void StopNetwork() override { running = false; }
  int AddDevice(const DDeviceInfo& info) override {
    listeners[info.deviceId].insert(info.areaName);
    ranges[info.deviceId] = {info.lowestChannel, info.highestChannel};
    return 1;
  }
  void RemoveDevice(const QString& area, const QString& id) override {
    listeners[id].erase(area);
    if (listeners[id].empty()) listeners.erase(id);
  }
  int GetDeviceCount() override { return static_cast<int>(listeners.size()); }
  bool running = false;
  std::map<QString, std::set<QString>> listeners;
  std::map<QString, std::pair<int, int>> ranges;

 private:
  int m_type;
};

class RecordingWarnings : public IWarningControl {
 public:
  bool IsModemOpen() override { return open; }
  void LoadSettingsAndOpenModem() override { open = true; ++opened; }
  void StopAndCloseModem() override { open = false; ++closed; }
  bool open = false;
  int opened = 0, closed = 0;
};

class RecordingBackup : public IBackupWriter {
 public:
  bool IsEnabled() override { return true; }
  void AppendRecord(const QString& device, const QString& channel, const QString& area, const QString& time, float v1,
                    float) override {
    records.push_back(area + QLatin1Char('/') + device + QLatin1Char('/') + channel + QLatin1Char('@') + time +
                      QLatin1Char('=') + QString::number(v1));
  }
  void Flush() override {
    ++flushes;
    flushedRecords = records.size();
  }
  void Close() override {}
  std::vector<QString> records;
  int flushes = 0;
  size_t flushedRecords = 0;  // records before the last flush
};

class DriveManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModelClasses();
    TestDrive::failingPorts.clear();
    TestDrive::values.clear();
    CDeviceFoctory::SetDriveCreator([](int type) { return new TestDrive(type); });
    CDriveManager::SetWarningControl(&warnings);
    CDriveManager::SetStoragePeriod(std::chrono::hours(1));  // the tests run the passes themselves
  }
  void TearDown() override {
    manager.reset();
    CDeviceFoctory::SetDriveCreator(nullptr);
    CDriveManager::SetWarningControl(nullptr);
    CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
    korb::SetNowOverride(0);
  }
  static CDevice* AddDevice(CDeviceList& list, int type, const QString& serial, int port, int area = 1) {
    auto* d = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(QStringLiteral("D") + serial, Rect(), type,
                                                                      serial, QString(), nullptr);
    d->SetSerialPort(port);
    // Channels copy their keys from the device when they are made: the area set afterwards has to
    // reach them too, or their rows are stored without it.
    d->SetAreaId(area);
    std::vector<CChannel*> channels;
    d->GetChannels(channels);
    for (CChannel* c : channels) c->SetAreaId(area);
    list.AddDevice(d);
    return d;
  }
  RecordingWarnings warnings;
  std::unique_ptr<CDriveManager> manager = std::make_unique<CDriveManager>();
  QObject viewA, viewB;
};

TEST_F(DriveManagerTest, NetworkDevicesShareADriverOnlyAtTheSameAddressAndPort) {
  CDeviceList a;
  // Two relay servers on one host at different ports, and a second sensor of the first one.
  CDevice* first = AddDevice(a, DEVICE_TYPE_QX530_G, QStringLiteral("G1"), 1);
  CDevice* second = AddDevice(a, DEVICE_TYPE_QX530_G, QStringLiteral("G2"), 1);
  CDevice* third = AddDevice(a, DEVICE_TYPE_QX530_G, QStringLiteral("G3"), 1);
  for (CDevice* d : {first, second, third}) d->SetNetAddress(QStringLiteral("127.0.0.1"));
  first->SetNetPort(8889);
  second->SetNetPort(8890);
  third->SetNetPort(8889);
  EXPECT_EQ(CDriveManager::GetDriverKey(*first), QStringLiteral("32127.0.0.1:8889"));
  EXPECT_EQ(manager->StartArea(QStringLiteral("A"), &a, &viewA), 1);
  EXPECT_EQ(manager->GetDriverCount(), 2);
  ASSERT_EQ(TestDrive::alive.size(), 2u);
  EXPECT_EQ(TestDrive::alive[0]->listeners.size(), 2u);  // G1 and G3
  EXPECT_EQ(TestDrive::alive[1]->listeners.count(QStringLiteral("G2")), 1u);
  manager->StopArea(QStringLiteral("A"));
  EXPECT_EQ(manager->GetDriverCount(), 0);
}

TEST_F(DriveManagerTest, AreasShareDriversByModelAndPort) {
  CDeviceList a, b;
  AddDevice(a, DEVICE_TYPE_QX530TH, QStringLiteral("1"), 3);
  AddDevice(b, DEVICE_TYPE_QX530TH, QStringLiteral("1"), 3);
  AddDevice(b, DEVICE_TYPE_QX530TH, QStringLiteral("2"), 4);
  EXPECT_EQ(CDriveManager::GetDriverKey(*[&] {
              std::vector<CDevice*> v;
              a.GetDevices(v);
              return v[0];
            }()),
            QStringLiteral("413"));
  EXPECT_EQ(manager->StartArea(QStringLiteral("A"), &a, &viewA), 1);
  EXPECT_EQ(manager->StartArea(QStringLiteral("A"), &a, &viewA), 0);  // already running
  EXPECT_EQ(manager->StartArea(QStringLiteral("B"), &b, &viewB), 1);
  EXPECT_EQ(manager->GetDriverCount(), 2);
  EXPECT_TRUE(manager->IsStorageRunning());
  EXPECT_EQ(warnings.opened, 1);
  ASSERT_EQ(TestDrive::alive.size(), 2u);
  EXPECT_EQ(TestDrive::alive[0]->listeners[QStringLiteral("1")], (std::set<QString>{QStringLiteral("A"), QStringLiteral("B")}));
  EXPECT_EQ(TestDrive::alive[0]->ranges[QStringLiteral("1")], std::make_pair(1, 3));

  manager->StopArea(QStringLiteral("A"));
  EXPECT_EQ(manager->GetDriverCount(), 2);
  EXPECT_EQ(TestDrive::alive[0]->listeners[QStringLiteral("1")], std::set<QString>{QStringLiteral("B")});
  manager->StopArea(QStringLiteral("B"));
  EXPECT_EQ(manager->GetDriverCount(), 0);
  EXPECT_TRUE(TestDrive::alive.empty());
  EXPECT_FALSE(manager->IsStorageRunning());
  EXPECT_EQ(warnings.closed, 1);
}

TEST_F(DriveManagerTest, AnAreaThatCannotOpenLeavesNothingBehind) {
  CDeviceList good, bad, empty;
  AddDevice(good, DEVICE_TYPE_QX530TH, QStringLiteral("1"), 3);
  AddDevice(bad, DEVICE_TYPE_QX530TH, QStringLiteral("2"), 9);
  TestDrive::failingPorts = {9};
  ASSERT_EQ(manager->StartArea(QStringLiteral("Good"), &good, &viewA), 1);
  EXPECT_EQ(manager->StartArea(QStringLiteral("Bad"), &bad, &viewB), 0);
  EXPECT_FALSE(manager->IsAreaRunning(QStringLiteral("Bad")));
  EXPECT_EQ(manager->GetDriverCount(), 1);
  EXPECT_TRUE(manager->IsStorageRunning());  // for the other area
  EXPECT_EQ(manager->StartArea(QStringLiteral("Empty"), &empty, &viewB), 0);
  manager->Shutdown();
  EXPECT_EQ(manager->GetDriverCount(), 0);
  EXPECT_FALSE(manager->IsStorageRunning());
}

TEST_F(DriveManagerTest, AFailedDriverIsStartedAgainForTheNextDevice) {
  CDeviceList a;
  AddDevice(a, DEVICE_TYPE_QX530TH, QStringLiteral("1"), 5);
  AddDevice(a, DEVICE_TYPE_QX530TH, QStringLiteral("2"), 5);  // same driver key
  TestDrive::failingPorts = {5};
  EXPECT_EQ(manager->StartArea(QStringLiteral("A"), &a, &viewA), 0);
  EXPECT_EQ(manager->GetDriverCount(), 0);
  TestDrive::failingPorts.clear();
  CDeviceList b;
  AddDevice(b, DEVICE_TYPE_QX530TH, QStringLiteral("1"), 5);
  AddDevice(b, DEVICE_TYPE_QX530TH, QStringLiteral("2"), 6);
  TestDrive::failingPorts = {6};
  EXPECT_EQ(manager->StartArea(QStringLiteral("B"), &b, &viewB), 1);  // one device runs
  manager->Shutdown();
}

TEST_F(DriveManagerTest, AnAreaStopsItsDriversByTheKeysTheyWereStartedWith) {
  CDeviceList a;
  CDevice* serial = AddDevice(a, DEVICE_TYPE_QX530TH, QStringLiteral("1"), 3);
  CDevice* net = AddDevice(a, DEVICE_TYPE_QX310, QStringLiteral("2"), 0);
  net->SetCommunicateMode(2);
  net->SetNetAddress(QStringLiteral("127.0.0.1"));
  ASSERT_EQ(manager->StartArea(QStringLiteral("A"), &a, &viewA), 1);
  ASSERT_EQ(manager->GetDriverCount(), 2);
  // Settings changed while the area runs (a dialog that slipped through) do not strand its drivers.
  serial->SetSerialPort(4);
  net->SetNetAddress(QStringLiteral("127.0.0.2"));
  manager->StopArea(QStringLiteral("A"));
  EXPECT_EQ(manager->GetDriverCount(), 0);
  EXPECT_TRUE(TestDrive::alive.empty());
  EXPECT_FALSE(manager->IsStorageRunning());
}

// A port that never answers: only who holds it matters here.
class SilentPort : public sim::PtyDevice {
 public:
  SilentPort() { Start(); }
  ~SilentPort() override { Stop(); }
  sim::Bytes Answer(const sim::Bytes&) override { return {}; }
};

// Devices of two models on one COM port, with the real drivers on a pseudo-terminal: the second
// model's driver cannot have the port, and its box names the device of this program that holds it,
// in the area being started and in another area, as well as any second number that leads to the
// same device. Once the holder stops, the port is opened without a word.
TEST_F(DriveManagerTest, APortHeldByAnotherModelsDeviceOfTheProgramIsToldByThatDevice) {
  InstallDriveCreator();
  SilentPort port;
  sim::ResolvePorts({{1, port.Path()}, {6, port.Path()}});
  platform::RecordingPrompt prompt;
  const auto held = [](int port, const char* area, const char* holder, const char* holderModel, const char* refused,
                       const char* refusedModel) {
    return QStringLiteral("打开串口失败，串口:%1 被占用！").arg(port) + QLatin1Char('\n') +
           QStringLiteral("串口:%1 已由本程序库区“%2”的设备“%3”(%4)使用。一个串口只能接同一型号的设备: "
                          "请在设备树中右击设备“%5”(%6), 选“设备属性”改用另一个串口。")
               .arg(QString::number(port), QString::fromUtf8(area), QString::fromUtf8(holder),
                    QString::fromUtf8(holderModel), QString::fromUtf8(refused), QString::fromUtf8(refusedModel));
  };
  CDeviceList first, second;
  AddDevice(first, DEVICE_TYPE_QX520TH, QStringLiteral("1"), 1);
  AddDevice(first, DEVICE_TYPE_QX530TH, QStringLiteral("2"), 1);  // new devices both start on COM1
  ASSERT_EQ(manager->StartArea(QStringLiteral("一号库房"), &first, &viewA), 1);
  EXPECT_EQ(manager->GetDriverCount(), 2);
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{held(1, "一号库房", "D1", "QX520TH", "D2", "QX530TH")});
  // Another area: a third model on COM1, and one on COM6, whose path is COM1's device.
  prompt.Clear();
  CDevice* other = AddDevice(second, DEVICE_TYPE_QX2450, QStringLiteral("3"), 1);
  EXPECT_EQ(manager->StartArea(QStringLiteral("二号库房"), &second, &viewB), 0);
  other->SetSerialPort(6);
  EXPECT_EQ(manager->StartArea(QStringLiteral("二号库房"), &second, &viewB), 0);
  EXPECT_EQ(prompt.Texts(), (std::vector<QString>{held(1, "一号库房", "D1", "QX520TH", "D3", "QX2450"),
                                                  held(6, "一号库房", "D1", "QX520TH", "D3", "QX2450")}));
  // The holder's area stopped: the port is free for the other model.
  prompt.Clear();
  manager->StopArea(QStringLiteral("一号库房"));
  EXPECT_EQ(manager->StartArea(QStringLiteral("二号库房"), &second, &viewB), 1);
  EXPECT_TRUE(prompt.Texts().empty()) << prompt.Texts().front().toStdString();
  manager->Shutdown();
  sim::ResetResolver();
}

class StorageTest : public DriveManagerTest, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() != Engine::Sqlite) ORV_REQUIRE_MYSQL();
    DriveManagerTest::SetUp();
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    areas()->InsertArea(QStringLiteral("库区"));
    areaId = areas()->GetAreaId(QStringLiteral("库区"));
  }
  CReservoirAreaMgr* areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }
  QStringList Rows(const char* sql) { return dbtest::Column(env.db(), QString::fromUtf8(sql)); }
  // The database takes no history row while Refuse(true) holds (so from the start), as a full
  // table would: MariaDB answers 1114 "history is full" (a trigger's SIGNAL with that number), and
  // SQLite SQLITE_FULL with that text (a function of the storage connections, called by a
  // temporary trigger of theirs, so the test's own connection writes as usual).
  void InstallRefusal() {
    CBasicDb* db = env.db();
    ASSERT_TRUE(db->Execute(QStringLiteral("drop table if exists storage_fault")));
    ASSERT_TRUE(db->Execute(QStringLiteral("create table storage_fault(fail integer)")));
    ASSERT_TRUE(db->Execute(QStringLiteral("insert into storage_fault values(1)")));
    if (GetParam() != Engine::Sqlite) {
      ASSERT_TRUE(db->Execute(QStringLiteral(
          "create trigger history_fault before insert on history for each row "
          "begin if (select fail from storage_fault) = 1 then "
          "signal sqlstate 'HY000' set mysql_errno = 1114, message_text = 'history is full'; end if; end")))
          << db->GetLastError().toStdString();
      return;
    }
    CDriveManager::SetStorageConnectionFactory([this]() -> std::unique_ptr<CBasicDb> {
      std::unique_ptr<CBasicDb> own = env.db()->OpenSecondConnection();
      auto* sqlite = dynamic_cast<CSqliteDb*>(own.get());
      if (!sqlite) return nullptr;
      sqlite3_create_function_v2(
          sqlite->Handle(), "history_full", 0, SQLITE_UTF8, nullptr,
          [](sqlite3_context* ctx, int, sqlite3_value**) {
            sqlite3_result_error(ctx, "history is full", -1);
            sqlite3_result_error_code(ctx, SQLITE_FULL);
          },
          nullptr, nullptr, nullptr);
      own->Execute(QStringLiteral("create temp trigger history_fault before insert on main.history "
                                  "when (select fail from main.storage_fault) = 1 begin select history_full(); end"));
      return own;
    });
  }
  void Refuse(bool on) {
    ASSERT_TRUE(env.db()->Execute(QStringLiteral("update storage_fault set fail = ?"), {on ? 1 : 0}));
  }
  void RemoveRefusal() {
    if (GetParam() != Engine::Sqlite) EXPECT_TRUE(env.db()->Execute(QStringLiteral("drop trigger history_fault")));
    CDriveManager::SetStorageConnectionFactory(nullptr);
    EXPECT_TRUE(env.db()->Execute(QStringLiteral("drop table storage_fault")));
  }
  void TearDown() override {
    DriveManagerTest::TearDown();
    CDriveManager::SetStorageConnectionFactory(nullptr);
  }
  // A QX530TH of three channels (300 s) with `id` in the area, every channel online with a reading
  // its driver serves; the area is started with it between the two unless `start` is false.
  std::vector<CChannel*> AddReadingDevice(CDeviceList& list, const QString& id, bool start = true) {
    CDevice* d = AddDevice(list, DEVICE_TYPE_QX530TH, id, 3, areaId);
    if (start) EXPECT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &viewA), 1);
    std::vector<CChannel*> channels;
    d->GetChannels(channels);
    for (CChannel* c : channels) {
      c->ResetForAcquisition(1);
      c->SetValues(999, 20, 50);
      TestDrive::values[{id, c->GetChannelNo()}] = {20, 50};
    }
    return channels;
  }
  dbtest::ManagerFixture env{GetParam()};
  int areaId = -1;
};

TEST_P(StorageTest, UnifiedDevicesStoreEveryOnlineChannelAtTheirInterval) {
  CDeviceList list;
  CDevice* d = AddDevice(list, DEVICE_TYPE_QX530TH, QStringLiteral("7"), 3, areaId);  // 3 channels, 300 s
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &viewA), 1);
  std::vector<CChannel*> channels;
  d->GetChannels(channels);
  for (CChannel* c : channels) c->ResetForAcquisition(1);
  TestDrive::values = {{{QStringLiteral("7"), 1}, {21.26f, 55}}, {{QStringLiteral("7"), 2}, {22, 56}},
                       {{QStringLiteral("7"), 3}, {23, 57}}};
  const int64_t t0 = 1'800'000'000;
  channels[0]->SetValues(t0 - 1, 21.26f, 55);
  channels[1]->SetValues(t0 - 1, 22, 56);  // channel 3 has no reading yet: not stored
  RecordingBackup backup;
  EXPECT_EQ(manager->StorageTick(t0, nullptr, &backup), 2);
  EXPECT_EQ(manager->StorageTick(t0 + 299, nullptr, &backup), 0);
  channels[2]->SetValues(t0 + 299, 23, 57);
  EXPECT_EQ(manager->StorageTick(t0 + 300, nullptr, &backup), 3);
  EXPECT_EQ(Rows("select count(*) from history").value(0).toInt(), 5);
  EXPECT_EQ(Rows("select temp_value from history where channel_id = 1 order by time").value(0).toDouble(), 21.3);
  const QString time0 = FormatTime(t0);
  EXPECT_EQ(dbtest::Count(env.db(), QStringLiteral("select count(*) from history where time = ?"), {time0}), 2);
  EXPECT_EQ(dbtest::Count(env.db(), QStringLiteral("select count(*) from history where reservoir_id = ?"), {areaId}), 5);
  ASSERT_EQ(backup.records.size(), 5u);
  EXPECT_EQ(backup.records[0], QStringLiteral("库区/D7/D7-CH01@") + time0 + QStringLiteral("=21.26"));
  // Each pass that backed rows up ends with a flush, after its last record.
  EXPECT_EQ(backup.flushes, 2);
  EXPECT_EQ(backup.flushedRecords, 5u);
  EXPECT_EQ(Rows("select count(*) from warn").value(0).toInt(), 0);
  manager->Shutdown();
}

TEST_P(StorageTest, AllChannelsOfflineStoreNothingAndKeepTheSaveTime) {
  CDeviceList list;
  CDevice* d = AddDevice(list, DEVICE_TYPE_QX520TH, QStringLiteral("8"), 3, areaId);
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &viewA), 1);
  TestDrive::values = {{{QStringLiteral("8"), 1}, {20, 50}}};
  CChannel* c = d->FindChannel(1);
  c->ResetForAcquisition(1);
  korb::SetNowOverride(1000);
  c->CheckOnline();
  korb::SetNowOverride(2000);
  ASSERT_EQ(c->CheckOnline(), 0);
  EXPECT_EQ(manager->StorageTick(2000, nullptr, nullptr), 0);
  EXPECT_EQ(d->GetLastUnifySaveTime(), 0);
  c->SetValues(2001, 20, 50);
  EXPECT_EQ(manager->StorageTick(2001, nullptr, nullptr), 1);
  EXPECT_EQ(d->GetLastUnifySaveTime(), 2001);
  manager->Shutdown();
}

TEST_P(StorageTest, ChannelsInAlarmWriteAlarmRowsAtTheirOwnIntervals) {
  CDeviceList list;
  CDevice* d = AddDevice(list, DEVICE_TYPE_QX520TH, QStringLiteral("9"), 3, areaId);
  d->SetUnifySave(0);
  CChannel* c = d->FindChannel(1);
  c->SetSaveInterval(60);
  c->SetAlarmSaveIntervalOn(1);
  c->SetAlarmSaveInterval(10);
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &viewA), 1);
  c->ResetForAcquisition(1);
  TestDrive::values = {{{QStringLiteral("9"), 1}, {130, 50}}};
  DAlarmChange change;
  c->SetReading(5000, 130, 50, change);
  c->UpdateAlarmFlag();
  EXPECT_EQ(manager->StorageTick(5000, nullptr, nullptr), 1);  // the alarm began: at once
  EXPECT_EQ(manager->StorageTick(5009, nullptr, nullptr), 0);
  EXPECT_EQ(manager->StorageTick(5010, nullptr, nullptr), 1);  // alarm interval 10 s
  EXPECT_EQ(Rows("select count(*) from warn").value(0).toInt(), 2);
  EXPECT_EQ(Rows("select remark from warn").value(0), QStringLiteral("温度超过上上限"));
  // Beyond the outer limit the row carries the outer limits.
  EXPECT_EQ(Rows("select temp_up_limit from warn").value(0).toDouble(), 120);
  EXPECT_EQ(Rows("select temp_down_limit from warn").value(0).toDouble(), -10);
  manager->Shutdown();
}

// The first commit on the storage connection really fails: on SQLite a deferred foreign key that the
// first pass breaks (the commit is refused and the transaction stays open), on MariaDB a connection
// cut by the proxy as the commit goes out (the server rolls the transaction back).
TEST_P(StorageTest, APassWhoseCommitFailsIsRolledBackAndWrittenAgain) {
  CDeviceList list;
  const std::vector<CChannel*> channels = AddReadingDevice(list, QStringLiteral("6"));
  std::unique_ptr<CBasicDb> own;
  std::unique_ptr<sim::TcpProxy> proxy;
  int spoiled = 0;
  if (GetParam() == Engine::Sqlite) {
    own = env.db()->OpenSecondConnection();
    ASSERT_TRUE(own);
    auto* sqlite = dynamic_cast<CSqliteDb*>(own.get());
    ASSERT_TRUE(sqlite);
    // True once only, whatever a rollback undoes.
    ASSERT_EQ(sqlite3_create_function_v2(
                  sqlite->Handle(), "spoil_once", 0, SQLITE_UTF8, &spoiled,
                  [](sqlite3_context* ctx, int, sqlite3_value**) {
                    int* count = static_cast<int*>(sqlite3_user_data(ctx));
                    sqlite3_result_int(ctx, (*count)++ == 0);
                  },
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const char* sql : {"PRAGMA foreign_keys = ON", "create temp table parent(id integer primary key)",
                            "create temp table child(parent_id integer references parent(id) "
                            "deferrable initially deferred)",
                            "create temp trigger spoil after insert on main.history when spoil_once() "
                            "begin insert into child values(1); end"}) {
      ASSERT_TRUE(own->Execute(QString::fromUtf8(sql))) << sql << own->GetLastError().toStdString();
    }
  } else {
    proxy = std::make_unique<sim::TcpProxy>("127.0.0.1", dbtest::MySqlPort());
    ASSERT_TRUE(proxy->Start());
    own = std::make_unique<CMySqlDb>();
    ASSERT_TRUE(own->Open(dbtest::MySqlConnectionVia(proxy->port()))) << own->GetLastError().toStdString();
    proxy->CutWhenClientSends("commit");
  }
  EXPECT_EQ(manager->StorageTick(1000, own.get(), nullptr), 3);
  if (proxy) EXPECT_TRUE(proxy->HasCut());
  if (GetParam() == Engine::Sqlite) EXPECT_EQ(spoiled, 6);  // three rows, then the same three again
  EXPECT_EQ(Rows("select count(*) from history").value(0).toInt(), 3);
  // Nothing is left open on the storage connection: the next pass is stored too.
  for (CChannel* c : channels) c->SetValues(1299, 21, 51);
  EXPECT_EQ(manager->StorageTick(1300, own.get(), nullptr), 3);
  EXPECT_EQ(Rows("select count(*) from history").value(0).toInt(), 6);
  manager->Shutdown();
}

// The table refuses the rows of a pass for another reason than their key (as a full table or a lock
// wait would; InstallRefusal). The pass is rolled back
// and its rows are stored by the next one; a row of it that meanwhile reached the table (the same
// reading) is refused by its key and counts once as stored. Every reading is stored exactly once.
TEST_P(StorageTest, ARefusedPassKeepsItsRowsAndOnlyTheKeyCountsAsStored) {
  CDeviceList list;
  const std::vector<CChannel*> channels = AddReadingDevice(list, QStringLiteral("5"));
  CBasicDb* db = env.db();
  ASSERT_NO_FATAL_FAILURE(InstallRefusal());

  EXPECT_EQ(manager->StorageTick(1000, nullptr, nullptr), 0);
  EXPECT_EQ(manager->StorageTick(1001, nullptr, nullptr), 0);  // still refused: nothing is given up
  EXPECT_EQ(Rows("select count(*) from history").value(0).toInt(), 0);

  // The refusal ends; meanwhile channel 2's reading of the first pass reached the table.
  Refuse(false);
  DHistoryRow early = CDriveManager::ChannelHistoryRow(*channels[1], FormatTime(1000), 20, 50);
  ASSERT_TRUE(areas()->InsertHistoryRow(early)) << db->GetLastError().toStdString();
  for (CChannel* c : channels) c->SetValues(1299, 21, 51);
  EXPECT_EQ(manager->StorageTick(1300, nullptr, nullptr), 6);
  EXPECT_EQ(Rows("select count(*) from history").value(0).toInt(), 6);
  for (int64_t t : {1000, 1300}) {
    EXPECT_EQ(dbtest::Count(db, QStringLiteral("select count(*) from history where time = ?"), {FormatTime(t)}), 3)
        << t;
  }
  // Nothing waits any more.
  EXPECT_EQ(manager->StorageTick(1301, nullptr, nullptr), 0);
  EXPECT_EQ(Rows("select count(*) from history").value(0).toInt(), 6);
  manager->Shutdown();
  RemoveRefusal();
}

using acqtest::RecordingReport;

// While the table refuses the passes, every pass says so in the status bar with the engine's reason
// and the readings waiting; past one minute of failure one message box tells it (one an outage);
// past the bound the oldest readings are dropped, counted and told; and the pass that stores them
// again says so.
TEST_P(StorageTest, TheUserIsToldWhileReadingsCannotBeStored) {
  platform::RecordingPrompt prompt;
  RecordingReport report;
  CDriveManager::SetStorageReport(&report);
  CDriveManager::SetStorageWaitingLimit(6);  // two passes of the device
  CDeviceList list;
  const std::vector<CChannel*> channels = AddReadingDevice(list, QStringLiteral("3"));  // 3 channels, 300 s
  CBasicDb* db = env.db();
  ASSERT_NO_FATAL_FAILURE(InstallRefusal());
  const auto failing = [&](size_t waiting, size_t dropped) {
    const QString text = report.Last();
    EXPECT_TRUE(text.contains(QStringLiteral("history is full"))) << text.toStdString();
    // The text with the engine's reason in its place.
    const QString form = StorageFailingText(QStringLiteral("\x01"), waiting, dropped);
    const qsizetype at = form.indexOf(QLatin1Char('\x01'));
    const QString before = form.left(at), after = form.mid(at + 1);
    EXPECT_TRUE(text.startsWith(before) && text.endsWith(after)) << text.toStdString();
    return text.mid(before.size(), text.size() - before.size() - after.size());
  };

  EXPECT_EQ(manager->StorageTick(1000, nullptr, nullptr), 0);
  const QString reason = failing(3, 0);
  EXPECT_EQ(manager->StorageTick(1059, nullptr, nullptr), 0);  // not yet a minute
  failing(3, 0);
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_EQ(manager->StorageTick(1060, nullptr, nullptr), 0);
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Texts()[0], StorageFailureNoticeText(60, reason, 3));
  EXPECT_EQ(prompt.Captions()[0], QString::fromUtf8(kStorageNoticeCaption));
  EXPECT_EQ(manager->StorageTick(1062, nullptr, nullptr), 0);
  EXPECT_EQ(manager->StorageTick(1300, nullptr, nullptr), 0);  // at the bound: nothing dropped
  failing(6, 0);
  EXPECT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(manager->StorageTick(1600, nullptr, nullptr), 0);  // past it: the oldest pass goes
  failing(6, 3);
  ASSERT_EQ(prompt.Texts().size(), 2u);
  EXPECT_EQ(prompt.Texts()[1], StorageDroppedNoticeText(6, 3));

  Refuse(false);
  EXPECT_EQ(manager->StorageTick(1601, nullptr, nullptr), 6);
  EXPECT_EQ(report.Last(), StorageRecoveredText(6, 3, 601));
  EXPECT_EQ(Rows("select count(*) from history").value(0).toInt(), 6);
  EXPECT_EQ(dbtest::Count(db, QStringLiteral("select count(*) from history where time = ?"), {FormatTime(1000)}), 0);
  const size_t told = report.texts.size();
  EXPECT_EQ(manager->StorageTick(1602, nullptr, nullptr), 0);  // nothing to say while it works
  EXPECT_EQ(report.texts.size(), told);

  // A new outage gets its own message box.
  Refuse(true);
  EXPECT_EQ(manager->StorageTick(1900, nullptr, nullptr), 0);
  EXPECT_EQ(manager->StorageTick(1961, nullptr, nullptr), 0);
  ASSERT_EQ(prompt.Texts().size(), 3u);
  EXPECT_EQ(prompt.Texts()[2], StorageFailureNoticeText(61, reason, 3));  // its first second past the minute

  manager->Shutdown();
  CDriveManager::SetStorageReport(nullptr);
  CDriveManager::SetStorageWaitingLimit(kStorageWaitingRowsLimit);
  RemoveRefusal();
}

// The pass that stores the waiting readings again counts what it stored: those that waited and the
// readings of its own second.
TEST_P(StorageTest, TheRecoveryCountsTheReadingsItStored) {
  platform::RecordingPrompt prompt;
  RecordingReport report;
  CDriveManager::SetStorageReport(&report);
  CDeviceList list;
  const std::vector<CChannel*> channels = AddReadingDevice(list, QStringLiteral("3"));  // 3 channels, 300 s
  ASSERT_NO_FATAL_FAILURE(InstallRefusal());
  EXPECT_EQ(manager->StorageTick(1000, nullptr, nullptr), 0);
  EXPECT_TRUE(report.Last().startsWith(StorageFailingText(QString(), 3, 0).left(10))) << report.Last().toStdString();
  Refuse(false);
  EXPECT_EQ(manager->StorageTick(1300, nullptr, nullptr), 6);  // 3 that waited, 3 of its own
  EXPECT_EQ(report.Last(), StorageRecoveredText(6, 0, 300));
  manager->Shutdown();
  CDriveManager::SetStorageReport(nullptr);
  RemoveRefusal();
}

// The storage thread itself tells it, on the program's clock.
TEST_P(StorageTest, TheStorageThreadTellsAnOutageAndItsEnd) {
  platform::RecordingPrompt prompt;
  RecordingReport report;
  CDriveManager::SetStorageReport(&report);
  CDeviceList list;
  const std::vector<CChannel*> channels = AddReadingDevice(list, QStringLiteral("2"), false);
  ASSERT_NO_FATAL_FAILURE(InstallRefusal());
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  korb::SetNowOverride(1000);
  CDriveManager::SetStoragePeriod(std::chrono::milliseconds(10));
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &viewA), 1);
  EXPECT_TRUE(waitFor([&] { return report.Last().contains(QStringLiteral("history is full")); }))
      << report.Last().toStdString();
  EXPECT_TRUE(prompt.Texts().empty());
  // The clock moves on 61 s at once: the sampler's gap is told, and the outage's box with its length.
  korb::SetNowOverride(1061);
  const auto outageBox = [&] {
    const std::vector<QString> boxes = prompt.Texts();
    return std::count_if(boxes.begin(), boxes.end(), [](const QString& box) {
      return box.startsWith(StorageFailureNoticeText(61, QString(), 0).left(8));
    });
  };
  EXPECT_TRUE(waitFor([&] { return outageBox() == 1; }));
  Refuse(false);
  EXPECT_TRUE(waitFor([&] { return report.Last() == StorageRecoveredText(3, 0, 61); })) << report.Last().toStdString();
  manager->Shutdown();
  EXPECT_EQ(outageBox(), 1);
  EXPECT_EQ(prompt.Texts().size(), 2u);  // and the gap's
  EXPECT_EQ(Rows("select count(*) from history").value(0).toInt(), 3);
  CDriveManager::SetStorageReport(nullptr);
  RemoveRefusal();
}

// Readings still waiting when acquisition is shut down (as the program ends) are counted in a message
// box, once; they are kept for a later start.
TEST_P(StorageTest, ReadingsStillWaitingAtShutDownAreTold) {
  platform::RecordingPrompt prompt;
  CDeviceList list;
  const std::vector<CChannel*> channels = AddReadingDevice(list, QStringLiteral("2"), false);
  ASSERT_NO_FATAL_FAILURE(InstallRefusal());
  RecordingReport report;
  CDriveManager::SetStorageReport(&report);
  korb::SetNowOverride(1000);
  CDriveManager::SetStoragePeriod(std::chrono::milliseconds(10));
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &viewA), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!report.Last().contains(QStringLiteral("history is full")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(report.Last().contains(QStringLiteral("history is full")));
  EXPECT_TRUE(prompt.Texts().empty());
  manager->Shutdown();
  EXPECT_EQ(prompt.Texts(), std::vector<QString>({StorageWaitingAtShutdownText(3)}));
  manager->Shutdown();  // told once
  EXPECT_EQ(prompt.Texts().size(), 1u);
  // They are still kept: a start that reaches the database stores them.
  Refuse(false);
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &viewA), 1);
  // (with how long they waited, on the real clock)
  const auto stored = [&] {
    const QString last = report.Last();
    return last.startsWith(QStringLiteral("历史数据已恢复保存")) && last.endsWith(QStringLiteral(", 3 条等待的数据已保存"));
  };
  while (!stored() && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(stored()) << report.Last().toStdString();
  manager->Shutdown();
  EXPECT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(Rows("select count(*) from history").value(0).toInt(), 3);
  CDriveManager::SetStorageReport(nullptr);
  RemoveRefusal();
}

// Before a device is deleted its waiting readings are stored: while the database refuses them the
// wait gives up (the deletion is refused), and once it takes them they are in the table when the wait
// returns, with acquisition stopped.
TEST_P(StorageTest, ADevicesWaitingReadingsAreStoredBeforeItsDeletion) {
  platform::RecordingPrompt prompt;
  RecordingReport report;
  CDriveManager::SetStorageReport(&report);
  CDeviceList list;
  const std::vector<CChannel*> channels = AddReadingDevice(list, QStringLiteral("2"), false);
  ASSERT_NO_FATAL_FAILURE(InstallRefusal());
  korb::SetNowOverride(1000);
  CDriveManager::SetStoragePeriod(std::chrono::milliseconds(10));
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &viewA), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!report.Last().contains(QStringLiteral("history is full")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  manager->StopArea(QStringLiteral("库区"));
  const QString id = channels[0]->GetDeviceId();
  const std::vector<std::pair<int, QString>> device{{channels[0]->GetAreaId(), id}};
  EXPECT_EQ(manager->StoreWaitingReadingsOf(device, std::chrono::milliseconds(300)), device);
  EXPECT_EQ(manager->WaitingReadings(), 3u);
  // Another device, and the same device id in another area, have nothing waiting.
  EXPECT_TRUE(manager->StoreWaitingReadingsOf({{channels[0]->GetAreaId(), QStringLiteral("no such device")},
                                               {channels[0]->GetAreaId() + 1, id}},
                                              std::chrono::milliseconds(0))
                  .empty());
  Refuse(false);
  EXPECT_TRUE(manager->StoreWaitingReadingsOf(device, std::chrono::seconds(20)).empty());
  EXPECT_EQ(dbtest::Count(env.db(), QStringLiteral("select count(*) from history where device_id = ?"), {id}), 3);
  manager->Shutdown();
  EXPECT_TRUE(prompt.Texts().empty());
  CDriveManager::SetStorageReport(nullptr);
  RemoveRefusal();
}

// A daily backup file that cannot be written is told in the status bar and a message box, once per
// file however many passes and runs of the thread meet it.
TEST_F(DriveManagerTest, ABackupFileThatCannotBeWrittenIsToldOncePerFile) {
  class FailingBackup : public RecordingBackup {
   public:
    bool TakeFailure(QString& path, QString& reason) override {
      if (told >= files.size()) return false;
      path = files[told++];
      reason = QStringLiteral("No space left on device");
      return true;
    }
    std::vector<QString> files;
    size_t told = 0;
  };
  platform::RecordingPrompt prompt;
  RecordingReport report;
  CDriveManager::SetStorageReport(&report);
  FailingBackup backup;
  backup.files = {QStringLiteral("/b/2026-12-16.qvd"), QStringLiteral("/b/2026-12-16.qvd"),
                  QStringLiteral("/b/2026-12-17.qvd")};
  manager->StorageTick(1000, nullptr, &backup);
  manager->StorageTick(1001, nullptr, &backup);
  const std::vector<QString> expected = {
      BackupFailureText(QStringLiteral("/b/2026-12-16.qvd"), QStringLiteral("No space left on device")),
      BackupFailureText(QStringLiteral("/b/2026-12-17.qvd"), QStringLiteral("No space left on device"))};
  EXPECT_EQ(prompt.Texts(), expected);
  EXPECT_EQ(report.texts, expected);
  CDriveManager::SetStorageReport(nullptr);
}

// The bound keeps at least a day of 1,280 channels stored every 60 s.
static_assert(kStorageWaitingRowsLimit >= size_t{1280} * (24 * 3600 / 60));

TEST_P(StorageTest, WithoutItsOwnConnectionAPassWaitsForTheNext) {
  CDeviceList list;
  const std::vector<CChannel*> channels = AddReadingDevice(list, QStringLiteral("4"));
  int attempts = 0;
  CDriveManager::SetStorageConnectionFactory([&attempts]() -> std::unique_ptr<CBasicDb> {
    if (attempts++ == 0) return nullptr;  // the first connection cannot be made
    return DataBaseManager::Instance()->OpenSecondConnection();
  });
  // Nothing goes through the program's shared connection; the rows wait.
  EXPECT_EQ(manager->StorageTick(1000, nullptr, nullptr), 0);
  EXPECT_EQ(Rows("select count(*) from history").value(0).toInt(), 0);
  // The next pass makes the connection and stores them with its own (none due yet).
  EXPECT_EQ(manager->StorageTick(1001, nullptr, nullptr), 3);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(dbtest::Count(env.db(), QStringLiteral("select count(*) from history where time = ?"), {FormatTime(1000)}),
            3);
  CDriveManager::SetStorageConnectionFactory(nullptr);
  manager->Shutdown();
}

// A channel whose area is unknown (-1) cannot be keyed: its readings are never written nor counted as
// stored; they go to the rejected-readings file with the reason, and the user is told once.
TEST_P(StorageTest, ReadingsThatCannotBeKeyedAreSetAsideAndTold) {
  platform::RecordingPrompt prompt;
  RecordingReport report;
  CDriveManager::SetStorageReport(&report);
  CDeviceList list;
  CDevice* lost = AddDevice(list, DEVICE_TYPE_QX530TH, QStringLiteral("11"), 3, -1);
  const std::vector<CChannel*> channels = AddReadingDevice(list, QStringLiteral("12"));
  std::vector<CChannel*> lostChannels;
  lost->GetChannels(lostChannels);
  for (CChannel* c : lostChannels) {
    c->ResetForAcquisition(1);
    c->SetValues(999, 20, 50);
    TestDrive::values[{QStringLiteral("11"), c->GetChannelNo()}] = {20, 50};
  }
  EXPECT_EQ(manager->StorageTick(1000, nullptr, nullptr), 3);  // the keyed device's rows only
  EXPECT_EQ(manager->StorageTick(1300, nullptr, nullptr), 3);
  EXPECT_EQ(Rows("select count(*) from history").value(0).toInt(), 6);
  EXPECT_EQ(manager->WaitingReadings(), 0u);
  QFile file(QDir(GetBackupPath()).filePath(QString::fromUtf8(kRejectedReadingsFileName)));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = platform::codepage::ToUnicode(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 7);  // the titles and two seconds of three channels
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("库区,D11,"))) << lines[1].toStdString();
  // The reason holds a comma: quoted, as the history export quotes such a text.
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\"%1\"").arg(QString::fromUtf8(kStorageUnkeyedText)))) << lines[1].toStdString();
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Texts()[0], StorageRejectedNoticeText(3, QString::fromUtf8(kStorageUnkeyedText), file.fileName()));
  EXPECT_EQ(report.Last(), StorageRejectedText(6, file.fileName(), QString::fromUtf8(kStorageUnkeyedText)));
  manager->Shutdown();
  // Nothing waits: the close says where the readings set aside went.
  ASSERT_EQ(prompt.Texts().size(), 2u);
  EXPECT_EQ(prompt.Texts()[1], StorageSetAsideAtShutdownText(6, file.fileName()));
  CDriveManager::SetStorageReport(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Engines, StorageTest, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Odbc),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

// Storage passes on SQLite cut short by SIGKILL: a child process stores pass after pass of twenty
// devices and reports each pass the call returned as stored; it is killed at a random moment, and
// the next child goes on where it stopped, on the same file. The database stays whole, every pass
// that was reported is there in full, and no pass is there in part.
TEST_F(DriveManagerTest, KilledStoragePassesOnSqliteLoseNothingCommitted) {
  dbtest::ManagerFixture env{Engine::Sqlite};
  ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  areas->InsertArea(QStringLiteral("库区"));
  const int areaId = areas->GetAreaId(QStringLiteral("库区"));
  constexpr int kDevices = 20;
  constexpr int kRowsPerPass = kDevices * 3;  // three channels each
  CDeviceList list;
  std::vector<CChannel*> channels;
  for (int i = 1; i <= kDevices; ++i) {
    CDevice* d = AddDevice(list, DEVICE_TYPE_QX530TH, QString::number(i), 3, areaId);
    d->GetChannels(channels);
  }
  ASSERT_EQ(channels.size(), size_t(kRowsPerPass));
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &viewA), 1);
  for (CChannel* c : channels) c->ResetForAcquisition(1);
  const QString file = GetDataPath();
  const int64_t t0 = 1'800'000'000;
  const auto passTime = [&](int pass) { return FormatTime(t0 + int64_t(pass) * 300); };

  // The storage thread just started reads the clock in local time: let it reach its wait before the
  // first fork (see the stalled children below).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::set<int> reported;
  int next = 1;
  int stalls = 0;
  for (int round = 0; round < 12 && !HasFailure(); ++round) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      for (int pass = next;; ++pass) {
        const int64_t t = t0 + int64_t(pass) * 300;
        for (int i = 1; i <= kDevices; ++i) {
          for (int no = 1; no <= 3; ++no) TestDrive::values[{QString::number(i), no}] = {float(pass % 1000), float(no)};
        }
        for (CChannel* c : channels) c->SetValues(t - 1, float(pass % 1000), 50);
        const int stored = manager->StorageTick(t, nullptr, nullptr);
        if (stored == kRowsPerPass && write(pipeFds[1], &pass, sizeof pass) != sizeof pass) _exit(1);
        if (stored != kRowsPerPass) _exit(2);
      }
    }
    close(pipeFds[1]);
    // A child forked while another thread of this process held a lock of the C library (the time
    // zone's, taken by every local-time conversion) never gets it: such a child is killed and the
    // round forked again.
    pollfd ready{pipeFds[0], POLLIN, 0};
    if (poll(&ready, 1, 5'000) == 0) {
      ASSERT_EQ(kill(child, SIGKILL), 0);
      ASSERT_EQ(waitpid(child, nullptr, 0), child);
      close(pipeFds[0]);
      ASSERT_LT(++stalls, 3) << "children stalled before their first pass";
      --round;
      continue;
    }
    int pass = 0;
    ASSERT_EQ(read(pipeFds[0], &pass, sizeof pass), ssize_t(sizeof pass)) << "the child stored nothing";
    reported.insert(pass);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 100000));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << " status " << status;
    while (read(pipeFds[0], &pass, sizeof pass) == ssize_t(sizeof pass)) reported.insert(pass);
    close(pipeFds[0]);
    // The pass after the last one reported may have been committed just before the kill.
    next = *reported.rbegin() + 2;

    // A connection of its own, as the program's next start would make.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") << "round " << round;
    sqlite3_finalize(check);
    sqlite3_stmt* counts = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select time, count(*) from history group by time", -1, &counts, nullptr),
              SQLITE_OK);
    std::map<QString, int> perTime;
    while (sqlite3_step(counts) == SQLITE_ROW) {
      perTime[QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(counts, 0)))] =
          sqlite3_column_int(counts, 1);
    }
    sqlite3_finalize(counts);
    sqlite3_close(db);
    for (const int p : reported) {
      EXPECT_EQ(perTime[passTime(p)], kRowsPerPass) << "round " << round << ": pass " << p << " was reported stored";
    }
    for (const auto& [time, count] : perTime) {
      EXPECT_EQ(count, kRowsPerPass) << "round " << round << ": a pass at " << time.toStdString() << " in part";
    }
  }
  EXPECT_GT(reported.size(), 12u);
}

// A database server that stops answering (a proxy that holds what both sides send).
class StalledServerTest : public DriveManagerTest {
 protected:
  void SetUp() override {
    ORV_REQUIRE_MYSQL();
    DriveManagerTest::SetUp();
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    proxy = std::make_unique<sim::TcpProxy>("127.0.0.1", dbtest::MySqlPort());
    ASSERT_TRUE(proxy->Start());
    const std::string through = dbtest::MySqlConnectionVia(proxy->port());
    // Limits far beyond what a start or stop may take: only the manager's own bound can help.
    CMySqlBasicDb::SetTimeouts({30, 30, 30});
    CDriveManager::SetStorageConnectionFactory([through]() -> std::unique_ptr<CBasicDb> {
      auto db = std::make_unique<CMySqlDb>();
      if (!db->Open(through)) return nullptr;
      return db;
    });
    CDriveManager::SetStoragePeriod(std::chrono::milliseconds(50));
  }
  void TearDown() override {
    if (proxy) proxy->Forward();
    DriveManagerTest::TearDown();
    CDriveManager::SetStorageConnectionFactory(nullptr);
    CMySqlBasicDb::SetTimeouts({});
  }
  template <typename F>
  static double Seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  dbtest::ManagerFixture env{Engine::MySql};
  std::unique_ptr<sim::TcpProxy> proxy;
};

TEST_F(StalledServerTest, AConnectionToAServerThatDoesNotAnswerGivesUpInTime) {
  CMySqlBasicDb::SetTimeouts({});  // the defaults
  proxy->Hold();
  CMySqlDb db;
  const double took = Seconds([&] { EXPECT_FALSE(db.Open(dbtest::MySqlConnectionVia(proxy->port()))); });
  EXPECT_LT(took, 15);
  // Told as a server that does not answer, not as a lost connection.
  const QRegularExpression noAnswer(QStringLiteral("^") + QString::fromUtf8(kMySqlNoAnswerError).arg(QStringLiteral("\\d+")) +
                                    QStringLiteral("$"));
  EXPECT_TRUE(noAnswer.match(db.GetLastError()).hasMatch()) << db.GetLastError().toStdString();
}

}  // namespace
