// What the user sees while a road of the alarms fails: a GSM modem that stops answering (SMS and
// the relay) and repair reports that do not get through. Each outage is a status-bar line that
// follows it, one message box, and a status line when the road works again; the modem is asked
// again on its own, so its return shows without an alarm.

#include "acquisition/alarms/alarm_outage.h"
#include "acquisition/alarms/warn_control.h"
#include "platform/prompt.h"
#include "tests/acquisition/alarms/warn_fixture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace warntest {
namespace {

class WarnOutageTest : public WarnManagerTest {
 protected:
  void SetUp() override {
    WarnManagerTest::SetUp();
    DWarnTiming timing = manager->GetTiming();
    timing.textModeTimeoutMs = timing.promptTimeoutMs = timing.sendTimeoutMs = 100;
    timing.relayReplyTimeoutMs = 100;
    timing.probeIntervalMs = 200;
    manager->SetTiming(timing);
    SetPhone(1, true, QStringLiteral("13812345678"));
  }
  // Waits up to 10 s for `done`.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  bool LastStatusIs(const QString& text) const {
    const std::vector<QString> lines = prompt.Statuses();
    return !lines.empty() && lines.back() == text;
  }

  platform::RecordingPrompt prompt;
};

// SMS on and a modem that never answers: the failing steps keep the status line up to date, one
// box tells the outage, the probe sees the modem answer again and says so; a later silence is a
// new outage with its own box. No text shows the phone number.
TEST_F(WarnOutageTest, ASilentModemIsToldOnceAnOutageAndItsReturnIsSeen) {
  modem.SetSilent(true);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Open());  // the port opens; AT+CMGF=1 gets no answer
  for (int i = 0; i < 3; ++i) EXPECT_EQ(manager->QueueSms({QStringLiteral("高温")}), 1);
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(manager->IsSmsFailing());
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Captions()[0], QStringLiteral("短信报警"));
  EXPECT_EQ(prompt.Texts()[0], alarmtexts::SmsNotice(kModemPort, QStringLiteral("AT+CMGF=1 在 100 毫秒内没有应答")));
  const std::vector<QString> failing = prompt.Statuses();
  ASSERT_GE(failing.size(), 4u);  // the opening and each of the three SMS
  EXPECT_NE(std::find(failing.begin(), failing.end(),
                      alarmtexts::SmsFailing(kModemPort, QStringLiteral("AT+CMGS 在 100 毫秒内没有应答"))),
            failing.end());
  for (const QString& line : failing) EXPECT_EQ(line.indexOf(QStringLiteral("13812345678")), -1);

  // The modem answers again: the next probe (AT+CMGF=1) ends the outage without any alarm.
  modem.SetSilent(false);
  EXPECT_TRUE(WaitFor([&] { return LastStatusIs(alarmtexts::SmsRecovered(kModemPort)); }));
  EXPECT_FALSE(manager->IsSmsFailing());
  EXPECT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(modem.Messages().back(), kTextMode);
  // Its SMS go out again.
  EXPECT_EQ(manager->QueueSms({QStringLiteral("t")}), 1);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(modem.Messages().back(), "t\x1a");

  // Silent again: a new outage, a new box.
  modem.SetSilent(true);
  EXPECT_EQ(manager->QueueSms({QStringLiteral("t")}), 1);
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(manager->IsSmsFailing());
  EXPECT_EQ(prompt.Texts().size(), 2u);
  manager->Stop();
  testing::internal::GetCapturedStderr();
}

// A modem that refuses SMS (here every AT+CMGS) is an outage too, told once; it ends only with an
// SMS the modem confirms, not with an answer to the probe.
TEST_F(WarnOutageTest, AModemThatRefusesSmsIsToldUntilAnSmsGoesOut) {
  ASSERT_TRUE(Open());
  modem.SetErrorOn("AT+CMGS");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(manager->QueueSms({QStringLiteral("t")}), 1);
  ASSERT_TRUE(Idle());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(manager->IsSmsFailing());
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Texts()[0], alarmtexts::SmsNotice(kModemPort, QStringLiteral("AT+CMGS 被拒绝 (ERROR)")));
  modem.SetErrorOn("");
  EXPECT_EQ(manager->QueueSms({QStringLiteral("t")}), 1);
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(manager->IsSmsFailing());
  EXPECT_TRUE(LastStatusIs(alarmtexts::SmsRecovered(kModemPort)));
  EXPECT_EQ(prompt.Texts().size(), 1u);
}

