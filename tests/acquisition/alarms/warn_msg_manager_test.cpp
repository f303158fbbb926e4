// The warning manager with a GSM modem: sounds, relay, SMS and calls, weekday switches, stop,
// the queue limit and the driver manager's control.

#include "platform/prompt.h"
#include "acquisition/alarms/warn_control.h"
#include "tests/acquisition/alarms/warn_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace warntest {
namespace {

TEST_F(WarnManagerTest, TheSoundOfTheHighestLevelPlays) {
  a.ResetForAcquisition(1);
  b.ResetForAcquisition(1);
  ASSERT_TRUE(Open());
  Reading(b, 20, 50);
  Reading(a, 110, 50);  // first level
  EXPECT_TRUE(player->WaitPlaying(kLevel1));

  GoOffline(b);  // an offline channel switches to the second-level sound
  EXPECT_TRUE(player->WaitPlaying(kLevel2));
  Reading(b, 20, 50);  // back online
  EXPECT_TRUE(player->WaitPlaying(kLevel1));

  Reading(a, 130, 50);  // upper and upper-upper
  EXPECT_TRUE(player->WaitPlaying(kLevel2));
  Reading(a, 50, 50);
  EXPECT_TRUE(player->WaitPlaying(QString()));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(player->MaxConcurrent(), 1);
  const auto sizes = manager->GetSetSizes();
  EXPECT_EQ(sizes.level1 + sizes.level2 + sizes.offline, 0u);
}

TEST_F(WarnManagerTest, AChannelStaysInAlarmWhileAnyOfItsConditionsLasts) {
  ASSERT_TRUE(Open());
  Reading(a, 110, 110);  // temperature and humidity above their upper limits
  EXPECT_TRUE(player->WaitPlaying(kLevel1));
  Reading(a, 50, 110);  // the temperature recovers, the humidity alarm lasts
  ASSERT_TRUE(Idle());
  EXPECT_EQ(manager->GetSetSizes().level1, 1u);
  EXPECT_EQ(player->Playing(), kLevel1);
  EXPECT_EQ(player->StartCount(), 1);
  Reading(a, 50, 50);
  EXPECT_TRUE(player->WaitPlaying(QString()));
}

TEST_F(WarnManagerTest, ClearAllForgetsChannelsWhoseAlarmsLast) {
  ASSERT_TRUE(Open());
  Reading(a, 110, 50);
  Reading(b, -20, 50);
  EXPECT_TRUE(player->WaitPlaying(kLevel2));
  EXPECT_EQ(manager->QueueClearAll({&a, &b}), 2);
  EXPECT_TRUE(player->WaitPlaying(QString()));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(manager->GetSetSizes().level1, 0u);
  EXPECT_EQ(manager->GetSetSizes().level2, 0u);
}

TEST_F(WarnManagerTest, ConfiguredWaveFilePlaysAndAnUnplayableOneFallsBackToTheBuiltInSound) {
  const QString good = folder.file(QStringLiteral("first.wav"));
  const QString bad = folder.file(QStringLiteral("second.wav"));
  QFile goodFile(good);
  ASSERT_TRUE(goodFile.open(QIODevice::WriteOnly));
  goodFile.write(CWarnSound::LoadBuiltIn(CWarnSound::kLevel2Resource));
  goodFile.close();
  QFile badFile(bad);
  ASSERT_TRUE(badFile.open(QIODevice::WriteOnly));
  badFile.write("not a sound");
  badFile.close();
  Write("AlarmSoundLevel1", good);
  Write("AlarmSoundLevel2", bad);
  ASSERT_TRUE(Open());
  Reading(a, 110, 50);
  EXPECT_TRUE(player->WaitPlaying(good));
  Reading(a, 130, 50);
  EXPECT_TRUE(player->WaitPlaying(kLevel2));
}

TEST_F(WarnManagerTest, RelayFollowsTheAlarmSets) {
  Write("RelayWarn", 1);
  ASSERT_TRUE(Open());
  // Opening selects the text mode and always switches the relay off once, whatever it was.
  EXPECT_EQ(ModemMessages(2), (std::vector<std::string>{kTextMode, kRelayOff}));
  Reading(a, 110, 50);
  ASSERT_TRUE(Idle());
  Reading(b, 110, 50);  // a second channel changes nothing
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ModemMessages(3), (std::vector<std::string>{kTextMode, kRelayOff, kRelayOn}));
  EXPECT_TRUE(modem.RelayOn());
  EXPECT_TRUE(manager->IsRelayOn());
  Reading(a, 50, 50);
  Reading(b, 50, 50);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ModemMessages(4), (std::vector<std::string>{kTextMode, kRelayOff, kRelayOn, kRelayOff}));
  EXPECT_FALSE(manager->IsRelayOn());
}

