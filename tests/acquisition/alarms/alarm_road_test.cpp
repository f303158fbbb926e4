// The alarm road from a reading to the outside world: a layout page's acquisition takes readings and
// runs its alarm passes (clock injected); the warning manager plays the sounds, sends the SMS texts
// through a modem on a pseudo-terminal and posts the repair reports to a local HTTP server.

#include "acquisition/alarms/warn_control.h"
#include "acquisition/drivers/drive.h"
#include "acquisition/drivers/messagge_manager.h"
#include "acquisition/manager/drive_manager.h"
#include "core/model/device_types.h"
#include "tests/acquisition/alarms/warn_fixture.h"
#include "tests/acquisition/support/test_page.h"

#include <QCoreApplication>

namespace warntest {
namespace {



class AlarmRoadTest : public WarnManagerTest {
 protected:
  void SetUp() override {
    WarnManagerTest::SetUp();
    Write("MsgWarnDelay", 10);
    Write("NoteTime", 600);
    platform::Profile::App().WriteInt(QStringLiteral("DeviceRepairSetting"), QStringLiteral("RepairInterval"), 1);
    SetPhone(1, true, QStringLiteral("13800000001"));
    SetPhone(2, true, QStringLiteral("13800000002"));
    CDeviceFoctory::SetDriveCreator([](int) { return new acqtest::NullDrive; });
    CDriveManager::SetStoragePeriod(std::chrono::hours(1));
    CAcquisitionController::SetUserTypeSource([] { return 1; });
    CAcquisitionController::SetAlarmThreadEnabled(false);  // the test runs the passes itself
    InstallWarningServices();
    CDevice* d = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
        QStringLiteral("D"), platform::Rect(), DEVICE_TYPE_QX520TH, QStringLiteral("3"), QString(), nullptr);
    d->FindChannel(1)->SetReportNumber(QStringLiteral("RN-7"));
    page.devices.AddDevice(d);
    channel = d->FindChannel(1);
    controller = std::make_unique<CAcquisitionController>(&page);
    controller->Start();  // the driver manager has the warning manager's worker open the modem
    ASSERT_TRUE(controller->IsAcquiring());
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(manager->IsModemOpen());
  }
  void TearDown() override {
    controller->Stop();
    controller.reset();
    korb::singleton<CDriveManager>::Destroy();
    InstallWarningServices(false);
    CAcquisitionController::SetAlarmThreadEnabled(true);
    CAcquisitionController::SetUserTypeSource(nullptr);
    CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
    CDeviceFoctory::SetDriveCreator(nullptr);
    WarnManagerTest::TearDown();
  }
  void Read(float temperature, float humidity) {
    const int pos = korb::singleton<CMessaggeManager>::Instance()->Post(
        DReading{QStringLiteral("053"), 1, temperature, humidity});
    controller->OnReadingArrived(static_cast<platform::WPARAM>(pos), 0);
  }
  // One second of the page's alarm thread at `time`.
  void Pass(int64_t time) {
    korb::SetNowOverride(time);
    QStringList repair, sms;
    std::vector<CChannel*> channels{channel};
    controller->RunAlarmPass(channels, repair, sms);
    if (!repair.isEmpty()) manager->QueueRepairReports(repair);
    if (!sms.isEmpty()) manager->QueueSms(sms);
  }
  // Every SMS body the modem received, decoded from GBK.
  std::vector<QString> Bodies() {
    std::vector<QString> bodies;
    for (const std::string& m : modem.Messages()) {
      if (m.rfind("AT", 0) == 0) continue;
      bodies.push_back(platform::codepage::ToUnicode(m.data(), m.size(), "GBK"));
    }
    return bodies;
  }

  acqtest::TestPage page;
  CChannel* channel = nullptr;
  std::unique_ptr<CAcquisitionController> controller;
};

TEST_F(AlarmRoadTest, AnAlarmIsHeardTextedReportedAndRecovered) {
  const int64_t t0 = Monday();
  Read(35, 50);  // within the limits
  Pass(t0 + 1);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(player->Playing(), QString());

  korb::SetNowOverride(t0 + 2);
  Read(101, 50);  // above the upper limit: the sound starts at once
  EXPECT_TRUE(player->WaitPlaying(kLevel1));
  Pass(t0 + 12);  // not yet more than the first delay
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(Bodies().empty());
  Pass(t0 + 13);
  ASSERT_TRUE(Idle());
  const QString text = QStringLiteral("报警: 库区:冷库,通道 D-CH01 温度超过上限：101.0 ℃");
  std::vector<QString> bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u);  // one per enabled number
  EXPECT_TRUE(bodies[0].startsWith(text)) << bodies[0].toStdString();
  EXPECT_TRUE(bodies[1].startsWith(text));
  Pass(t0 + 63);  // more than the repair interval of one minute
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(http.WaitForRequests(1, 5s));
  EXPECT_EQ(http.Requests()[0].body, "{ \"deviceno\":\"RN-7\",\"devicevalue\":\"1\" }");

  korb::SetNowOverride(t0 + 70);
  Read(20, 50);  // back within the limits: the sound stops at once, the recovery follows the delay
  EXPECT_TRUE(player->WaitPlaying(QString()));
  Pass(t0 + 81);
  ASSERT_TRUE(Idle());
  bodies = Bodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_TRUE(bodies[2].startsWith(QStringLiteral("恢复: 库区:冷库,通道 D-CH01 温度已恢复：20.0 ℃")));
  Pass(t0 + 131);
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(http.WaitForRequests(2, 5s));
  EXPECT_EQ(http.Requests()[1].body, "{ \"deviceno\":\"RN-7\",\"devicevalue\":\"0\" }");
}

TEST_F(AlarmRoadTest, AnOfflineChannelSoundsTheSecondLevel) {
  const int64_t t0 = Monday();
  korb::SetNowOverride(t0);
  Read(20, 50);
  Pass(t0 + channel->GetOfflineTimeout() + 1);
  EXPECT_TRUE(player->WaitPlaying(kLevel2));
  Pass(t0 + channel->GetOfflineTimeout() + 12);
  ASSERT_TRUE(Idle());
  const std::vector<QString> bodies = Bodies();
  ASSERT_FALSE(bodies.empty());
  EXPECT_TRUE(bodies[0].startsWith(QStringLiteral("报警: 库区:冷库, 通道 D-CH01 已掉线")));
}

}  // namespace
}  // namespace warntest