// A modem that answers a voice call's ATD only once the call is taken (or not at all) while its
// SMS go out is no outage: no box, no failing status.
TEST_F(WarnOutageTest, ACallTheModemDoesNotAnswerAtOnceIsNoOutage) {
  Write("PhoneWarn", 1);
  DWarnTiming timing = manager->GetTiming();
  timing.callReplyTimeoutMs = timing.hangUpTimeoutMs = 100;
  manager->SetTiming(timing);
  modem.SetSilentOn("ATD");
  ASSERT_TRUE(Open());
  testing::internal::CaptureStderr();
  EXPECT_EQ(manager->QueueSms({QStringLiteral("t")}), 1);
  ASSERT_TRUE(Idle());
  testing::internal::GetCapturedStderr();
  const std::vector<std::string> messages = modem.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "ATD13812345678;\r\n"), messages.end());
  EXPECT_FALSE(manager->IsSmsFailing());
  EXPECT_TRUE(prompt.Texts().empty());
}

// With SMS off, a silent modem says nothing of SMS; the relay that cannot be switched is told, its
// command is sent again at each probe, and once the modem answers the relay follows the alarm.
TEST_F(WarnOutageTest, ARelayThatGetsNoAnswerIsToldAndSwitchedOnceTheModemAnswers) {
  Write("MsgWarn", 0);
  Write("RelayWarn", 1);
  modem.SetSilent(true);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Open());  // the relay-off command of the opening gets no answer
  Reading(a, 110, 50);
  ASSERT_TRUE(modem.WaitForMessages(4, 5s));  // AT+CMGF=1, the relay off, then the relay on again and again
  ASSERT_TRUE(WaitFor([&] { return prompt.Statuses().size() >= 3; }));
  EXPECT_TRUE(manager->IsRelayFailing());
  EXPECT_FALSE(manager->IsSmsFailing());
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Captions()[0], QStringLiteral("继电器报警"));
  EXPECT_EQ(prompt.Texts()[0], alarmtexts::RelayNotice(kModemPort, QStringLiteral("AT+EGPIO=68,0 在 100 毫秒内没有应答")));
  EXPECT_EQ(prompt.Statuses().back(),
            alarmtexts::RelayFailing(kModemPort, QStringLiteral("AT+EGPIO=68,1 在 100 毫秒内没有应答")));

  modem.SetSilent(false);
  EXPECT_TRUE(WaitFor([&] { return LastStatusIs(alarmtexts::RelayRecovered(kModemPort)); }));
  EXPECT_TRUE(modem.RelayOn());
  EXPECT_FALSE(manager->IsRelayFailing());
  EXPECT_EQ(prompt.Texts().size(), 1u);
  // Confirmed: no more commands at probes.
  const std::size_t sent = modem.Messages().size();
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(modem.Messages().size(), sent);
  manager->Stop();
  testing::internal::GetCapturedStderr();
}

