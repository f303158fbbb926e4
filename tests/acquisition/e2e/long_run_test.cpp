// A site run under the real clock with every channel saved every second: the push models
// (QX2450W, QX520TH, QX530TH, QX530THC) and a polled QX530_TH on pseudo-terminals, a QX310 of 128
// channels on the loopback Modbus-TCP simulator (the model's own 4000 ms reply wait), two QX530_G
// sensors through the loopback relay server, and one channel beyond its limits from the start.
// Every channel has a row for every second from its first reading to the stop, none twice, and the
// channel in alarm an alarm row with each. The run lasts ORVALIS_LONG_RUN_SECONDS seconds (default
// 8); the rows due and stored are printed. A run with a database outage made from outside (a server
// stopped with SIGSTOP, then shut down and started again) sets ORVALIS_LONG_RUN_OUTAGE_BOXES to the
// message boxes it expects (one: the outage's); the readings that waited are stored before the
// counts are taken.

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/drivers/drive_models.h"
#include "acquisition/drivers/drive_network.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/helpers.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/prompt.h"
#include "tests/acquisition/support/recording_report.h"
#include "tests/acquisition/support/test_page.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "tests/sim/net_devices.h"
#include "tests/sim/polled_devices.h"
#include "tests/sim/push_devices.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

using dbtest::Engine;
using platform::Rect;
using namespace std::chrono_literals;

