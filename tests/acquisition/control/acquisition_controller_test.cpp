// The acquisition of a layout page without widgets: commands, close question, readings, the
// alarm pass and its SMS texts and repair lines.

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/drivers/drive.h"
#include "acquisition/drivers/messagge_manager.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel_models.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "platform/prompt.h"
#include "tests/acquisition/support/test_page.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <set>

using platform::Rect;

namespace {


// Stands in for the alarm queue and keeps what the controller hands over, so a test can compare it
// afterwards. Its delays of 10, 100 and 60 seconds set the times that the alarm pass test steps
// through; a change here moves those expectations.
class Sink : public IAlarmSink {
 public:
  void QueueAlarmChange(const DAlarmChange& c) override { changes.push_back(c); }
  void QueueRepairReports(const QStringList& l) override { repair += l; }
  void QueueSms(const QStringList& t) override { sms += t; }
  // Adds up the channels over the calls rather than keeping the pointers, so the number stays
  // usable after the devices are gone.
  void QueueClearAll(const std::vector<CChannel*>& c) override { cleared += static_cast<int>(c.size()); }
  int GetMessageFirstDelay() override { return 10; }
  int GetMessageRepeatDelay() override { return 100; }
  int GetRepairDelay() override { return 60; }
  std::vector<DAlarmChange> changes;
  QStringList repair, sms;
  int cleared = 0;
};

class Broadcaster : public IClientBroadcaster {
 public:
  // The second value is not recorded, so a reading of 101.5 and 40 on channel 2 becomes "1 冷库 045
  // 2 101.5".
  void BroadcastReading(int status, const QString& area, const QString& key, int no, float v1, float) override {
    readings << QStringLiteral("%1 %2 %3 %4 %5").arg(status).arg(area, key).arg(no).arg(v1);
  }
  void BroadcastAcquisitionStarted(const QString& a) override { events << QStringLiteral("24 ") + a; }
  void BroadcastAcquisitionStopped(const QString& a) override { events << QStringLiteral("25 ") + a; }
  QStringList readings, events;
};


// The controller takes its sink, broadcaster and user type from static settings, so SetUp installs
// them and TearDown must take them away again, or they would point into a destroyed fixture. Time
// is moved by the test through the clock override, which keeps the delays exact without waiting.
class ControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps a reference to argc, so both are static and outlive the suite.
    static int argc = 0;
    static QCoreApplication app(argc, nullptr);
  }
  void SetUp() override {
    RegisterModelClasses();
    // Whatever the type code, the driver made is a NullDrive; readings come from Post instead.
    CDeviceFoctory::SetDriveCreator([](int) { return new acqtest::NullDrive; });
    CDriveManager::SetStoragePeriod(std::chrono::hours(1));
    CAcquisitionController::SetAlarmSink(&sink);
    CAcquisitionController::SetClientBroadcaster(&broadcaster);
    // The lambda reads the member at each call, so a test changes the user by assigning userType,
    // even after the controller exists.
    CAcquisitionController::SetUserTypeSource([this] { return userType; });
    // Serial number 5 is reported under the key 045 in these tests, and the serials 6, 7 and 8
    // made further down under 046, 047 and 048.
    device = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(QStringLiteral("D"), Rect(0, 80, 150, 0),
                                                                     DEVICE_TYPE_QX530TH, QStringLiteral("5"),
                                                                     QString(), nullptr);
  }
  void TearDown() override {
    // The controller goes first, while the page, the sinks and the drive manager it works with
    // still exist.
    controller.reset();
    korb::singleton<CDriveManager>::Destroy();
    // A test that did not put the device on the page still owns it.
    std::vector<CDevice*> onPage;
    page.devices.GetDevices(onPage);
    if (std::find(onPage.begin(), onPage.end(), device) == onPage.end()) delete device;
    CDeviceFoctory::SetDriveCreator(nullptr);
    CAcquisitionController::SetAlarmSink(nullptr);
    CAcquisitionController::SetClientBroadcaster(nullptr);
    CAcquisitionController::SetUserTypeSource(nullptr);
    CAcquisitionController::SetAlarmThreadEnabled(true);
    CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
    korb::SetNowOverride(0);
  }
  // Delivers a reading in two steps: it is left in the message manager, and the controller gets
  // the position it was stored at. The controller must take it out even when it ignores it, which
  // the tests check through a waiting count of 0.
  void Post(const QString& key, int no, float v1, float v2) {
    const int pos = korb::singleton<CMessaggeManager>::Instance()->Post(DReading{key, no, v1, v2});
    controller->OnReadingArrived(static_cast<platform::WPARAM>(pos), 1);
  }

  Sink sink;
  Broadcaster broadcaster;
  platform::RecordingPrompt prompt;
  int userType = 1;
  acqtest::TestPage page;
  CDevice* device = nullptr;
  // Declared last because it takes the address of page; members are built in this order and
  // destroyed in reverse. It is built before SetUp runs, so the static settings are installed
  // after it.
  std::unique_ptr<CAcquisitionController> controller = std::make_unique<CAcquisitionController>(&page);
};

