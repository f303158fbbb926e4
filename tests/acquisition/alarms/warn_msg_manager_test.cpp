// The warning manager with a GSM modem: sounds, relay, SMS and calls, weekday switches, stop,
// the queue limit and the driver manager's control.

#include "acquisition/alarms/warn_control.h"
#include "tests/acquisition/alarms/warn_fixture.h"

#include <gtest/gtest.h>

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
  // Opening always switches the relay off once, whatever it was.
  EXPECT_EQ(ModemMessages(1), std::vector<std::string>{kRelayOff});
  Reading(a, 110, 50);
  ASSERT_TRUE(Idle());
  Reading(b, 110, 50);  // a second channel changes nothing
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ModemMessages(2), (std::vector<std::string>{kRelayOff, kRelayOn}));
  EXPECT_TRUE(modem.RelayOn());
  EXPECT_TRUE(manager->IsRelayOn());
  Reading(a, 50, 50);
  Reading(b, 50, 50);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ModemMessages(3), (std::vector<std::string>{kRelayOff, kRelayOn, kRelayOff}));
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

  std::vector<std::string> expected{kRelayOff};
  for (const QString& text : texts) {
    if (text.isEmpty()) continue;
    for (const char* number : {"13800000001", "13900000016"}) {
      expected.push_back(std::string("AT+CMGS=\"") + number + "\"\r\n");
      expected.push_back(Gbk(text) + '\x1a');
    }
  }
  EXPECT_EQ(ModemMessages(expected.size()), expected);
  // The code page of the message text, byte by byte: "报警" in GBK.
  EXPECT_EQ(ModemMessages(3)[2].substr(0, 4), "\xb1\xa8\xbe\xaf");
}

TEST_F(WarnManagerTest, EachCallIsHungUpBeforeTheNextItem) {
  Write("PhoneWarn", 1);
  SetPhone(4, true, QStringLiteral("13800000004"));
  ASSERT_TRUE(Open());
  EXPECT_EQ(manager->QueueSms({QStringLiteral("t1"), QStringLiteral("t2")}), 2);
  ASSERT_TRUE(Idle());
  const std::vector<std::string> one{"AT+CMGS=\"13800000004\"\r\n", "t1\x1a", "ATD13800000004;\r\n", "ATH\r\n",
                                     "AT+CMGS=\"13800000004\"\r\n", "t2\x1a", "ATD13800000004;\r\n", "ATH\r\n"};
  std::vector<std::string> expected{kRelayOff};
  expected.insert(expected.end(), one.begin(), one.end());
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
  ASSERT_TRUE(modem.WaitForMessages(4, 5s));  // relay off, AT+CMGS, text, ATD
  manager->Stop();
  const std::vector<std::string> messages = ModemMessages(5);
  ASSERT_EQ(messages.size(), 5u);  // the second SMS waited for the call
  EXPECT_EQ(messages[3], "ATD13800000001;\r\n");
  EXPECT_EQ(messages[4], "ATH\r\n");
  EXPECT_FALSE(manager->IsModemOpen());
}

TEST_F(WarnManagerTest, ModemErrorsEndTheItemAndAreReportedWithoutTheNumber) {
  Write("PhoneWarn", 1);
  SetPhone(1, true, QStringLiteral("13812345678"));
  ASSERT_TRUE(Open());
  ASSERT_TRUE(modem.WaitForMessages(1, 5s));

  testing::internal::CaptureStderr();
  modem.SetErrorOn("AT+CMGS");
  manager->QueueSms({QStringLiteral("t1")});
  ASSERT_TRUE(Idle());
  modem.SetErrorOn(sim::GsmModem::kBody);
  manager->QueueSms({QStringLiteral("t2")});
  ASSERT_TRUE(Idle());
  modem.SetErrorOn("");
  modem.SetSilent(true);
  DWarnTiming timing = manager->GetTiming();
  timing.promptTimeoutMs = 100;
  manager->SetTiming(timing);
  manager->QueueSms({QStringLiteral("t3")});
  ASSERT_TRUE(Idle());
  const std::string log = testing::internal::GetCapturedStderr();

  // No text after a refused AT+CMGS, no call after a refused message, ESC after a missing prompt.
  const std::vector<std::string> expected{kRelayOff,
                                          "AT+CMGS=\"13812345678\"\r\n",
                                          "AT+CMGS=\"13812345678\"\r\n",
                                          "t2\x1a",
                                          "AT+CMGS=\"13812345678\"\r\n",
                                          "\x1b"};
  EXPECT_EQ(ModemMessages(expected.size()), expected);
  EXPECT_NE(log.find("ERROR to AT+CMGS"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR to the message"), std::string::npos) << log;
  EXPECT_NE(log.find("no \"> \" prompt"), std::string::npos) << log;
  EXPECT_EQ(log.find("13812345678"), std::string::npos) << log;
}

TEST_F(WarnManagerTest, AWeekdaySwitchedOffSilencesSmsRelayAndSoundButNotReports) {
  Write("RelayWarn", 1);
  SetPhone(1, true, QStringLiteral("13800000001"));
  ASSERT_TRUE(Open());
  Reading(a, 110, 50);
  EXPECT_TRUE(player->WaitPlaying(kLevel1));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ModemMessages(2), (std::vector<std::string>{kRelayOff, kRelayOn}));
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
  EXPECT_EQ(ModemMessages(3), (std::vector<std::string>{kRelayOff, kRelayOn, kRelayOff}));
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
  EXPECT_EQ(ModemMessages(3), (std::vector<std::string>{kRelayOff, kRelayOn, kRelayOff}));
  // Nothing queues while the worker does not run.
  Reading(a, 50, 50);
  EXPECT_EQ(manager->QueueRepairReports({QStringLiteral("x")}), 0);
  EXPECT_EQ(manager->QueueReset(), 0);
  // The next start opens the port again.
  EXPECT_TRUE(Open());
  EXPECT_EQ(ModemMessages(4).back(), kRelayOff);
}

TEST_F(WarnManagerTest, WaitingMessagesAreBounded) {
  SetPhone(1, true, QStringLiteral("13800000001"));
  DWarnTiming timing = manager->GetTiming();
  timing.maxPendingMessages = 2;
  timing.promptTimeoutMs = 600000;  // the SMS waits for a prompt that never comes
  manager->SetTiming(timing);
  modem.SetSilent(true);
  ASSERT_TRUE(Open());
  EXPECT_EQ(manager->QueueSms({QStringLiteral("t1")}), 1);
  ASSERT_TRUE(modem.WaitForMessages(2, 5s));  // the worker waits for the prompt now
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
  EXPECT_TRUE(control.IsModemOpen());
  EXPECT_TRUE(manager->IsWorkerRunning());
  EXPECT_EQ(manager->GetSettings().port, kModemPort);
  control.StopAndCloseModem();
  EXPECT_FALSE(control.IsModemOpen());
  EXPECT_FALSE(manager->IsWorkerRunning());
  InstallWarningControl(true);
  InstallWarningControl(false);
}

}  // namespace
}  // namespace warntest