// SMS and the relay both on and a silent modem: each probe sends the relay command again and asks
// the modem too, and its answer ends both outages (one box each).
TEST_F(WarnOutageTest, SmsAndRelayOnASilentModemAreBothProbedAndBothEnd) {
  Write("RelayWarn", 1);
  modem.SetSilent(true);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Open());
  auto count = [&](const std::string& message) {
    const std::vector<std::string> sent = modem.Messages();
    return std::count(sent.begin(), sent.end(), message);
  };
  EXPECT_TRUE(WaitFor([&] { return count(kTextMode) >= 3 && count(kRelayOff) >= 3; }));
  EXPECT_TRUE(manager->IsSmsFailing());
  EXPECT_TRUE(manager->IsRelayFailing());
  modem.SetSilent(false);
  EXPECT_TRUE(WaitFor([&] { return !manager->IsSmsFailing() && !manager->IsRelayFailing(); }));
  const std::vector<QString> statuses = prompt.Statuses();
  for (const QString& recovered : {alarmtexts::SmsRecovered(kModemPort), alarmtexts::RelayRecovered(kModemPort)}) {
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), recovered), statuses.end()) << recovered.toStdString();
  }
  EXPECT_EQ(prompt.Captions(), (std::vector<QString>{QStringLiteral("短信报警"), QStringLiteral("继电器报警")}));
  manager->Stop();
  testing::internal::GetCapturedStderr();
}

// Repair reports that the server refuses or that cannot reach it are one outage with one box,
// whatever the reason; a report that gets through ends it.
TEST_F(WarnOutageTest, FailingRepairReportsAreToldOnceAndTheirEndToo) {
  ASSERT_TRUE(Open());
  const QString line = QStringLiteral("{ \"deviceno\":\"1\",\"devicevalue\":\"1\" }");
  http.SetStatus(500);
  EXPECT_EQ(manager->QueueRepairReports({line}), 1);
  ASSERT_TRUE(http.WaitForRequests(1, 10s));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(manager->IsReportFailing());
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Captions()[0], QStringLiteral("设备报修"));
  EXPECT_EQ(prompt.Texts()[0], alarmtexts::ReportNotice(QStringLiteral("服务器拒绝了报修信息 (HTTP 500)")));

  // A server that is not there: the same outage, the reason in the status bar.
  platform::Profile::App().WriteString(QStringLiteral("DeviceRepairSetting"), QStringLiteral("URL"),
                                       QStringLiteral("http://127.0.0.1:1/RepairOutLine"));
  manager->LoadWarnSettings();
  EXPECT_EQ(manager->QueueRepairReports({line}), 1);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(prompt.Texts().size(), 1u);
  EXPECT_TRUE(prompt.Statuses().back().startsWith(alarmtexts::ReportFailing(QStringLiteral("无法送达: "))));

  http.SetStatus(200);
  platform::Profile::App().WriteString(QStringLiteral("DeviceRepairSetting"), QStringLiteral("URL"),
                                       QString::fromStdString(http.Url("/RepairOutLine")));
  manager->LoadWarnSettings();
  EXPECT_EQ(manager->QueueRepairReports({line}), 1);
  ASSERT_TRUE(Idle());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(manager->IsReportFailing());
  EXPECT_TRUE(LastStatusIs(alarmtexts::ReportRecovered()));
  EXPECT_EQ(prompt.Texts().size(), 1u);
}