TEST_F(WarnManagerTest, SmsGoesToEveryEnabledNumberTextByText) {
  SetPhone(1, true, QStringLiteral("13800000001"));
  SetPhone(2, false, QStringLiteral("13800000002"));  // switched off
  SetPhone(3, true, QString());                       // no number
  SetPhone(16, true, QStringLiteral("13900000016"));
  ASSERT_TRUE(Open());
  const QStringList texts{QStringLiteral("报警: 库区:仓库1,通道 a 温度超过上限：110.0 ℃"), QString(),
                          QStringLiteral("报警: 库区:仓库1,通道 b 已掉线"),
                          QStringLiteral("恢复: 库区:仓库1,通道 a 温度已恢复：50.0 ℃")};
  EXPECT_EQ(manager->QueueSms(texts), 6);
  ASSERT_TRUE(Idle());

  std::vector<std::string> expected{kTextMode, kRelayOff};
  for (const QString& text : texts) {
    if (text.isEmpty()) continue;
    for (const char* number : {"13800000001", "13900000016"}) {
      expected.push_back(std::string("AT+CMGS=\"") + number + "\"\r\n");
      expected.push_back(Gbk(text) + '\x1a');
    }
  }
  EXPECT_EQ(ModemMessages(expected.size()), expected);
  // The code page of the message text, byte by byte: "报警" in GBK.
  EXPECT_EQ(ModemMessages(4)[3].substr(0, 4), "\xb1\xa8\xbe\xaf");
}

// The SMS go out first, one after another; then each number is called once, each call hung up
// after its ring time before the next.
TEST_F(WarnManagerTest, TheSmsGoFirstThenEachNumberIsCalledOnce) {
  Write("PhoneWarn", 1);
  SetPhone(4, true, QStringLiteral("13800000004"));
  SetPhone(5, true, QStringLiteral("13800000005"));
  ASSERT_TRUE(Open());
  EXPECT_EQ(manager->QueueSms({QStringLiteral("t1"), QStringLiteral("t2")}), 4);
  ASSERT_TRUE(Idle());
  const std::string cmgs4 = "AT+CMGS=\"13800000004\"\r\n", cmgs5 = "AT+CMGS=\"13800000005\"\r\n";
  const std::vector<std::string> expected{kTextMode, kRelayOff, cmgs4, "t1\x1a", cmgs5, "t1\x1a", cmgs4, "t2\x1a",
                                          cmgs5, "t2\x1a", "ATD13800000004;\r\n", "ATH\r\n",
                                          "ATD13800000005;\r\n", "ATH\r\n"};
  EXPECT_EQ(ModemMessages(expected.size()), expected);
}

TEST_F(WarnManagerTest, ACallInProgressIsHungUpAtStop) {
  Write("PhoneWarn", 1);
  SetPhone(1, true, QStringLiteral("13800000001"));
  DWarnTiming timing = manager->GetTiming();
  timing.callRingMs = 600000;
  manager->SetTiming(timing);
  ASSERT_TRUE(Open());
  EXPECT_EQ(manager->QueueSms({QStringLiteral("t1"), QStringLiteral("t2")}), 2);
  ASSERT_TRUE(modem.WaitForMessages(7, 5s));  // text mode, relay off, two SMS, ATD
  manager->Stop();
  const std::vector<std::string> messages = ModemMessages(8);
  ASSERT_EQ(messages.size(), 8u);  // one call for both SMS to the number
  EXPECT_EQ(messages[6], "ATD13800000001;\r\n");
  EXPECT_EQ(messages[7], "ATH\r\n");
  EXPECT_FALSE(manager->IsModemOpen());
}

