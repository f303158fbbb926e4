// The warning manager without a modem: its settings and their defaults, the item flags of a
// condition change, the weekday switches, and the queue while no worker runs.

#include "acquisition/alarms/warn_msg_manager.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "platform/profile.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Sections of the profile that the tests write to. They must match those the manager reads, or a
// written value would go unseen and the default would come back.
const QString kWarn = QStringLiteral("ConnectSetWarn");
const QString kRepair = QStringLiteral("DeviceRepairSetting");

// Each test gets its own fixture and so its own program folder. The manager is a singleton that
// outlives a test unless it is destroyed, so settings loaded by one test would otherwise show in
// the next.
class WarnSettingsTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the manager goes while the program folder still
  // exists. Resetting the clock override keeps the dates of the weekday test out of later tests.
  void TearDown() override {
    korb::singleton<CWarnMsgManager>::Destroy();
    korb::SetNowOverride(0);
  }
  platform::Profile& Profile() { return platform::Profile::App(); }

  testsupport::ProgramFolder folder;
};

// Reads the settings without LoadWarnSettings: port and baud are still 0 here, while loading an
// empty profile turns them into 1 and 9600.
TEST_F(WarnSettingsTest, BeforeLoadingTheManagerHasItsOwnDefaults) {
  const DWarnSettings s = korb::singleton<CWarnMsgManager>::Instance()->GetSettings();
  EXPECT_EQ(s.port, 0);
  EXPECT_EQ(s.baud, 0);
  EXPECT_EQ(s.smsOn, 0);
  EXPECT_EQ(s.callsOn, 1);
  EXPECT_EQ(s.soundOn, 0);
  EXPECT_EQ(s.relayOn, 0);
  EXPECT_EQ(s.msgWarnDelay, 200);
  EXPECT_EQ(s.noteTime, 200);
  EXPECT_EQ(s.repairInterval, 300);
  EXPECT_TRUE(s.repairUrl.isEmpty());
  for (int day : s.weekdays) EXPECT_EQ(day, 1);
}

TEST_F(WarnSettingsTest, AnEmptyProfileGivesTheDialogDefaults) {
  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  manager->LoadWarnSettings();
  const DWarnSettings s = manager->GetSettings();
  EXPECT_EQ(s.port, 1);
  EXPECT_EQ(s.baud, 9600);
  EXPECT_EQ(s.smsOn, 0);
  EXPECT_EQ(s.callsOn, 1);
  EXPECT_EQ(s.soundOn, 0);
  EXPECT_EQ(s.relayOn, 0);
  EXPECT_EQ(s.lostPowerWarn, 1);
  EXPECT_EQ(s.noteTime, 200);
  EXPECT_EQ(s.msgWarnDelay, 200);
  EXPECT_EQ(s.repairInterval, 5 * 60);
  // No repair-report address by default: no report goes out until one is set.
  EXPECT_TRUE(s.repairUrl.isEmpty());
  for (int n = 0; n < DWarnSettings::kPhoneCount; ++n) {
    EXPECT_EQ(s.phoneOn[static_cast<size_t>(n)], 0);
    EXPECT_TRUE(s.phoneNumbers[static_cast<size_t>(n)].isEmpty());
  }
  for (int day : s.weekdays) EXPECT_EQ(day, 1);
  EXPECT_EQ(manager->GetRepairInterval(), 300);
}

// Each value written differs from the default of an empty profile, so a key that is not read shows
// up as a failure.
TEST_F(WarnSettingsTest, EveryKeyIsRead) {
  Profile().WriteInt(kWarn, QStringLiteral("Com"), 12);
  Profile().WriteInt(kWarn, QStringLiteral("Baud"), 115200);
  Profile().WriteInt(kWarn, QStringLiteral("MsgWarn"), 1);
  Profile().WriteInt(kWarn, QStringLiteral("PhoneWarn"), 0);
  Profile().WriteInt(kWarn, QStringLiteral("EablePhoneNum16"), 1);
  Profile().WriteString(kWarn, QStringLiteral("StringPhoneNum16"), QStringLiteral("13900000016"));
  Profile().WriteInt(kWarn, QStringLiteral("EablePhoneNum1"), 1);
  Profile().WriteString(kWarn, QStringLiteral("StringPhoneNum1"), QStringLiteral("13800000001"));
  Profile().WriteInt(kWarn, QStringLiteral("NoteTime"), 30);
  Profile().WriteInt(kWarn, QStringLiteral("MsgWarnDelay"), 0);
  Profile().WriteInt(kWarn, QStringLiteral("VoiceWarn"), 1);
  Profile().WriteInt(kWarn, QStringLiteral("RelayWarn"), 1);
  Profile().WriteInt(kWarn, QStringLiteral("LostPowerWarn"), 0);
  Profile().WriteInt(kWarn, QStringLiteral("WeekWarn7"), 0);
  Profile().WriteString(kRepair, QStringLiteral("URL"), QStringLiteral("http://10.1.2.3:8080/RepairOutLine"));
  Profile().WriteInt(kRepair, QStringLiteral("RepairInterval"), 1);

  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  manager->LoadWarnSettings();
  const DWarnSettings s = manager->GetSettings();
  EXPECT_EQ(s.port, 12);
  EXPECT_EQ(s.baud, 115200);
  EXPECT_EQ(s.smsOn, 1);
  EXPECT_EQ(s.callsOn, 0);
  // Keys count from 1 and the arrays from 0: EablePhoneNum1 lands in phoneOn[0] and
  // EablePhoneNum16 in phoneOn[15]. Likewise WeekWarn7 is weekdays[6].
  EXPECT_EQ(s.phoneOn[0], 1);
  EXPECT_EQ(s.phoneNumbers[0], QStringLiteral("13800000001"));
  EXPECT_EQ(s.phoneOn[15], 1);
  EXPECT_EQ(s.phoneNumbers[15], QStringLiteral("13900000016"));
  // The second phone was not written and keeps its default, so reading one number does not spill
  // into its neighbour.
  EXPECT_EQ(s.phoneOn[1], 0);
  EXPECT_EQ(manager->GetNoteTime(), 30);
  EXPECT_EQ(manager->GetMsgWarnDelay(), 0);
  EXPECT_EQ(s.soundOn, 1);
  EXPECT_EQ(s.relayOn, 1);
  EXPECT_EQ(s.lostPowerWarn, 0);
  EXPECT_EQ(s.weekdays[6], 0);
  EXPECT_EQ(s.weekdays[5], 1);
  EXPECT_EQ(s.repairUrl, QStringLiteral("http://10.1.2.3:8080/RepairOutLine"));
  // The profile holds minutes and the getter returns seconds, so 1 becomes 60.
  EXPECT_EQ(manager->GetRepairInterval(), 60);
}