namespace {

const QString kArea = QStringLiteral("冷库");

int OutageBoxes() {
  const char* text = std::getenv("ORVALIS_LONG_RUN_OUTAGE_BOXES");
  return text ? std::atoi(text) : 0;
}

int RunSeconds() {
  const char* text = std::getenv("ORVALIS_LONG_RUN_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 8;
}

class LongRunTest : public ::testing::TestWithParam<Engine> {
 protected:
  static void SetUpTestSuite() {
    static int argc = 0;
    static QCoreApplication app(argc, nullptr);
  }
  void SetUp() override {
    if (GetParam() == Engine::MySql) ORV_REQUIRE_MYSQL();
    RegisterModelClasses();
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    InstallDriveCreator();
    // As the program: a connection that could not be made comes back with its reason.
    CDriveManager::SetStorageConnectionFactory([] { return DataBaseManager::Instance()->TryOpenSecondConnection(); });
    CDriveManager::SetStorageReport(&report);
    CAcquisitionController::SetUserTypeSource([] { return 1; });

    qx2450w.SetValues(5, {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, -8.5});
    qx520th.SetValues("1234", -1.0, 60.0);
    qx530th.SetChannels(7, {{21.5, 55.3}, {22.5, 56.3}, {23.5, 57.3}});
    qx530thc.SetValues("01", 18.5, 45.5);
    bus.SetChannel(1, 1, 215, 553);
    bus.SetChannel(1, 2, 220, 560);
    bus.SetChannel(1, 3, 225, 570);
    bus.Start();
    qx310.AddDevice(5);
    for (int c = 1; c <= 128; ++c) qx310.SetChannel(5, c, 10.0f + static_cast<float>(c) / 10, 40.0f);
    sim::ResolvePorts({{11, qx2450w.Path()},
                       {12, qx520th.Path()},
                       {13, qx530th.Path()},
                       {14, qx530thc.Path()},
                       {15, bus.Path()}});
    for (sim::PushDevice* d : std::initializer_list<sim::PushDevice*>{&qx2450w, &qx520th, &qx530th, &qx530thc}) {
      d->StartTimer(500ms);
    }
    relayPusher = std::thread([this] {
      while (!stopPushing) {
        relay.Push(sim::RelayServer::Record("G1", 3, {1, 2, 3, 4, 5, 6}) +
                   sim::RelayServer::Record("G2", 3, {-1, 20, -2, 30, -3, 40}));
        std::this_thread::sleep_for(500ms);
      }
    });

    CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
    ASSERT_TRUE(areas->InsertArea(kArea));
    CDeviceFoctory::SetAreaIdResolver([areas](const QString& a) { return areas->GetAreaId(a); });
    AddSerial(DEVICE_TYPE_QX2450W, "5", 11);
    alarmed = AddSerial(DEVICE_TYPE_QX520TH, "1234", 12)->FindChannel(1);
    AddSerial(DEVICE_TYPE_QX530TH, "7", 13);
    AddSerial(DEVICE_TYPE_QX530THC, "01", 14);
    AddSerial(DEVICE_TYPE_QX530_TH, "1", 15);
    AddNetwork(DEVICE_TYPE_QX310, "5", qx310.Port());
    AddNetwork(DEVICE_TYPE_QX530_G, "G1", relay.Port());
    AddNetwork(DEVICE_TYPE_QX530_G, "G2", relay.Port());
    CDeviceFoctory::SetAreaIdResolver(nullptr);
    alarmed->SetTempLowerLimit(0);  // it reads -1 ℃: in alarm from its first reading
    controller = std::make_unique<CAcquisitionController>(&page);
    page.window.controller = controller.get();
  }
  void TearDown() override {
    if (controller) controller->Stop();
    controller.reset();
    korb::singleton<CDriveManager>::Destroy();
    stopPushing = true;
    if (relayPusher.joinable()) relayPusher.join();
    bus.Stop();
    sim::ResetResolver();
    CDriveManager::SetStorageConnectionFactory(nullptr);
    CDriveManager::SetStorageReport(nullptr);
    CAcquisitionController::SetUserTypeSource(nullptr);
    CDeviceFoctory::SetDriveCreator(nullptr);
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }

  CDevice* Add(int type, const char* serial) {
    CDevice* d = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
        QStringLiteral("D") + QLatin1String(serial), Rect(0, 80, 150, 0), type, QString::fromLatin1(serial), kArea,
        nullptr);
    d->SetSampleInterval(1);
    d->SetUnifySave(0);
    std::vector<CChannel*> channels;
    d->GetChannels(channels);
    for (CChannel* c : channels) c->SetSaveInterval(1);
    EXPECT_TRUE(korb::singleton<CReservoirAreaMgr>::Instance()->InsertDevice(d, kArea));
    page.devices.AddDevice(d);
    return d;
  }
  CDevice* AddSerial(int type, const char* serial, int port) {
    CDevice* d = Add(type, serial);
    d->SetCommunicateMode(CDevice::kCommSerial);
    d->SetSerialPort(port);
    return d;
  }
  CDevice* AddNetwork(int type, const char* serial, std::uint16_t port) {
    CDevice* d = Add(type, serial);
    d->SetCommunicateMode(CDevice::kCommNetwork);
    d->SetNetAddress(QStringLiteral("127.0.0.1"));
    d->SetNetPort(port);
    return d;
  }
  QStringList Column(const QString& sql, const DbParams& params = {}) { return dbtest::Column(env.db(), sql, params); }
  static int64_t Seconds(const QString& time) {
    return QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss")).toSecsSinceEpoch();
  }

  dbtest::ManagerFixture env{GetParam()};
  sim::QX2450WDevice qx2450w;
  sim::QX520THDevice qx520th;
  sim::QX530THPushDevice qx530th;
  sim::QX530THCDevice qx530thc;
  sim::QX530THDevice bus;
  sim::QX310TcpDevice qx310;
  sim::RelayServer relay;
  std::atomic<bool> stopPushing{false};
  std::thread relayPusher;
  acqtest::TestPage page;
  std::unique_ptr<CAcquisitionController> controller;
  platform::RecordingPrompt prompt;
  acqtest::RecordingReport report;
  CChannel* alarmed = nullptr;
};

TEST_P(LongRunTest, EveryChannelHasARowForEverySecondItWasDue) {
  std::vector<CChannel*> channels;
  page.devices.GetAllChannels(channels);
  ASSERT_EQ(channels.size(), 8u + 1 + 3 + 1 + 3 + 128 + 3 + 3);
  const int seconds = RunSeconds();
  controller->Start();
  ASSERT_TRUE(controller->IsAcquiring());
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < static_cast<qint64>(seconds) * 1000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents();
  }
  controller->Stop();
  // The writer stores what still waits (all of it at once after an outage).
  CDriveManager* manager = korb::singleton<CDriveManager>::Instance();
  QElapsedTimer drain;
  drain.start();
  while (manager->WaitingReadings() != 0 && drain.elapsed() < 300'000) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(manager->WaitingReadings(), 0u);
  const qint64 drainMs = drain.elapsed();
  for (const QString& box : prompt.Texts()) std::cout << "box: " << box.toStdString() << std::endl;
  // The storage's status lines, each once where it follows another.
  QString previous;
  for (const QString& text : report.Texts()) {
    if (text != previous) std::cout << "status: " << text.toStdString() << std::endl;
    previous = text;
  }
  EXPECT_EQ(static_cast<int>(prompt.Texts().size()), OutageBoxes());

  // Per channel: every second from its first row to the last pass.
  const QStringList last = Column(QStringLiteral("select max(time) from history"));
  ASSERT_FALSE(last.isEmpty());
  const int64_t lastPass = Seconds(last.value(0));
  int64_t due = 0, stored = 0;
  int missingChannels = 0;
  for (CChannel* c : channels) {
    const QStringList times = Column(QStringLiteral("select time from history where device_id = ? and channel_id = ? "
                                                    "order by time"),
                                     {c->GetDeviceId(), c->GetChannelNo()});
    if (times.isEmpty()) {
      ++missingChannels;
      ADD_FAILURE() << "no rows for " << c->GetDeviceId().toStdString() << "/" << c->GetChannelNo();
      continue;
    }
    const int64_t first = Seconds(times.front());
    due += lastPass - first + 1;
    stored += times.size();
    QStringList once = times;
    EXPECT_EQ(once.removeDuplicates(), 0) << c->GetDeviceId().toStdString() << "/" << c->GetChannelNo();
    EXPECT_EQ(static_cast<int64_t>(times.size()), lastPass - first + 1)
        << c->GetDeviceId().toStdString() << "/" << c->GetChannelNo() << " from " << times.front().toStdString();
  }
  // The channel in alarm: an alarm row with each of its rows, the first one included.
  const DbParams key{alarmed->GetDeviceId(), alarmed->GetChannelNo()};
  const QStringList history =
      Column(QStringLiteral("select time from history where device_id = ? and channel_id = ? order by time"), key);
  const QStringList warn =
      Column(QStringLiteral("select time from warn where device_id = ? and channel_id = ? order by time"), key);
  EXPECT_EQ(warn, history);
  const int passes = Column(QStringLiteral("select count(distinct time) from history")).value(0).toInt();
  std::cout << "run of " << seconds << " s on " << (GetParam() == Engine::MySql ? "MariaDB" : "SQLite") << ": "
            << channels.size() << " channels, " << passes << " seconds stored, rows due " << due << ", stored "
            << stored << ", alarm rows " << warn.size() << " for " << history.size() << " rows of the channel in alarm"
            << "; the readings left at the stop were stored in " << drainMs << " ms" << std::endl;
  EXPECT_EQ(missingChannels, 0);
  EXPECT_EQ(stored, due);
}

INSTANTIATE_TEST_SUITE_P(Engines, LongRunTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return info.param == Engine::MySql ? "MySql" : "Sqlite"; });

}  // namespace