// SMS switched off (the alarm settings' OK) while the modem takes its time over the first of six
// SMS: the five that wait are dropped, none reaches the modem, and the status bar counts them.
TEST_F(WarnManagerTest, SmsSwitchedOffDropsTheWaitingSmsAndCountsThem) {
  platform::RecordingPrompt prompt;
  Write("PhoneWarn", 1);
  SetPhone(1, true, QStringLiteral("13800000001"));
  ASSERT_TRUE(Open());
  ASSERT_TRUE(modem.WaitForMessages(2, 5s));
  modem.SetReplyDelay(1000ms);  // a modem that takes a second over each answer
  QStringList texts;
  for (int n = 1; n <= 6; ++n) texts << QStringLiteral("t%1").arg(n);
  EXPECT_EQ(manager->QueueSms(texts), 6);
  ASSERT_TRUE(modem.WaitForMessages(4, 10s));  // AT+CMGS and the first text
  Write("MsgWarn", 0);
  ApplyWarnSettings();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(modem.Messages(),
            (std::vector<std::string>{kTextMode, kRelayOff, "AT+CMGS=\"13800000001\"\r\n", "t1\x1a"}));
  EXPECT_EQ(prompt.Statuses(), std::vector<QString>{QStringLiteral("短信报警已关闭, 5 条待发的报警短信已取消")});
  EXPECT_FALSE(manager->IsModemOpen());  // nothing needs it any more
}

// A call rings its time out after SMS was switched off, the call that waited is dropped, and the
// port is closed as soon as the call has been hung up, without another alarm change to wake the
// worker. Calls switched off drop the waiting calls in the same way.
TEST_F(WarnManagerTest, ThePortClosesWhenTheLastCallEnds) {
  const struct {
    const char* what;
    const char* key;  // the switch turned off while the first call rings
    QString status;
    bool open;        // the port after the call
  } cases[] = {
      {"SMS off", "MsgWarn", QStringLiteral("短信报警已关闭, 1 个待拨的报警电话已取消"), false},
      {"calls off", "PhoneWarn", QStringLiteral("电话报警已关闭, 1 个待拨的报警电话已取消"), true},
  };
  DWarnTiming timing = manager->GetTiming();
  timing.callRingMs = 1500;
  manager->SetTiming(timing);
  SetPhone(1, true, QStringLiteral("13800000001"));
  SetPhone(2, true, QStringLiteral("13800000002"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::RecordingPrompt prompt;
    Write("MsgWarn", 1);
    Write("PhoneWarn", 1);
    const std::size_t before = modem.Messages().size();
    ASSERT_TRUE(Open());
    EXPECT_EQ(manager->QueueSms({QStringLiteral("t")}), 2);
    const std::size_t ringing = modem.Messages().size() + 5;  // two SMS, ATD
    ASSERT_TRUE(modem.WaitForMessages(ringing, 5s));
    EXPECT_EQ(modem.Messages()[ringing - 1], "ATD13800000001;\r\n");
    Write(c.key, 0);
    ApplyWarnSettings();
    ASSERT_TRUE(modem.WaitForMessages(ringing + 1, 5s));  // the call is hung up after its time
    const auto hungUp = std::chrono::steady_clock::now();
    EXPECT_EQ(modem.Messages()[ringing], "ATH\r\n");
    bool closed = !manager->IsModemOpen();
    while (!closed && std::chrono::steady_clock::now() - hungUp < 1s) {
      std::this_thread::sleep_for(10ms);
      closed = !manager->IsModemOpen();
    }
    EXPECT_EQ(closed, !c.open);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(modem.Messages().size(), ringing + 1);  // the second number is not called
    EXPECT_EQ(prompt.Statuses(), std::vector<QString>{c.status});
    EXPECT_GT(ringing, before);
    manager->Stop();
  }
}

// A modem in PDU mode (as it powers on) is switched to text mode when it is opened, and the SMS goes
// out.
TEST_F(WarnManagerTest, AModemInPduModeIsSwitchedToTextModeAtOpening) {
  SetPhone(1, true, QStringLiteral("13800000001"));
  ASSERT_EQ(modem.MessageFormat(), sim::GsmModem::Format::kPdu);
  ASSERT_TRUE(Open());
  EXPECT_EQ(modem.MessageFormat(), sim::GsmModem::Format::kText);
  EXPECT_EQ(manager->QueueSms({QStringLiteral("t1")}), 1);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ModemMessages(4),
            (std::vector<std::string>{kTextMode, kRelayOff, "AT+CMGS=\"13800000001\"\r\n", "t1\x1a"}));
}

