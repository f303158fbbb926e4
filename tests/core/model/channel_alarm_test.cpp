// Alarm evaluation: condition flags from readings and the offline check, and the announcements of
// the two alarm timers over (injected) time.

#include "core/korb/helpers.h"
#include "core/model/channel_models.h"
#include "core/model/device.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using platform::Rect;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One step of a script: at a time, either a reading or the once-per-second evaluation.
struct Step {
  int64_t time;
  bool reading;          // true: SetReading(v1, v2); false: EvaluateAlarms
  float v1 = 0, v2 = 0;
  int flags = 0;         // condition flags after the step
  // Conditions that began or ended in this very step; a lasting condition shows in flags but not
  // here.
  int set = 0, cleared = 0;
  int raise = 0, restore = 0;  // message notice (evaluations only)
};

// Builds a reading step. Its raise and restore stay 0 and are not compared, since a reading fills
// no notice.
Step R(int64_t t, float v1, float v2, int flags, int set = 0, int cleared = 0) {
  return Step{t, true, v1, v2, flags, set, cleared, 0, 0};
}
// Builds an evaluation step. The notice masks come before set and cleared: E(1001, OFF, 0, 0, OFF)
// begins the offline condition without announcing it.
Step E(int64_t t, int flags, int raise = 0, int restore = 0, int set = 0, int cleared = 0) {
  return Step{t, false, 0, 0, flags, set, cleared, raise, restore};
}

// One sequence run on a fresh channel. Steps depend on the state left by earlier ones, so their
// order and times matter.
struct Script {
  const char* what;
  int firstDelay;
  int repeatDelay;
  std::vector<Step> steps;
};

constexpr int TU = ALARM_TEMP_UPPER, TUU = ALARM_TEMP_UPPER_UPPER, TL = ALARM_TEMP_LOWER, HL = ALARM_HUMI_LOWER,
              OFF = ALARM_OFFLINE;

class ChannelAlarmTest : public ::testing::TestWithParam<Script> {
 protected:
  // The override outlives the test body, so it is put back to 0 here even when a step fails.
  void TearDown() override { korb::SetNowOverride(0); }
};

TEST_P(ChannelAlarmTest, Script) {
  const Script& s = GetParam();
  CDevice device(DEVICE_TYPE_QX530TH, QStringLiteral("1"), QStringLiteral("D"), 1);
  CChannelQX530TH c(Rect(), 1, QStringLiteral("c"), &device);  // limits 0..100, outer -10..120
  // CheckOnline reports a channel that is not acquiring as online, so the offline script needs
  // acquisition started first.
  c.ResetForAcquisition(1);
  for (const Step& step : s.steps) {
    SCOPED_TRACE(std::string(s.what) + " at " + std::to_string(step.time));
    korb::SetNowOverride(step.time);
    DAlarmChange change;
    bool changed;
    if (step.reading) {
      changed = c.SetReading(step.time, step.v1, step.v2, change);
    } else {
      // Built anew for each evaluation: the delays go in, the masks and time come out. What was
      // announced earlier must therefore be remembered outside the notice.
      DAlarmNotice message{s.firstDelay, s.repeatDelay};
      // The second timer runs alongside with longer delays; its masks are not compared.
      DAlarmNotice repair{600, 600};
      changed = c.EvaluateAlarms(change, message, repair);
      EXPECT_EQ(message.raiseMask, step.raise);
      EXPECT_EQ(message.restoreMask, step.restore);
      EXPECT_EQ(message.time, step.time);
    }
    EXPECT_EQ(c.GetConditionFlags(), step.flags);
    EXPECT_EQ(change.newlySet, step.set);
    EXPECT_EQ(change.newlyCleared, step.cleared);
    // The result is true exactly when a condition began or ended; an announcement alone is no
    // change.
    EXPECT_EQ(changed, step.set != 0 || step.cleared != 0);
  }
}

