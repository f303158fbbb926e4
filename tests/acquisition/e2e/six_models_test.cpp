// One area with a device of each push and network model (QX2450W, QX520TH, QX530TH and QX530THC on
// pseudo-terminals, a QX310 on the loopback Modbus-TCP simulator, two QX530_G sensors through the
// loopback relay server) started through the driver manager: the readings reach the channels and
// are stored as history rows under the devices' keys (the clock is injected).

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/drivers/drive_models.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/helpers.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/prompt.h"
#include "tests/acquisition/support/test_page.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "tests/sim/net_devices.h"
#include "tests/sim/push_devices.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

using dbtest::Engine;
using platform::Rect;
using namespace std::chrono_literals;

namespace {

// SetUp starts the injected clock here. The test moves it back to 1 while the channels fill, then
// returns it to this value for storage.
constexpr int64_t kT0 = 1'900'000'000;
const QString kArea = QStringLiteral("冷库");

class SixModelsTest : public ::testing::TestWithParam<Engine> {
 protected:
  // QCoreApplication keeps a reference to argc, so both are static and outlive every test of the
  // suite. WaitFor needs the application object for its event loop.
  static void SetUpTestSuite() {
    static int argc = 0;
    static QCoreApplication app(argc, nullptr);
  }
  void SetUp() override {
    if (GetParam() == Engine::MySql) ORV_REQUIRE_MYSQL();
    RegisterModelClasses();
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    InstallDriveCreator();
    CDriveManager::SetStoragePeriod(std::chrono::milliseconds(50));
    // Storage gets a connection of its own, apart from the one that env.db() uses to count the
    // rows.
    CDriveManager::SetStorageConnectionFactory([] { return DataBaseManager::Instance()->OpenSecondConnection(); });
    CAcquisitionController::SetUserTypeSource([] { return 1; });
    CDriveNetwork::SetDefaultWaits(50, 200, 1000);
    korb::SetNowOverride(kT0);

    qx2450w.SetValues(5, {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, -8.5});
    qx520th.SetValues("1234", -1.0, 60.0);
    qx530th.SetChannels(7, {{21.5, 55.3}, {22.5, 56.3}, {23.5, 57.3}});
    qx530thc.SetValues("01", 18.5, 45.5);
    // Only the first and last of the 128 channels get chosen values. The test checks both rows, so
    // a shift at either end of the range would show.
    qx310.AddDevice(5);
    qx310.SetChannel(5, 1, 12.5f, 34.5f);
    qx310.SetChannel(5, 128, -40.0f, 99.0f);
    // The numbers 11 to 14 stand for the pseudo-terminal paths and must match the ports given to
    // AddSerial below.
    sim::ResolvePorts({{11, qx2450w.Path()}, {12, qx520th.Path()}, {13, qx530th.Path()}, {14, qx530thc.Path()}});
    for (sim::PushDevice* d : std::initializer_list<sim::PushDevice*>{&qx2450w, &qx520th, &qx530th, &qx530thc}) {
      d->StartTimer(100ms);
    }
    // Both sensors' records go out in one push, repeated every 100 ms until stopPushing is set, so
    // a sensor that logs on late still gets readings. The six numbers are temperature and humidity
    // pairs: {1, 2, 3, 4, 5, 6} gives channel 2 the values 3 and 4.
    relayPusher = std::thread([this] {
      while (!stopPushing) {
        relay.Push(sim::RelayServer::Record("G1", 3, {1, 2, 3, 4, 5, 6}) +
                   sim::RelayServer::Record("G2", 3, {-1, 20, -2, 30, -3, 40}));
        std::this_thread::sleep_for(100ms);
      }
    });

    CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
    ASSERT_TRUE(areas->InsertArea(kArea));
    CDeviceFoctory::SetAreaIdResolver([areas](const QString& a) { return areas->GetAreaId(a); });
    AddSerial(DEVICE_TYPE_QX2450W, "5", 11);
    AddSerial(DEVICE_TYPE_QX520TH, "1234", 12);
    AddSerial(DEVICE_TYPE_QX530TH, "7", 13);
    AddSerial(DEVICE_TYPE_QX530THC, "01", 14);
    AddNetwork(DEVICE_TYPE_QX310, "5", qx310.Port());
    AddNetwork(DEVICE_TYPE_QX530_G, "G1", relay.Port());
    AddNetwork(DEVICE_TYPE_QX530_G, "G2", relay.Port());
    // The resolver holds a raw pointer to the area manager and is needed only while devices are
    // created, so it is dropped well before TearDown destroys that manager.
    CDeviceFoctory::SetAreaIdResolver(nullptr);
    controller = std::make_unique<CAcquisitionController>(&page);
    page.window.controller = controller.get();
  }
  // GoogleTest runs this even when SetUp ended early, hence the checks for a missing controller
  // and a thread that never started. Acquisition stops and the driver manager goes before the
  // simulators are silenced. The static hooks and the clock are then reset, because they would
  // carry over into the next test.
  void TearDown() override {
    if (controller) controller->Stop();
    controller.reset();
    korb::singleton<CDriveManager>::Destroy();
    stopPushing = true;
    if (relayPusher.joinable()) relayPusher.join();
    sim::ResetResolver();
    CDriveNetwork::SetDefaultWaits();
    CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
    CDriveManager::SetStorageConnectionFactory(nullptr);
    CAcquisitionController::SetUserTypeSource(nullptr);
    CDeviceFoctory::SetDriveCreator(nullptr);
    korb::singleton<CReservoirAreaMgr>::Destroy();
    korb::SetNowOverride(0);
  }