// Every step that fails is one line on standard error with the step and the modem's reply, the
// number shown by its last four digits; the call follows the SMS whatever became of it.
TEST_F(WarnManagerTest, EveryFailedModemStepIsReportedAndTheCallIsPlacedAnyway) {
  platform::RecordingPrompt prompt;  // the user is told as well (warn_outage_test.cpp)
  Write("PhoneWarn", 1);
  SetPhone(1, true, QStringLiteral("13812345678"));
  const std::string cmgs = "AT+CMGS=\"13812345678\"\r\n";
  const std::string atd = "ATD13812345678;\r\n";
  struct Step {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> sent;  // after the messages of the steps before
    std::vector<std::string> logged;
  };
  const std::vector<Step> steps = {
      {"modem refuses the text mode",
       [&] { modem.SetErrorOn("AT+CMGF"); },
       {kTextMode, kRelayOff},
       {"modem: step AT+CMGF=1 failed, reply \"ERROR\""}},
      {"still in PDU mode: the SMS is refused, the call goes out",
       [] {},
       {kTextMode, cmgs, atd, "ATH\r\n"},
       {"modem: step AT+CMGF=1 failed, reply \"ERROR\"",
        "SMS to ...5678: step AT+CMGS failed, reply \"+CMS ERROR: 304\""}},
      {"AT+CMGS refused: the call goes out",
       [&] { modem.SetErrorOn("AT+CMGS"); },
       {kTextMode, cmgs, atd, "ATH\r\n"},
       {"SMS to ...5678: step AT+CMGS failed, reply \"ERROR\""}},
      {"message refused: the call goes out",
       [&] { modem.SetErrorOn(sim::GsmModem::kBody); },
       {kTextMode, cmgs, "t\x1a", atd, "ATH\r\n"},
       {"SMS to ...5678: step message text failed, reply \"+CMS ERROR: 500\""}},
      {"call refused",
       [&] { modem.SetErrorOn("ATD"); },
       {cmgs, "t\x1a", atd},
       {"call to ...5678: step ATD failed, reply \"ERROR\""}},
      {"silent modem: no prompt, no answer to the call, none to the hang-up",
       [&] {
         modem.SetErrorOn("");
         modem.SetSilent(true);
       },
       {cmgs, "\x1b", atd, "ATH\r\n"},
       {"SMS to ...5678: step AT+CMGS failed, reply none within 100 ms",
        "call to ...5678: step ATD failed, reply none within 100 ms",
        "hang-up of the call to ...5678: step ATH failed, reply none within 100 ms"}},
  };
  DWarnTiming timing = manager->GetTiming();
  timing.promptTimeoutMs = timing.callReplyTimeoutMs = timing.hangUpTimeoutMs = 100;
  manager->SetTiming(timing);

  std::size_t seen = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    testing::internal::CaptureStderr();
    step.arrange();
    if (seen == 0) {
      ASSERT_TRUE(Open());
      EXPECT_TRUE(manager->IsModemOpen());  // calls and the relay still work
    } else {
      EXPECT_EQ(manager->QueueSms({QStringLiteral("t")}), 1);
    }
    ASSERT_TRUE(Idle());
    const std::string log = testing::internal::GetCapturedStderr();
    std::vector<std::string> messages = ModemMessages(seen + step.sent.size());
    ASSERT_GE(messages.size(), seen);
    EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(seen), messages.end()),
              step.sent);
    seen = messages.size();
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(log.substr(at, end - at));
    }
    std::vector<std::string> expected;
    for (const std::string& l : step.logged) expected.push_back("warning manager: " + l);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(log.find("13812345678"), std::string::npos) << log;
  }
  for (const QString& text : prompt.Texts()) EXPECT_EQ(text.indexOf(QStringLiteral("13812345678")), -1);
  for (const QString& text : prompt.Statuses()) EXPECT_EQ(text.indexOf(QStringLiteral("13812345678")), -1);
}

TEST(WarnManagerMasking, NumbersShowTheirLastFourDigitsOnly) {
  EXPECT_EQ(CWarnMsgManager::MaskedNumber(QStringLiteral("13812345678")), "...5678");
  EXPECT_EQ(CWarnMsgManager::MaskedNumber(QStringLiteral("+8613812345678 ")), "...5678");
  EXPECT_EQ(CWarnMsgManager::MaskedNumber(QStringLiteral("12345")), "...2345");
  EXPECT_EQ(CWarnMsgManager::MaskedNumber(QStringLiteral("110")), "(number not shown)");
}