// The page has no device here, yet user 1 may start: CanStart does not look at the devices, and
// Start reports their absence itself. CanStop stays false for all three users because nothing is
// being acquired.
TEST_F(ControllerTest, CommandsAreEnabledForThePrivilegedUserOnly) {
  struct Case { int user; bool start; };
  for (const Case& c : std::vector<Case>{{0, false}, {1, true}, {2, false}}) {
    userType = c.user;
    EXPECT_EQ(controller->CanStart(), c.start) << c.user;
    EXPECT_FALSE(controller->CanStop());
  }
}

TEST_F(ControllerTest, StartingWithoutDevicesAsksForOne) {
  controller->Start();
  EXPECT_FALSE(controller->IsAcquiring());
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("请添加设备!")});
  // Clients are told of the start even when it ends at the missing device.
  EXPECT_EQ(broadcaster.events, QStringList{QStringLiteral("24 冷库")});
}

TEST_F(ControllerTest, ReadingsReachTheirChannelAndTheClients) {
  page.devices.AddDevice(device);
  Post(QStringLiteral("045"), 1, 20, 50);  // not acquiring: ignored
  EXPECT_FALSE(device->FindChannel(1)->HasValue());
  controller->Start();
  ASSERT_TRUE(controller->IsAcquiring());
  EXPECT_TRUE(controller->IsAlarmThreadRunning());
  EXPECT_TRUE(page.curveShown);
  EXPECT_TRUE(controller->CanStop());
  EXPECT_FALSE(controller->CanStart());

  korb::SetNowOverride(1000);
  // 101.5 passes the upper temperature limit but not the one above it, and a humidity of 40 is
  // within its limits, so exactly one bit is newly set.
  Post(QStringLiteral("045"), 2, 101.5f, 40);
  CChannel* c = device->FindChannel(2);
  EXPECT_FLOAT_EQ(c->GetValue1(), 101.5f);
  EXPECT_EQ(c->GetReadingTime(), 1000);
  ASSERT_EQ(sink.changes.size(), 1u);
  EXPECT_EQ(sink.changes[0].newlySet, ALARM_TEMP_UPPER);
  EXPECT_EQ(page.refreshes, 1);
  Post(QStringLiteral("999"), 1, 1, 1);  // unknown device: only forwarded
  // Two entries for three posts: the reading before the start was not forwarded either.
  EXPECT_EQ(broadcaster.readings,
            (QStringList{QStringLiteral("1 冷库 045 2 101.5"), QStringLiteral("1 冷库 999 1 1")}));
  EXPECT_EQ(korb::singleton<CMessaggeManager>::Instance()->GetWaitingCount(), 0);

  // Closing: cancelled keeps the page acquiring; OK stops and clears the page's alarms.
  prompt.QueueAnswer(platform::Prompt::kAnswerCancel);
  // 0 keeps the page open and 1 lets it close.
  EXPECT_EQ(controller->QueryClose(), 0);
  EXPECT_TRUE(controller->IsAcquiring());
  prompt.QueueAnswer(platform::Prompt::kAnswerOk);
  EXPECT_EQ(controller->QueryClose(), 1);
  EXPECT_FALSE(controller->IsAcquiring());
  EXPECT_FALSE(controller->IsAlarmThreadRunning());
  // The one device has three channels, and the sum shows that they were handed over once.
  EXPECT_EQ(sink.cleared, 3);
  EXPECT_FALSE(page.curveShown);
  EXPECT_EQ(korb::singleton<CDriveManager>::Instance()->GetDriverCount(), 0);
  EXPECT_EQ(broadcaster.events.back(), QStringLiteral("25 冷库"));
  EXPECT_EQ(prompt.Texts().back(), QStringLiteral("正在采集是否退出?"));
  EXPECT_EQ(prompt.Captions().back(), QStringLiteral("退出页面"));
}