  CDevice* NewDevice(int type, const char* serial) {
    CDevice* d = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
        QStringLiteral("D") + QLatin1String(serial), Rect(0, 80, 150, 0), type, QString::fromLatin1(serial), kArea,
        nullptr);
    d->SetSampleInterval(1);
    return d;
  }
  // A device must be known both to the area manager and to the page. If the first insert fails,
  // the device stays off the page and the channel count in the test no longer matches.
  void Insert(CDevice* d) {
    ASSERT_TRUE(korb::singleton<CReservoirAreaMgr>::Instance()->InsertDevice(d, kArea));
    page.devices.AddDevice(d);
  }
  void AddSerial(int type, const char* serial, int port) {
    CDevice* d = NewDevice(type, serial);
    d->SetCommunicateMode(CDevice::kCommSerial);
    d->SetSerialPort(port);
    Insert(d);
  }
  void AddNetwork(int type, const char* serial, std::uint16_t port) {
    CDevice* d = NewDevice(type, serial);
    d->SetCommunicateMode(CDevice::kCommNetwork);
    d->SetNetAddress(QStringLiteral("127.0.0.1"));
    d->SetNetPort(port);
    Insert(d);
  }

  // Checks the condition before the time limit, so one that already holds returns true without
  // running the event loop. Between checks it handles events for up to about 20 ms and delivers
  // posted ones, which lets readings reach the channels on this thread.
  bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
      if (timer.elapsed() > timeoutMs) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QCoreApplication::sendPostedEvents();
    }
    return true;
  }
  int Rows(const QString& sql, const DbParams& params = {}) { return dbtest::Count(env.db(), sql, params); }
  std::vector<CChannel*> Channels() {
    std::vector<CChannel*> channels;
    page.devices.GetAllChannels(channels);
    return channels;
  }
  int History(const char* key) {
    return Rows(QStringLiteral("select count(*) from history where device_id = ?"), {QString::fromLatin1(key)});
  }
  // Compares with a tolerance of 0.01, since values such as 57.3 have no exact binary form. A
  // result of 1 means exactly one matching row.
  int HistoryValue(const char* key, int channel, double temperature, double humidity) {
    return Rows(QStringLiteral("select count(*) from history where device_id = ? and channel_id = ? and "
                               "abs(temp_value - ?) < 0.01 and abs(humi_value - ?) < 0.01"),
                {QString::fromLatin1(key), channel, temperature, humidity});
  }

  dbtest::ManagerFixture env{GetParam()};
  sim::QX2450WDevice qx2450w;
  sim::QX520THDevice qx520th;
  sim::QX530THPushDevice qx530th;
  sim::QX530THCDevice qx530thc;
  sim::QX310TcpDevice qx310;
  sim::RelayServer relay;
  std::atomic<bool> stopPushing{false};
  // Must be joined before the fixture is destroyed: destroying a joinable std::thread ends the
  // process, and the thread uses the relay and the stop flag through this.
  std::thread relayPusher;
  acqtest::TestPage page;
  std::unique_ptr<CAcquisitionController> controller;
  platform::RecordingPrompt prompt;
};