TEST_F(WarnManagerTest, AWeekdaySwitchedOffSilencesSmsRelayAndSoundButNotReports) {
  Write("RelayWarn", 1);
  SetPhone(1, true, QStringLiteral("13800000001"));
  ASSERT_TRUE(Open());
  Reading(a, 110, 50);
  EXPECT_TRUE(player->WaitPlaying(kLevel1));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ModemMessages(3), (std::vector<std::string>{kTextMode, kRelayOff, kRelayOn}));
  EXPECT_TRUE(modem.RelayOn());

  Write("WeekWarn1", 0);  // Monday
  manager->LoadWarnSettings();
  EXPECT_FALSE(manager->IsWarnDayEnabled());
  manager->QueueReset();
  EXPECT_TRUE(player->WaitPlaying(QString()));
  EXPECT_EQ(manager->QueueSms({QStringLiteral("t1")}), 0);
  EXPECT_EQ(manager->QueueRepairReports({QStringLiteral("{ \"deviceno\":\"1\",\"devicevalue\":\"1\" }")}), 1);
  ASSERT_TRUE(http.WaitForRequests(1, 10s));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ModemMessages(4), (std::vector<std::string>{kTextMode, kRelayOff, kRelayOn, kRelayOff}));
  EXPECT_FALSE(modem.RelayOn());

  korb::SetNowOverride(Monday() + 86400);  // Tuesday: the alarm is back
  manager->QueueReset();
  EXPECT_TRUE(player->WaitPlaying(kLevel1));
}

TEST_F(WarnManagerTest, StopSwitchesEverythingOffAndLaterItemsAreDropped) {
  Write("RelayWarn", 1);
  ASSERT_TRUE(Open());
  Reading(a, 110, 50);
  EXPECT_TRUE(player->WaitPlaying(kLevel1));
  ASSERT_TRUE(Idle());
  manager->Stop();
  EXPECT_EQ(player->Playing(), QString());
  EXPECT_FALSE(manager->IsWorkerRunning());
  EXPECT_FALSE(manager->IsModemOpen());
  EXPECT_EQ(ModemMessages(4), (std::vector<std::string>{kTextMode, kRelayOff, kRelayOn, kRelayOff}));
  // Nothing queues while the worker does not run.
  Reading(a, 50, 50);
  EXPECT_EQ(manager->QueueRepairReports({QStringLiteral("x")}), 0);
  EXPECT_EQ(manager->QueueReset(), 0);
  // The next start opens the port again.
  EXPECT_TRUE(Open());
  EXPECT_EQ(ModemMessages(6),
            (std::vector<std::string>{kTextMode, kRelayOff, kRelayOn, kRelayOff, kTextMode, kRelayOff}));
}

