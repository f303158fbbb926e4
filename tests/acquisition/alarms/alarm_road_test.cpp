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
    for (int n = 0; n < deviceCount; ++n) {
      // Device "D" with serial number 3, then "D2" with 4 ...
      CDevice* d = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
          n == 0 ? QStringLiteral("D") : QStringLiteral("D%1").arg(n + 1), platform::Rect(), DEVICE_TYPE_QX520TH,
          QString::number(3 + n), QString(), nullptr);
      d->FindChannel(1)->SetReportNumber(QStringLiteral("RN-%1").arg(7 + n));
      page.devices.AddDevice(d);
      channels.push_back(d->FindChannel(1));
    }
    channel = channels.front();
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
  // A reading of the channel of device `device` (0: "D").
  void Read(float temperature, float humidity, int device = 0) {
    const int pos = korb::singleton<CMessaggeManager>::Instance()->Post(
        DReading{QStringLiteral("05%1").arg(3 + device), 1, temperature, humidity});
    controller->OnReadingArrived(static_cast<platform::WPARAM>(pos), 0);
  }
  // One second of the page's alarm thread at `time`.
  void Pass(int64_t time) {
    korb::SetNowOverride(time);
    QStringList repair, sms;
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

  int deviceCount = 1;  // set before SetUp
  acqtest::TestPage page;
  std::vector<CChannel*> channels;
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

// Four channels in alarm and two numbers, calls on, each call ringing its full time: the eight
// SMS go out one after another before the first call, and a channel's restore SMS that becomes due
// while a call rings hangs the call up and reaches the modem at the pace of SMS; the call that
// still waited comes next.
class AlarmPaceTest : public AlarmRoadTest {
 protected:
  // An SMS and the call after it take about 1.8 s on a modem (0.5 s to the prompt, 0.3 s for the
  // text, 1 s for the call's ATD); the simulated modem answers at once, so this is a loose bound.
  static constexpr auto kSmsPace = 1800ms;

  AlarmPaceTest() { deviceCount = 4; }
  void SetUp() override {
    AlarmRoadTest::SetUp();
    Write("PhoneWarn", 1);
    ApplyWarnSettings();
    DWarnTiming timing = manager->GetTiming();
    timing.callRingMs = DWarnTiming().callRingMs;  // the program's own ring time
    manager->SetTiming(timing);
    ASSERT_TRUE(Idle());
  }
  // The modem's messages from `from` on.
  std::vector<std::string> From(std::size_t from) {
    const std::vector<std::string> all = modem.Messages();
    return from < all.size() ? std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end())
                             : std::vector<std::string>();
  }
};

TEST_F(AlarmPaceTest, SmsNeverWaitBehindARingingCall) {
  const std::string cmgs1 = "AT+CMGS=\"13800000001\"\r\n", cmgs2 = "AT+CMGS=\"13800000002\"\r\n";
  const std::string atd1 = "ATD13800000001;\r\n", atd2 = "ATD13800000002;\r\n";
  const int64_t t0 = Monday();
  korb::SetNowOverride(t0);
  for (int n = 0; n < deviceCount; ++n) Read(20, 50, n);
  Pass(t0 + 1);
  korb::SetNowOverride(t0 + 2);
  for (int n = 0; n < deviceCount; ++n) Read(101, 50, n);  // all four above the upper limit
  const std::size_t start = modem.Messages().size();
  Pass(t0 + 13);  // the first delay has passed: four texts to two numbers
  ASSERT_TRUE(modem.WaitForMessages(start + 17, 4 * 2 * kSmsPace));
  std::vector<std::string> sent = From(start);
  ASSERT_EQ(sent.size(), 17u);
  for (std::size_t n = 0; n < 8; ++n) {
    EXPECT_EQ(sent[2 * n], n % 2 == 0 ? cmgs1 : cmgs2) << n;
    const QString body = platform::codepage::ToUnicode(sent[2 * n + 1].data(), sent[2 * n + 1].size(), "GBK");
    EXPECT_TRUE(body.startsWith(QStringLiteral("报警: 库区:冷库,通道 D"))) << body.toStdString();
  }
  EXPECT_EQ(sent[16], atd1);  // the first call rings now, for 30 s

  // The first channel is back within its limits; its restore SMS is due after the first delay,
  // while the call still rings.
  korb::SetNowOverride(t0 + 20);
  Read(20, 50, 0);
  const std::size_t restoreFrom = modem.Messages().size();
  const auto due = std::chrono::steady_clock::now();
  Pass(t0 + 31);
  ASSERT_TRUE(modem.WaitForMessages(restoreFrom + 5, 2 * kSmsPace));
  EXPECT_LE(std::chrono::steady_clock::now() - due, 2 * kSmsPace);
  sent = From(restoreFrom);
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(sent[0], "ATH\r\n");
  EXPECT_EQ(sent[1], cmgs1);
  EXPECT_EQ(sent[3], cmgs2);
  for (std::size_t at : {2u, 4u}) {
    const QString body = platform::codepage::ToUnicode(sent[at].data(), sent[at].size(), "GBK");
    EXPECT_TRUE(body.startsWith(QStringLiteral("恢复: 库区:冷库,通道 D-CH01 温度已恢复：20.0 ℃"))) << body.toStdString();
  }
  // The second number's call, which waited, rings next; the first number is called again after it.
  ASSERT_TRUE(modem.WaitForMessages(restoreFrom + 6, 5s));
  EXPECT_EQ(From(restoreFrom)[5], atd2);
  EXPECT_FALSE(manager->WaitUntilIdle(0ms));  // the call rings, the first number's call waits
}

}  // namespace
}  // namespace warntest