TEST_P(SixModelsTest, EveryModelIsHeardAndStored) {
  // The later clock step from 1 to kT0 spans 1,899,999,999 seconds. The largest int,
  // 2,147,483,647, exceeds that, so the channels stay online across it.
  for (CChannel* c : Channels()) c->SetOfflineTimeout(std::numeric_limits<int>::max());
  korb::SetNowOverride(1);
  controller->Start();
  ASSERT_TRUE(controller->IsAcquiring());
  EXPECT_EQ(korb::singleton<CDriveManager>::Instance()->GetDriverCount(), 6);  // both sensors share the relay
  std::vector<CChannel*> channels = Channels();
  // In the order of insertion in SetUp, 147 channels in all.
  ASSERT_EQ(channels.size(), 8u + 1 + 3 + 1 + 128 + 3 + 3);
  ASSERT_TRUE(WaitFor([&] {
    for (CChannel* c : channels) {
      if (!c->HasValue()) return false;
    }
    return true;
  })) << "a channel without readings";
  // Both sensors are logged on, whichever was registered after the first connect.
  EXPECT_TRUE(relay.WaitForText("Start:G1\r\nG2\r\n", 5s));
  EXPECT_TRUE(prompt.Texts().empty());

  korb::SetNowOverride(kT0);
  // The comparison is exact: one row per channel. Rows stored while the clock stood at 1, or a
  // second row for a channel, would push the count past 147.
  ASSERT_TRUE(WaitFor([&] { return Rows(QStringLiteral("select count(*) from history")) == 147; }));
  // Each key is a two-character prefix followed by the serial. The prefix keeps apart the two
  // devices that share serial 5, "085" with 8 channels and "015" with 128.
  EXPECT_EQ(History("085"), 8);
  EXPECT_EQ(History("051234"), 1);
  EXPECT_EQ(History("047"), 3);
  EXPECT_EQ(History("0601"), 1);
  EXPECT_EQ(History("015"), 128);
  EXPECT_EQ(History("03G1"), 3);
  EXPECT_EQ(History("03G2"), 3);
  // This device supplies temperatures only, so its humidity is expected as 0.
  EXPECT_EQ(HistoryValue("085", 8, -8.5, 0), 1);
  EXPECT_EQ(HistoryValue("051234", 1, -1.0, 60.0), 1);
  EXPECT_EQ(HistoryValue("047", 3, 23.5, 57.3), 1);
  EXPECT_EQ(HistoryValue("0601", 1, 18.5, 45.5), 1);
  EXPECT_EQ(HistoryValue("015", 1, 12.5, 34.5), 1);
  EXPECT_EQ(HistoryValue("015", 128, -40.0, 99.0), 1);
  EXPECT_EQ(HistoryValue("03G1", 2, 3, 4), 1);
  EXPECT_EQ(HistoryValue("03G2", 3, -3, 40), 1);

  // Stopping must release all six drivers, and the relay must receive the closing text.
  controller->Stop();
  EXPECT_EQ(korb::singleton<CDriveManager>::Instance()->GetDriverCount(), 0);
  EXPECT_TRUE(relay.WaitForText("Exit", 5s));
}

INSTANTIATE_TEST_SUITE_P(Engines, SixModelsTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