// The page keeps, on each device, what the reading after it touched; devices removed and added
// between readings (a new one perhaps where a removed one lay) change nothing of where readings go.
TEST_F(ControllerTest, ReadingsReachTheirDevicesWhileDevicesComeAndGo) {
  // No alarm pass may run beside the test while it removes and adds devices.
  CAcquisitionController::SetAlarmThreadEnabled(false);
  auto make = [](const QString& serial) {
    return korb::singleton<CDeviceFoctory>::Instance()->NewDevice(QStringLiteral("D") + serial, Rect(0, 80, 150, 0),
                                                                  DEVICE_TYPE_QX530TH, serial, QString(), nullptr);
  };
  auto value = [](CDevice* d, int no) { return d->FindChannel(no)->GetValue1(); };
  CDevice* second = make(QStringLiteral("6"));
  CDevice* third = make(QStringLiteral("7"));
  ASSERT_TRUE(page.devices.AddDevice(device));
  ASSERT_TRUE(page.devices.AddDevice(second));
  ASSERT_TRUE(page.devices.AddDevice(third));
  controller->Start();
  ASSERT_TRUE(controller->IsAcquiring());
  korb::SetNowOverride(1000);
  // Each device reports channels 1 and 2 before the next one does, and the last is followed by the
  // first in the next round, so every device has a record of its successor. The value is 10 *
  // round + channel, which ends at 22 for channel 2.
  for (int round = 0; round < 3; ++round) {
    for (const char* key : {"045", "046", "047"}) {
      for (int no : {1, 2}) Post(QString::fromLatin1(key), no, static_cast<float>(10 * round + no), 50);
    }
  }
  EXPECT_FLOAT_EQ(value(third, 2), 22);

  // The device that reported last goes while the page is stopped, and a new one comes.
  controller->Stop();
  page.devices.RemoveDevice(third);
  CDevice* fourth = make(QStringLiteral("8"));
  ASSERT_TRUE(page.devices.AddDevice(fourth));
  controller->Start();
  ASSERT_TRUE(controller->IsAcquiring());
  Post(QStringLiteral("047"), 1, 99, 50);  // gone: only forwarded
  Post(QStringLiteral("048"), 1, 31, 50);
  Post(QStringLiteral("045"), 1, 32, 50);  // its record names the gone device's memory
  Post(QStringLiteral("046"), 2, 33, 50);
  EXPECT_FLOAT_EQ(value(fourth, 1), 31);
  EXPECT_FLOAT_EQ(value(device, 1), 32);
  EXPECT_FLOAT_EQ(value(second, 2), 33);

  // The device that reported just before goes while the page acquires.
  page.devices.RemoveDevice(second);
  // The last reading of 045 was followed by one of 046, so its record leads to the device just
  // removed. The reading must still land on channel 2 of its own device.
  Post(QStringLiteral("045"), 2, 34, 50);
  Post(QStringLiteral("048"), 2, 35, 50);
  Post(QStringLiteral("046"), 1, 36, 50);  // gone
  EXPECT_FLOAT_EQ(value(device, 2), 34);
  EXPECT_FLOAT_EQ(value(fourth, 2), 35);
  // 3 rounds of 3 devices and 2 channels give 18, then 4 and 3 more; readings of removed devices
  // count because they are forwarded too.
  EXPECT_EQ(broadcaster.readings.size(), 18 + 4 + 3);
  EXPECT_EQ(korb::singleton<CMessaggeManager>::Instance()->GetWaitingCount(), 0);
}

