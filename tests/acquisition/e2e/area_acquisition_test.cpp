// An area acquires from simulated devices on a pseudo-terminal and stores its readings in a real
// database: readings reach the channels, due channels are stored as history rows at their save
// interval (the clock is injected), channels in alarm also get alarm rows, and channels without
// readings store nothing.

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/drivers/drive_models.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/helpers.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/prompt.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "tests/sim/polled_devices.h"
#include "tests/acquisition/support/test_page.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <limits>

#include <gtest/gtest.h>

using dbtest::Engine;
using platform::Rect;

namespace {

constexpr int kPort = 7;
constexpr int64_t kT0 = 1'900'000'000;



class AreaAcquisitionTest : public ::testing::TestWithParam<Engine> {
 protected:
  static void SetUpTestSuite() {
    static int argc = 0;
    static QCoreApplication app(argc, nullptr);
  }
  void SetUp() override {
    if (GetParam() != Engine::Sqlite) ORV_REQUIRE_MYSQL();
    RegisterModelClasses();
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    InstallDriveCreator();
    CDriveManager::SetStoragePeriod(std::chrono::milliseconds(50));
    CDriveManager::SetStorageConnectionFactory([] { return DataBaseManager::Instance()->OpenSecondConnection(); });
    CAcquisitionController::SetUserTypeSource([] { return 1; });
    korb::SetNowOverride(kT0);

    bus.SetChannel(1, 1, 215, 553);  // 21.5 ℃, 55.3 ％
    bus.SetChannel(1, 2, 220, 560);
    bus.SetChannel(1, 3, 225, 570);
    bus.SetChannel(2, 1, -50, 800);
    bus.SetChannel(2, 2, -45, 810);
    bus.SetChannel(2, 3, -40, 820);
    bus.Start();
    bus.Resolve(kPort);

    CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
    ASSERT_TRUE(areas->InsertArea(QStringLiteral("冷库")));
    CDeviceFoctory::SetAreaIdResolver([areas](const QString& a) { return areas->GetAreaId(a); });
    for (const char* serial : {"1", "2"}) {
      CDevice* d = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
          QStringLiteral("TH") + QLatin1String(serial), Rect(0, 80, 150, 0), DEVICE_TYPE_QX530_TH,
          QString::fromLatin1(serial), QStringLiteral("冷库"), nullptr);
      d->SetSerialPort(kPort);
      d->SetSampleInterval(1);
      ASSERT_TRUE(areas->InsertDevice(d, QStringLiteral("冷库")));
      page.devices.AddDevice(d);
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
    CDriveManager::SetStorageConnectionFactory(nullptr);
    CAcquisitionController::SetUserTypeSource(nullptr);
    CDeviceFoctory::SetDriveCreator(nullptr);
    korb::singleton<CReservoirAreaMgr>::Destroy();
    korb::SetNowOverride(0);
  }

  // Runs the event loop until the condition holds or the time is up.
  bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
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
  bool AllChannelsHaveValues() {
    std::vector<CChannel*> channels;
    page.devices.GetAllChannels(channels);
    for (CChannel* c : channels) {
      if (!c->HasValue()) return false;
    }
    return true;
  }

  dbtest::ManagerFixture env{GetParam()};
  sim::QX530THDevice bus;
  acqtest::TestPage page;
  std::unique_ptr<CAcquisitionController> controller;
  platform::RecordingPrompt prompt;
};

TEST_P(AreaAcquisitionTest, ReadingsAreStoredAtTheSaveIntervalWithAlarmRows) {
  CChannel* alarmed = page.devices.FindDeviceById(QStringLiteral("021"))->FindChannel(1);
  alarmed->SetTempUpperLimit(20);  // 21.5 is above it
  // A pass that finds only some channels of a device with their readings stores those and counts
  // the device as saved: the rest wait a whole save interval. So the clock stands before the first
  // save is due until every channel has its reading and the page's alarm pass has marked the
  // channels in alarm (the one above its upper limit and the second device's three, which read
  // below 0 ℃); the channels stay online across the jump.
  std::vector<CChannel*> channels;
  page.devices.GetAllChannels(channels);
  for (CChannel* c : channels) c->SetOfflineTimeout(std::numeric_limits<int>::max());
  korb::SetNowOverride(1);
  controller->Start();
  ASSERT_TRUE(controller->IsAcquiring());
  ASSERT_TRUE(WaitFor([&] { return AllChannelsHaveValues(); })) << "no readings from the simulator";
  EXPECT_FLOAT_EQ(alarmed->GetValue1(), 21.5f);
  EXPECT_FLOAT_EQ(page.devices.FindDeviceById(QStringLiteral("022"))->FindChannel(3)->GetValue2(), 82.0f);
  CDevice* cold = page.devices.FindDeviceById(QStringLiteral("022"));
  ASSERT_TRUE(WaitFor(
      [&] {
        return alarmed->IsAlarming() && cold->FindChannel(1)->IsAlarming() && cold->FindChannel(2)->IsAlarming() &&
               cold->FindChannel(3)->IsAlarming();
      },
      5000));
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from history")), 0);

  // Every channel at once, and the channels in alarm also as alarm rows.
  korb::SetNowOverride(kT0);
  const QString t0 = FormatTime(kT0);
  ASSERT_TRUE(WaitFor([&] { return Rows(QStringLiteral("select count(*) from history")) == 6; }));
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from history where time = ?"), {t0}), 6);
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from history where device_id = ? and channel_id = 2 and "
                                "temp_value = -4.5 and humi_value = 81"),
                 {QStringLiteral("022")}),
            1);
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from history where device_id = ? and channel_id = 1 and "
                                "temp_up_limit = 20"),
                 {QStringLiteral("021")}),
            1);
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from warn where time = ?"), {t0}), 4);

  // Nothing more until the save interval has passed; then all of it again.
  korb::SetNowOverride(kT0 + 299);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from history")), 6);
  korb::SetNowOverride(kT0 + 300);
  ASSERT_TRUE(WaitFor([&] { return Rows(QStringLiteral("select count(*) from history")) == 12; }));
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from warn where device_id = ? and channel_id = 1 and remark = ?"),
                 {QStringLiteral("021"), QStringLiteral("温度超过上限")}),
            2);
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from warn where device_id = ? and remark = ?"),
                 {QStringLiteral("022"), QStringLiteral("温度低于下限")}),
            6);
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from warn")), 8);

  controller->Stop();
  EXPECT_EQ(korb::singleton<CDriveManager>::Instance()->GetDriverCount(), 0);
  EXPECT_FALSE(korb::singleton<CDriveManager>::Instance()->IsStorageRunning());
}

TEST_P(AreaAcquisitionTest, ChannelsWithoutReadingsStoreNothing) {
  bus.SetSilent(true);
  controller->Start();
  ASSERT_TRUE(controller->IsAcquiring());
  ASSERT_TRUE(bus.WaitForRequests(4, std::chrono::milliseconds(5000)));  // polled, never answered
  QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from history")), 0);
  controller->Stop();
}

INSTANTIATE_TEST_SUITE_P(Engines, AreaAcquisitionTest, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Odbc),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