TEST_F(WarnManagerTest, WaitingMessagesAreBounded) {
  SetPhone(1, true, QStringLiteral("13800000001"));
  DWarnTiming timing = manager->GetTiming();
  timing.maxPendingMessages = 2;
  timing.promptTimeoutMs = 600000;  // the SMS waits for a prompt that never comes
  timing.textModeTimeoutMs = 50;
  manager->SetTiming(timing);
  modem.SetSilent(true);
  ASSERT_TRUE(Open());
  EXPECT_EQ(manager->QueueSms({QStringLiteral("t1")}), 1);
  // Text mode (at opening and again before the SMS), relay off, AT+CMGS: the worker waits for the
  // prompt now.
  ASSERT_TRUE(modem.WaitForMessages(4, 5s));
  testing::internal::CaptureStderr();
  EXPECT_EQ(manager->QueueRepairReports({QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3")}), 1);
  EXPECT_EQ(manager->QueueRepairReports({QStringLiteral("r4")}), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("dropped"), std::string::npos) << log;
  // State items still go, and a stop ends the wait at once.
  EXPECT_EQ(manager->QueueReset(), 1);
  manager->Stop();
  EXPECT_FALSE(manager->IsWorkerRunning());
}

TEST_F(WarnManagerTest, TheDriverManagersControlOpensAndStopsTheManager) {
  CWarnControl control;
  EXPECT_FALSE(control.IsModemOpen());
  control.LoadSettingsAndOpenModem();
  ASSERT_TRUE(Idle());  // the worker opens the port
  EXPECT_TRUE(control.IsModemOpen());
  EXPECT_TRUE(manager->IsWorkerRunning());
  EXPECT_EQ(manager->GetSettings().port, kModemPort);
  control.StopAndCloseModem();
  EXPECT_FALSE(control.IsModemOpen());
  EXPECT_FALSE(manager->IsWorkerRunning());
  InstallWarningControl(true);
  InstallWarningControl(false);
}

// A modem port that cannot be opened is told to whoever set up numbers to be called or texted,
// with the word that their alarms wait for the modem; the port is looked for while SMS needs it.
TEST_F(WarnManagerTest, AModemThatCannotBeOpenedIsToldWhenNumbersWaitForIt) {
  const struct {
    const char* what;
    bool phoneOn;
    const char* number;
    int sms, calls;
    bool told;
  } cases[] = {
      // A call only ever follows an SMS: with SMS off the port is not even opened.
      {"a number for calls, SMS off", true, "13800000001", 0, 1, false},
      {"a number for SMS only", true, "13800000001", 1, 0, true},
      {"a number for SMS and calls", true, "13800000001", 1, 1, true},
      {"SMS and calls off", true, "13800000001", 0, 0, false},
      {"the number switched off", false, "13800000001", 1, 1, false},
      {"no number", true, "  ", 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::RecordingPrompt prompt;
    SetPhone(1, c.phoneOn, QString::fromLatin1(c.number));
    Write("MsgWarn", c.sms);
    Write("PhoneWarn", c.calls);
    Write("Com", 250);  // no such port
    CWarnControl control;
    testing::internal::CaptureStderr();
    control.LoadSettingsAndOpenModem();
    ASSERT_TRUE(Idle());
    testing::internal::GetCapturedStderr();
    if (QCoreApplication::instance()) QCoreApplication::processEvents();  // the box is posted
    EXPECT_EQ(control.IsModemOpen(), c.sms != 0);
    EXPECT_EQ(manager->IsModemPortLost(), c.sms != 0);
    if (c.told) {
      ASSERT_EQ(prompt.Texts().size(), 1u);
      EXPECT_EQ(prompt.Texts()[0],
                QStringLiteral("短信猫串口COM250无法打开! 报警短信和电话会等待, 短信猫接上后自动打开串口并发出。"));
      EXPECT_EQ(prompt.Texts()[0].indexOf(QStringLiteral("13800000001")), -1);
    } else {
      EXPECT_TRUE(prompt.Texts().empty());
    }
  }
}

// The modem is opened and set up on the warning manager's thread: a modem that never answers
// holds the worker through its waits while the interface thread goes on (its timer keeps firing).
TEST_F(WarnManagerTest, AModemThatNeverAnswersDoesNotHoldTheCaller) {
  static int argc = 0;
  static QCoreApplication app(argc, nullptr);
  DWarnTiming timing = manager->GetTiming();
  timing.textModeTimeoutMs = 1500;  // the "OK" to AT+CMGF=1 never comes
  timing.relayPauseMs = 500;
  manager->SetTiming(timing);
  modem.SetSilent(true);
  QTimer timer;
  int ticks = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  CWarnControl control;
  QElapsedTimer took;
  took.start();
  control.LoadSettingsAndOpenModem();
  EXPECT_LT(took.elapsed(), timing.textModeTimeoutMs);
  // The worker writes AT+CMGF=1 and waits for the answer; the timer keeps firing meanwhile.
  while (modem.Messages().empty() && took.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_FALSE(modem.Messages().empty());
  EXPECT_EQ(modem.Messages()[0], kTextMode);
  QElapsedTimer during;
  during.start();
  const int atWrite = ticks;
  while (during.elapsed() < timing.textModeTimeoutMs / 2) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_GT(ticks - atWrite, 10);
  EXPECT_FALSE(manager->WaitUntilIdle(0ms));  // still waiting for the modem
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(control.IsModemOpen());
  control.StopAndCloseModem();
}

// The modem's port is not opened at all while SMS, calls and the relay are off (and while only
// calls are on: a call only follows an SMS); the worker runs all the same for sounds and reports.
TEST_F(WarnManagerTest, TheModemPortStaysClosedWhileNothingNeedsIt) {
  const struct {
    const char* what;
    int sms, calls, relay;
    bool opened;
  } cases[] = {
      {"all off", 0, 0, 0, false},
      {"calls only", 0, 1, 0, false},
      {"SMS", 1, 0, 0, true},
      {"relay", 0, 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("MsgWarn", c.sms);
    Write("PhoneWarn", c.calls);
    Write("RelayWarn", c.relay);
    const std::size_t sent = modem.Messages().size();
    CWarnControl control;
    control.LoadSettingsAndOpenModem();
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(manager->IsWorkerRunning());
    EXPECT_EQ(control.IsModemOpen(), c.opened);
    if (c.opened) {
      EXPECT_GT(modem.Messages().size(), sent);
    } else {
      EXPECT_EQ(modem.Messages().size(), sent);  // nothing written to the port
    }
    control.StopAndCloseModem();
  }
}

}  // namespace
}  // namespace warntest