// A repair interval from a hand-edited profile is bounded to whole minutes from 1 to a week, so a
// huge value cannot wrap into a report every second.
TEST_F(WarnSettingsTest, RepairIntervalIsBoundedToAWeek) {
  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  // 35791395 is the smallest minute count whose seconds overflow a 32-bit int: times 60 it is
  // 2147483700, just above 2147483647. The bound therefore has to apply before the multiplication
  // or in a wider type. 10080 minutes is exactly a week and passes unchanged, while 0 and -5 are
  // raised to one minute.
  const std::pair<int, int> cases[] = {{2147483647, 604800}, {35791395, 604800}, {0, 60}, {-5, 60}, {10080, 604800}};
  for (const auto& [minutes, seconds] : cases) {
    Profile().WriteInt(kRepair, QStringLiteral("RepairInterval"), minutes);
    manager->LoadWarnSettings();
    EXPECT_EQ(manager->GetRepairInterval(), seconds) << minutes;
  }
}

// Negative alarm-message delays from a hand-edited profile count as none.
TEST_F(WarnSettingsTest, MessageDelaysAreNeverNegative) {
  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
  // The largest int must come back unchanged: these delays have a lower bound only.
  const std::pair<int, int> cases[] = {{-2147483647 - 1, 0}, {-1, 0}, {0, 0}, {2147483647, 2147483647}};
  for (const auto& [value, expected] : cases) {
    Profile().WriteInt(kWarn, QStringLiteral("NoteTime"), value);
    Profile().WriteInt(kWarn, QStringLiteral("MsgWarnDelay"), value);
    manager->LoadWarnSettings();
    EXPECT_EQ(manager->GetNoteTime(), expected) << value;
    EXPECT_EQ(manager->GetMsgWarnDelay(), expected) << value;
  }
}

TEST_F(WarnSettingsTest, TheDefaultUrlIsBuiltFromTheRepairAddressSetting) {
  EXPECT_TRUE(CWarnMsgManager::DefaultRepairUrl().isEmpty());
  Profile().WriteString(QStringLiteral("Settings"), QStringLiteral("RepairReportAddress"),
                        QStringLiteral("repair.example.net:8081"));
  EXPECT_EQ(CWarnMsgManager::DefaultRepairUrl(), QStringLiteral("http://repair.example.net:8081/RepairOutLine"));
  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  manager->LoadWarnSettings();
  EXPECT_EQ(manager->GetSettings().repairUrl, QStringLiteral("http://repair.example.net:8081/RepairOutLine"));
}