TEST_F(ControllerTest, AlarmPassesBuildSmsTextsAndRepairLinesAfterTheDelays) {
  CAcquisitionController::SetAlarmThreadEnabled(false);
  page.devices.AddDevice(device);
  device->FindChannel(1)->SetReportNumber(QStringLiteral("R\"1"));
  controller->Start();
  // The other channels never get a reading, so they are left out of the passes to keep their
  // alarms out of the lists.
  std::vector<CChannel*> channels{device->FindChannel(1)};
  QStringList repair, sms;
  // Clearing both lists first means that each expectation sees the output of one pass.
  const auto pass = [&](int64_t t) {
    korb::SetNowOverride(t);
    repair.clear();
    sms.clear();
    controller->RunAlarmPass(channels, repair, sms);
  };
  korb::SetNowOverride(100);
  // Both values are out of range from second 100: the pass at 105 is 5 s later and too early, the
  // one at 111 is 11 s later and due.
  Post(QStringLiteral("045"), 1, 130, 101);
  pass(105);
  EXPECT_TRUE(sms.isEmpty());
  pass(111);  // more than the 10 s first delay
  EXPECT_EQ(sms, (QStringList{QStringLiteral("报警: 库区:冷库,通道 D-CH01 温度超过上上限：130.0 ℃"),
                              QStringLiteral("报警: 库区:冷库,通道 D-CH01 湿度超过上限：101.0 ％")}));
  pass(161);  // more than the 60 s repair interval
  // One line covers the temperature and humidity alarms together, and the quote in the report
  // number is escaped.
  EXPECT_EQ(repair, QStringList{QStringLiteral("{ \"deviceno\":\"R\\\"1\",\"devicevalue\":\"1\" }")});
  korb::SetNowOverride(170);
  Post(QStringLiteral("045"), 1, 20, 50);
  pass(181);
  // The restore texts wait for the first delay too, 181 - 170 = 11 s, and give the values now
  // read, not those of the alarm.
  EXPECT_EQ(sms, (QStringList{QStringLiteral("恢复: 库区:冷库,通道 D-CH01 温度已恢复：20.0 ℃"),
                              QStringLiteral("恢复: 库区:冷库,通道 D-CH01 湿度已恢复：50.0 ％")}));
  // Offline and back within the first delay: no text at all.
  pass(1200);
  EXPECT_TRUE(sms.isEmpty());
  korb::SetNowOverride(1205);
  Post(QStringLiteral("045"), 1, 20, 50);
  pass(1300);
  // The reading at 1205 came 5 s after the pass that found the channel silent. By 1300 the delay
  // is long over, so an empty list shows that the return dropped the pending text.
  EXPECT_TRUE(sms.isEmpty());
  controller->Stop();
}