// A modem unplugged and plugged back while acquiring, behind its stable name (a link to the pty):
// the SMS whose write found the line hung up goes to the modem that comes back, with its call and
// the relay; the status bar tells the loss and the return in the system's words, never a Windows
// error number. Unplugged again while idle, the loss is seen without an SMS; a run that ends in
// that outage leaves its line, which the next run's answering modem clears.
TEST_F(WarnOutageTest, AModemPluggedBackIsUsedAgainAndItsReturnIsTold) {
  Write("PhoneWarn", 1);
  Write("RelayWarn", 1);
  DWarnTiming timing = manager->GetTiming();
  timing.textModeTimeoutMs = timing.promptTimeoutMs = timing.sendTimeoutMs = timing.relayReplyTimeoutMs = 3000;
  timing.probeIntervalMs = 10 * 60 * 1000;  // the probe of a silent modem never comes here
  timing.lineCheckMs = 10 * 60 * 1000;      // first only a failing write finds the loss
  timing.portWatchMs = 20;
  manager->SetTiming(timing);
  sim::PortLink link(modem.Path());
  sim::ResolvePorts({{kModemPort, link.Path()}});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Open());
  Reading(a, 110, 50);
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(modem.RelayOn());

  modem.HangUp();  // unplugged: the pty and its path are gone, the link dangles
  EXPECT_EQ(manager->QueueSms({QStringLiteral("高温")}), 1);
  ASSERT_TRUE(WaitFor([&] { return manager->IsModemPortLost(); }));
  EXPECT_TRUE(manager->IsSmsFailing());
  EXPECT_TRUE(manager->IsRelayFailing());
  const QString lost = alarmtexts::SmsFailing(kModemPort, alarmtexts::ModemPortLost(QString()));
  const QString lostPrefix = lost.left(lost.indexOf(QStringLiteral("(")) + 1);
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<QString> lines = prompt.Statuses();
    return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(lostPrefix); });
  }));
  EXPECT_EQ(prompt.Captions(), (std::vector<QString>{QStringLiteral("短信报警"), QStringLiteral("继电器报警")}));
  EXPECT_EQ(manager->QueueSms({QStringLiteral("低温")}), 1);  // queued while the port is away

  // Plugged back: a new modem (in PDU mode) behind the same name.
  sim::GsmModem back;
  link.PointTo(back.Path());
  ASSERT_TRUE(WaitFor([&] { return !manager->IsModemPortLost(); }));
  ASSERT_TRUE(back.WaitForMessages(9, 10s));
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(manager->IsSmsFailing());
  EXPECT_FALSE(manager->IsRelayFailing());
  const std::vector<std::string> sent = back.Messages();
  const std::vector<std::string> expected = {kTextMode,  kRelayOff, kRelayOn, "AT+CMGS=\"13812345678\"\r\n",
                                             Gbk(QStringLiteral("高温")) + "\x1a", "AT+CMGS=\"13812345678\"\r\n",
                                             Gbk(QStringLiteral("低温")) + "\x1a", "ATD13812345678;\r\n", "ATH\r\n"};
  EXPECT_EQ(sent, expected);
  EXPECT_TRUE(back.RelayOn());
  const std::vector<QString> statuses = prompt.Statuses();
  for (const QString& recovered : {alarmtexts::SmsRecovered(kModemPort), alarmtexts::RelayRecovered(kModemPort)}) {
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), recovered), statuses.end()) << recovered.toStdString();
  }
  EXPECT_EQ(prompt.Texts().size(), 2u);  // one box per road, for the whole outage

  // Unplugged again while nothing is sent: the look at the line finds it.
  timing.lineCheckMs = 20;
  manager->SetTiming(timing);
  manager->QueueReset();
  back.HangUp();
  ASSERT_TRUE(WaitFor([&] { return manager->IsModemPortLost(); }));
  ASSERT_TRUE(WaitFor([&] { return manager->IsSmsFailing(); }));
  manager->Stop();  // acquisition stopped while the modem is away: the failure line stays

  sim::GsmModem third;
  link.PointTo(third.Path());
  const std::size_t before = prompt.Statuses().size();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Idle());
  const std::vector<QString> next = prompt.Statuses();
  EXPECT_EQ(std::vector<QString>(next.begin() + static_cast<std::ptrdiff_t>(before), next.end()),
            (std::vector<QString>{alarmtexts::SmsRecovered(kModemPort), alarmtexts::RelayRecovered(kModemPort)}));
  manager->Stop();
  const std::string log = testing::internal::GetCapturedStderr();

  // Every text in the system's words: no Windows error number anywhere.
  const QRegularExpression windowsCode(QStringLiteral("(错误|error) ?\\(?\\d+"));
  std::vector<QString> texts = prompt.Statuses();
  for (const QString& t : prompt.Texts()) texts.push_back(t);
  texts.push_back(QString::fromLocal8Bit(log.c_str()));
  for (const QString& text : texts) {
    EXPECT_FALSE(windowsCode.match(text).hasMatch()) << text.toStdString();
    EXPECT_EQ(text.indexOf(QStringLiteral("1167")), -1) << text.toStdString();
  }
  EXPECT_NE(log.find(std::strerror(EIO)), std::string::npos) << log;
}