TEST(WarnItemFlags, FollowTheChangedConditions) {
  // One change of a channel's conditions: the alarm bits that appeared, the bits that went away,
  // and the item flags expected from the two.
  struct Case {
    int set, cleared, flags;
  };
  // Temperature and humidity limits share their flags, so the level alone decides. Bits of both
  // levels cleared together give both cleared flags. A humidity limit raised while a temperature
  // limit ends gives set and cleared of the same level at once; they do not cancel out.
  const Case cases[] = {
      {0, 0, 0},
      {ALARM_TEMP_UPPER, 0, WARN_ITEM_LEVEL1_SET},
      {ALARM_TEMP_LOWER, 0, WARN_ITEM_LEVEL1_SET},
      {ALARM_HUMI_UPPER, 0, WARN_ITEM_LEVEL1_SET},
      {ALARM_HUMI_LOWER, 0, WARN_ITEM_LEVEL1_SET},
      {ALARM_TEMP_UPPER_UPPER, 0, WARN_ITEM_LEVEL2_SET},
      {ALARM_TEMP_LOWER_LOWER, 0, WARN_ITEM_LEVEL2_SET},
      {ALARM_HUMI_UPPER_UPPER, 0, WARN_ITEM_LEVEL2_SET},
      {ALARM_HUMI_LOWER_LOWER, 0, WARN_ITEM_LEVEL2_SET},
      {ALARM_OFFLINE, 0, WARN_ITEM_OFFLINE},
      {0, ALARM_OFFLINE, WARN_ITEM_ONLINE},
      {0, ALARM_TEMP_UPPER | ALARM_TEMP_UPPER_UPPER, WARN_ITEM_LEVEL1_CLEARED | WARN_ITEM_LEVEL2_CLEARED},
      {ALARM_HUMI_UPPER, ALARM_TEMP_UPPER, WARN_ITEM_LEVEL1_SET | WARN_ITEM_LEVEL1_CLEARED},
      {0x002, 0x002, 0},  // the power-loss value raises nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CWarnMsgManager::ItemFlagsForChange(c.set, c.cleared), c.flags) << c.set << " " << c.cleared;
  }
}

// Tries each switch against each day of one week, 49 checks, so a switch shifted by one day or
// tied to two days is caught.
TEST_F(WarnSettingsTest, EachWeekdayHasItsSwitch) {
  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  // 1 January 2024 was a Monday; switch n belongs to Monday + n - 1, switch 7 to Sunday.
  for (int day = 1; day <= 7; ++day) {
    for (int n = 1; n <= 7; ++n) {
      // Just the switch under test is off. All seven are rewritten in each round, as the one
      // turned off in the round before must come on again.
      Profile().WriteInt(kWarn, QStringLiteral("WeekWarn%1").arg(n), n == day ? 0 : 1);
    }
    manager->LoadWarnSettings();
    for (int date = 1; date <= 7; ++date) {
      // Zero-initialised, so tm_mon stays 0, which is January.
      tm local{};
      local.tm_year = 2024 - 1900;
      local.tm_mday = date;
      // The last minute of the local day: in a time zone behind UTC the UTC date is already the
      // next one, so a weekday taken from UTC would be wrong there.
      local.tm_hour = 23;
      local.tm_min = 59;
      // Lets mktime work out daylight saving time itself, so the hour is not shifted into another
      // day.
      local.tm_isdst = -1;
      korb::SetNowOverride(static_cast<int64_t>(std::mktime(&local)));
      // With switch 7 off, for example, 7 January, a Sunday, is the one date that must report
      // false.
      EXPECT_EQ(manager->IsWarnDayEnabled(), date != day) << "switch " << day << ", January " << date;
    }
  }
}

TEST_F(WarnSettingsTest, NothingQueuesWhileTheWorkerDoesNotRun) {
  // A usable URL is set so that the 0 returned below comes from the stopped worker and not from an
  // empty address.
  Profile().WriteString(kRepair, QStringLiteral("URL"), QStringLiteral("http://127.0.0.1:9/RepairOutLine"));
  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  manager->LoadWarnSettings();
  EXPECT_FALSE(manager->IsWorkerRunning());
  EXPECT_EQ(manager->QueueRepairReports({QStringLiteral("x")}), 0);
  EXPECT_EQ(manager->QueueReset(), 0);
  // A zero timeout leaves no time to wait: without a worker the queue has to count as idle at
  // once.
  EXPECT_TRUE(manager->WaitUntilIdle(std::chrono::milliseconds(0)));
}

TEST_F(WarnSettingsTest, AnEmptyUrlOrLineQueuesNoReport) {
  Profile().WriteInt(kWarn, QStringLiteral("Com"), 0);  // no modem: the worker runs all the same
  testing::internal::CaptureStderr();
  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  manager->LoadWarnSettings();
  // False means that no modem was opened, not that the start failed: the worker is up afterwards,
  // which the rest of this test depends on.
  EXPECT_FALSE(manager->OpenModem());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(manager->IsWorkerRunning());
  // The profile has no URL yet, so even a line with text is turned away.
  EXPECT_EQ(manager->QueueRepairReports({QStringLiteral("x")}), 0);
  Profile().WriteString(kRepair, QStringLiteral("URL"), QStringLiteral("not a url at all"));
  manager->LoadWarnSettings();
  // Now the address is not empty, so the 0 is due to the empty lines alone.
  EXPECT_EQ(manager->QueueRepairReports({QString(), QString()}), 0);
  // An address that is no http URL is dropped with one line on standard error.
  testing::internal::CaptureStderr();
  // Queueing tests only whether the address is empty, so this report is accepted and counted. The
  // bad address is noticed later, when the worker takes the report up.
  EXPECT_EQ(manager->QueueRepairReports({QStringLiteral("x")}), 1);
  // The worker writes the message, so the log may be read only after the queue has drained.
  EXPECT_TRUE(manager->WaitUntilIdle(std::chrono::seconds(10)));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("repair report not sent"), std::string::npos) << log;
}

}  // namespace