TEST_F(ControllerTest, SmsTextsFollowTheirOrderAndPrecedence) {
  QStringList texts;
  DAlarmNotice n;
  // 5.25 is exact in binary, so rounding to one decimal is a tie, and the text below expects 5.2
  // rather than 5.3.
  n.temperature = 5.25f;
  n.humidity = 95;
  n.raiseMask = ALARM_OFFLINE | ALARM_TEMP_UPPER;
  CAcquisitionController::AppendSmsTexts(n, QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("℃"),
                                         QStringLiteral("％"), texts);
  // Offline hides the temperature alarm raised with it. The offline text has a space after its
  // comma that the other texts lack, and the comparison is exact.
  EXPECT_EQ(texts, QStringList{QStringLiteral("报警: 库区:A, 通道 C 已掉线")});
  texts.clear();
  n.raiseMask = ALARM_TEMP_LOWER | ALARM_TEMP_LOWER_LOWER | ALARM_HUMI_UPPER;
  n.restoreMask = ALARM_OFFLINE | ALARM_TEMP_UPPER;
  CAcquisitionController::AppendSmsTexts(n, QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("℃"),
                                         QStringLiteral("％"), texts);
  // Alarms come before restores. The lower-lower limit replaces the lower one, humidity is
  // reported beside temperature, and a restored connection hides the restored temperature.
  EXPECT_EQ(texts, (QStringList{QStringLiteral("报警: 库区:A,通道 C 温度低于下下限：5.2 ℃"),
                                QStringLiteral("报警: 库区:A,通道 C 湿度超过上限：95.0 ％"),
                                QStringLiteral("恢复: 库区:A,通道 C 恢复连接")}));
  QStringList lines;
  DAlarmNotice r;
  r.raiseMask = ALARM_OFFLINE;
  CAcquisitionController::AppendRepairLines(r, QStringLiteral("9"), lines);
  EXPECT_TRUE(lines.isEmpty());  // offline gives no repair line
  r.raiseMask = ALARM_HUMI_LOWER;
  r.restoreMask = ALARM_TEMP_UPPER;
  CAcquisitionController::AppendRepairLines(r, QStringLiteral("9"), lines);
  // A raise gives the value 1 and a restore 0, in that order; which limit was concerned is not in
  // the line.
  EXPECT_EQ(lines, (QStringList{QStringLiteral("{ \"deviceno\":\"9\",\"devicevalue\":\"1\" }"),
                                QStringLiteral("{ \"deviceno\":\"9\",\"devicevalue\":\"0\" }")}));
}

// Whatever the report number holds, each repair line is one JSON object that gives it back.
TEST_F(ControllerTest, RepairLinesAreJsonForEveryReportNumber) {
  struct Case {
    QString number;
    QString escaped;  // as it stands between the quotes
  };
  // The fifth number would, if left unescaped, end its string early and add a second devicevalue.
  // Control characters without a short escape take four lowercase hex digits, and Chinese text
  // stays as it is.
  const std::vector<Case> cases = {
      {QStringLiteral("RN-7"), QStringLiteral("RN-7")},
      {QString(), QString()},
      {QStringLiteral("R\"1"), QStringLiteral("R\\\"1")},
      {QStringLiteral("a\\b"), QStringLiteral("a\\\\b")},
      {QStringLiteral("x\",\"devicevalue\":\"0"), QStringLiteral("x\\\",\\\"devicevalue\\\":\\\"0")},
      {QStringLiteral("a\nb\tc\rd"), QStringLiteral("a\\nb\\tc\\rd")},
      {QString(QChar(0x01)) + QChar(0x1F), QStringLiteral("\\u0001\\u001f")},
      {QStringLiteral("库A-01"), QStringLiteral("库A-01")},
  };
  DAlarmNotice r;
  r.raiseMask = ALARM_TEMP_UPPER;
  r.restoreMask = ALARM_HUMI_LOWER;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number.toStdString());
    QStringList lines;
    CAcquisitionController::AppendRepairLines(r, c.number, lines);
    // Stops here on a wrong count, since the code below indexes both lines.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("{ \"deviceno\":\"") + c.escaped + QStringLiteral("\",\"devicevalue\":\"1\" }"));
    for (int i = 0; i < 2; ++i) {
      QJsonParseError error;
      const QJsonDocument doc = QJsonDocument::fromJson(lines[i].toUtf8(), &error);
      ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i].toStdString();
      ASSERT_TRUE(doc.isObject());
      EXPECT_EQ(doc.object().size(), 2);
      EXPECT_EQ(doc.object().value(QStringLiteral("deviceno")).toString(), c.number);
      EXPECT_EQ(doc.object().value(QStringLiteral("devicevalue")).toString(),
                i == 0 ? QStringLiteral("1") : QStringLiteral("0"));
    }
  }
}

}  // namespace