// A modem not plugged in yet when the areas start (a USB modem that enumerates after an
// auto-start): the start-up box says that the alarms wait for it, its configured path is looked
// for, and once it is there it is opened and answers (told in the status bar); the SMS queued
// before (within the bound of waiting messages) and after its answer go out, each exactly once.
TEST_F(WarnOutageTest, AModemMissingAtTheStartIsUsedOncePluggedIn) {
  Write("RelayWarn", 1);
  DWarnTiming timing = manager->GetTiming();
  timing.textModeTimeoutMs = timing.promptTimeoutMs = timing.sendTimeoutMs = timing.relayReplyTimeoutMs = 3000;
  timing.portWatchMs = 20;
  timing.maxPendingMessages = 3;
  manager->SetTiming(timing);
  sim::PortLink link(modem.Path());
  link.Remove();  // not plugged in
  sim::ResolvePorts({{kModemPort, link.Path()}});
  testing::internal::CaptureStderr();
  CWarnControl control;  // what an area start does
  control.LoadSettingsAndOpenModem();
  ASSERT_TRUE(WaitFor([&] { return manager->IsModemPortLost() && !prompt.Texts().empty(); }));
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(control.IsModemOpen());  // in use: an area start does not ask again
  EXPECT_TRUE(manager->IsSmsFailing());
  EXPECT_TRUE(manager->IsRelayFailing());
  // One box a road: the start-up box for SMS and calls, the relay's own.
  std::vector<QString> texts = prompt.Texts();
  std::vector<QString> captions = prompt.Captions();
  ASSERT_EQ(texts.size(), 2u);
  const auto startUp = std::find(texts.begin(), texts.end(), CWarnControl::ModemUnavailableText(kModemPort));
  ASSERT_NE(startUp, texts.end());
  EXPECT_EQ(captions[static_cast<std::size_t>(startUp - texts.begin())], QStringLiteral("短信报警"));
  EXPECT_NE(std::find(captions.begin(), captions.end(), QStringLiteral("继电器报警")), captions.end());
  EXPECT_NE(CWarnControl::ModemUnavailableText(kModemPort).indexOf(QStringLiteral("等待")), -1);

  // Queued while it is missing: they wait, at most the bound of waiting messages.
  EXPECT_EQ(manager->QueueSms({QStringLiteral("高温"), QStringLiteral("低温")}), 2);
  EXPECT_EQ(manager->QueueSms({QStringLiteral("断线"), QStringLiteral("超限")}), 1);
  EXPECT_EQ(modem.RequestCount(), 0u);

  link.PointTo(modem.Path());  // plugged in
  ASSERT_TRUE(WaitFor([&] { return !manager->IsModemPortLost(); }));
  ASSERT_TRUE(modem.WaitForMessages(8, 10s));
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(manager->IsSmsFailing());
  EXPECT_FALSE(manager->IsRelayFailing());
  const std::vector<QString> statuses = prompt.Statuses();
  for (const QString& recovered : {alarmtexts::SmsRecovered(kModemPort), alarmtexts::RelayRecovered(kModemPort)}) {
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), recovered), statuses.end()) << recovered.toStdString();
  }
  EXPECT_EQ(manager->QueueSms({QStringLiteral("恢复")}), 1);
  ASSERT_TRUE(Idle());
  const std::string cmgs = "AT+CMGS=\"13812345678\"\r\n";
  const std::vector<std::string> expected = {kTextMode, kRelayOff,
                                             cmgs,      Gbk(QStringLiteral("高温")) + "\x1a",
                                             cmgs,      Gbk(QStringLiteral("低温")) + "\x1a",
                                             cmgs,      Gbk(QStringLiteral("断线")) + "\x1a",
                                             cmgs,      Gbk(QStringLiteral("恢复")) + "\x1a"};
  EXPECT_EQ(modem.Messages(), expected);
  EXPECT_EQ(prompt.Texts().size(), 2u);  // the return is told in the status bar alone
  control.StopAndCloseModem();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("COM5"), std::string::npos) << log;
}

}  // namespace
}  // namespace warntest