// Delays must be exceeded, not just reached. In the second script the condition begins at 1000:
// 1200 is exactly 200 s and silent, 1201 announces, and the repeat counts from there, so 1401 is
// silent and 1402 announces. Recovery waits the first delay too: in the fourth script the last
// condition ends at 140, so 150 is silent and 151 restores. In the fifth, the new start at 115
// cancels the pending recovery and restarts the delay, giving 126.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ChannelAlarmTest,
    ::testing::Values(
        Script{"boundaries count", 200, 200,
               {R(1, 100, 50, TU, TU), R(2, 0, 50, TL, TL, TU), R(3, 50, 0, HL, HL, TL), R(4, kNaN, 50, 0, 0, HL)}},
        Script{"announced after more than the first delay, then every repeat delay", 200, 200,
               {R(1000, 101, 50, TU, TU), E(1200, TU), E(1201, TU, TU), E(1401, TU), E(1402, TU, TU), E(1500, TU)}},
        Script{"lasting exactly the delay: never announced, no recovery", 200, 200,
               {R(1000, 101, 50, TU, TU), E(1200, TU), R(1200, 50, 50, 0, 0, TU), E(1401, 0), E(2000, 0)}},
        Script{"upper-upper back to upper announces no recovery until both end", 10, 1000,
               {R(100, 130, 50, TU | TUU, TU | TUU), E(111, TU | TUU, TU | TUU), R(112, 110, 50, TU, 0, TUU),
                E(130, TU), R(140, 50, 50, 0, 0, TU), E(150, 0), E(151, 0, 0, TU)}},
        Script{"a condition that begins again before its recovery is announced afresh", 10, 1000,
               {R(100, 101, 50, TU, TU), E(111, TU, TU), R(112, 50, 50, 0, 0, TU), R(115, 101, 50, TU, TU),
                E(123, TU), E(126, TU, TU), E(500, TU)}},
        Script{"offline then back", 10, 1000,
               {R(100, 50, 50, 0), E(1000, 0), E(1001, OFF, 0, 0, OFF), E(1012, OFF, OFF),
                R(1013, 50, 50, 0, 0, OFF), E(1023, 0), E(1024, 0, 0, OFF)}}));

// Values beyond both outer limits set nothing while alarms are off, but silence still counts: from
// 100 to 2000 is longer than the 900 s timeout.
TEST(ChannelAlarm, DisabledAlarmsOnlyReportOffline) {
  CDevice device(DEVICE_TYPE_QX530TH, QStringLiteral("1"), QStringLiteral("D"), 1);
  CChannelQX530TH c(Rect(), 1, QStringLiteral("c"), &device);
  c.ResetForAcquisition(1);
  c.SetAlarmEnabled(0);
  DAlarmChange change;
  EXPECT_FALSE(c.SetReading(100, 500, -50, change));
  korb::SetNowOverride(2000);
  DAlarmNotice m, r;
  EXPECT_TRUE(c.EvaluateAlarms(change, m, r));
  EXPECT_EQ(change.newlySet, ALARM_OFFLINE);
  korb::SetNowOverride(0);
}

TEST(ChannelAlarm, TwoChangesInOneSecondGiveTwoRecords) {
  CDevice device(DEVICE_TYPE_QX530TH, QStringLiteral("1"), QStringLiteral("D"), 1);
  CChannelQX530TH c(Rect(), 1, QStringLiteral("c"), &device);
  c.ResetForAcquisition(1);
  DAlarmChange first, second;
  EXPECT_TRUE(c.SetReading(100, 101, 50, first));
  // Same time as the reading before, yet it must be judged on its own, or an excursion shorter
  // than a second would lose its end.
  EXPECT_TRUE(c.SetReading(100, 50, 50, second));
  EXPECT_EQ(first.newlySet, ALARM_TEMP_UPPER);
  EXPECT_EQ(second.newlyCleared, ALARM_TEMP_UPPER);
}

TEST(ChannelAlarm, TheCollectorEvaluatesItsOneValueOnly) {
  CDevice device(DEVICE_TYPE_QX2450, QStringLiteral("1"), QStringLiteral("D"), 1);
  CChannelQX2450 c(Rect(), 1, QStringLiteral("c"), &device);
  c.ResetForAcquisition(1);
  DAlarmChange change;
  // The collector reports value 2 as 0, at the default lower limit of a humidity: no alarm.
  EXPECT_FALSE(c.SetReading(100, 20, 0, change));
  EXPECT_EQ(c.UpdateAlarmFlag(), 0);
  // -1 passes the lower limit without reaching the outer one, so the first-level flag comes alone,
  // and the 0 in value 2 still adds nothing.
  EXPECT_TRUE(c.SetReading(101, -1, 0, change));
  EXPECT_EQ(change.newlySet, ALARM_TEMP_LOWER);
}

}  // namespace
