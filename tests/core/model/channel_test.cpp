/*
 * Pins down how a channel turns readings into shown values, limit states, save times, online state
 * and line points, first for the two-value channel and then for the collector, which scales a raw
 * input before use. Values enter through SetValues or SetRawValues; ConvertRecord brings a record
 * for storage into the same units. The steps within a test build on each other: the save time,
 * histories and flags left by one check feed the next, so adding or moving a call changes later
 * expected numbers.
 */
#include "core/model/channel_models.h"
#include "core/model/device.h"
#include "core/model/model_classes.h"
#include "core/korb/helpers.h"
#include "core/curves/kel_line_th.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using platform::Rect;

namespace {

class ChannelTest : public ::testing::Test {
 protected:
  // Runs before each test, so the registration has to bear being repeated. Members of a derived
  // fixture are already constructed by then.
  void SetUp() override { RegisterModelClasses(); }
  void TearDown() override { korb::SetNowOverride(0); }
  CDevice device{DEVICE_TYPE_QX530TH, QStringLiteral("9"), QStringLiteral("D"), 4};
};

TEST_F(ChannelTest, ConstructionTakesTheOwnersIdentity) {
  CChannelQX530TH c(Rect(0, 80, 150, 0), 2, QStringLiteral("D-CH02"), &device);
  EXPECT_EQ(c.GetAreaId(), 4);
  // Area 4 and serial number 9 together give 049.
  EXPECT_EQ(c.GetDeviceId(), QStringLiteral("049"));
  EXPECT_EQ(c.GetSerialNum(), QStringLiteral("9"));
  EXPECT_EQ(c.GetChannelNo(), 2);
  EXPECT_EQ(c.GetLine()->GetName(), QStringLiteral("D-CH02"));
  EXPECT_EQ(c.GetLine()->GetSeriesCount(), 2);
  EXPECT_EQ(c.GetTempColor(), MakeRgb(0, 255, 0));
  EXPECT_EQ(c.GetHumiColor(), MakeRgb(0, 0, 255));
  EXPECT_EQ(c.GetBackColor(), MakeRgb(52, 73, 94));
  EXPECT_FALSE(c.GetLine()->IsAnySeriesShown());
  c.Select(1);
  EXPECT_EQ(c.GetLine()->IsSeriesShown(0), 1);
  EXPECT_EQ(c.GetLine()->IsSeriesShown(1), 1);
  // Select takes the series to show from the show flags at the time of the call, so the second
  // Select leaves series 1 hidden.
  c.ShowHumi(0);
  c.Select(1);
  EXPECT_EQ(c.GetLine()->IsSeriesShown(1), 0);
  c.SetName(QStringLiteral("renamed"));
  EXPECT_EQ(c.GetLine()->GetName(), QStringLiteral("renamed"));
}

TEST_F(ChannelTest, LimitTestsCountTheBoundariesAsOutside) {
  // firstOnly is 1 where a first limit is reached but no outer one: 100 gives 1, 0, 1, while 120
  // gives 1, 1, 0. NaN compares false with either limit and so counts as within them.
  struct Case { float v1; int temp; int outer; int firstOnly; };
  // Defaults: 0..100 first limits, -10..120 outer limits.
  const std::vector<Case> cases = {
      {50, 0, 0, 0}, {100, 1, 0, 1}, {99.9f, 0, 0, 0}, {0, 1, 0, 1}, {120, 1, 1, 0}, {130, 1, 1, 0},
      {-10, 1, 1, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
  };
  CChannelQX530TH c(Rect(), 1, QStringLiteral("c"), &device);
  EXPECT_EQ(c.IsTempOutOfLimits(), 0);  // no value yet
  for (const Case& k : cases) {
    SCOPED_TRACE(k.v1);
    c.SetValues(1000, k.v1, 50);
    EXPECT_EQ(c.IsTempOutOfLimits(), k.temp);
    EXPECT_EQ(c.IsTempOutOfOuterLimits(), k.outer);
    EXPECT_EQ(c.IsTempFirstLevelOnly(), k.firstOnly);
    EXPECT_EQ(c.IsHumiOutOfLimits(), 0);
  }
  c.SetValues(1000, 100, 50);
  // The value still sits on the limit, so the 0 that follows comes from the switched-off alarm
  // alone.
  c.SetAlarmEnabled(0);
  EXPECT_EQ(c.IsTempOutOfLimits(), 0);
}

TEST_F(ChannelTest, SaveIsDueAtTheIntervalAndAtOnceWhenAnAlarmBeginsOrEnds) {
  CChannelQX530TH c(Rect(), 1, QStringLiteral("c"), &device);
  EXPECT_EQ(c.IsSaveDue(1000), 0);  // no value
  c.SetValues(1000, 20, 50);
  c.SetLastSaveTime(1000);
  EXPECT_EQ(c.IsSaveDue(1299), 0);
  // IsSaveDue is more than a query: when it returns 1 it also moves the last save time to the time
  // passed in, so asking twice for one save gives 1 and then 0. With the 300 s interval, 1299 is
  // too early and 1300 is due.
  EXPECT_EQ(c.IsSaveDue(1300), 1);
  EXPECT_EQ(c.GetLastSaveTime(), 1300);

  c.SetAlarmSaveIntervalOn(1);
  c.SetValues(1310, 105, 50);
  c.UpdateAlarmFlag();
  ASSERT_EQ(c.IsAlarming(), 1);
  EXPECT_EQ(c.IsSaveDue(1300), 0);  // no time has passed
  EXPECT_EQ(c.IsSaveDue(1310), 1);  // the alarm began: at once
  // The save also records the alarm state it was made in, so an alarm's beginning brings one early
  // save and not a stream of them. The alarm interval then counts from 1310: 1429 is 119 s later,
  // 1430 is 120 s.
  EXPECT_EQ(c.IsSavedInAlarm(), 1);
  EXPECT_EQ(c.IsSaveDue(1429), 0);
  EXPECT_EQ(c.IsSaveDue(1430), 1);  // alarm save interval 120
  c.SetValues(1440, 20, 50);
  c.UpdateAlarmFlag();
  EXPECT_EQ(c.IsSaveDue(1441), 1);  // the alarm ended: at once
  EXPECT_EQ(c.IsSavedInAlarm(), 0);
  // The normal interval counts from the early save, not from the last regular one: 1441 + 300 =
  // 1741.
  EXPECT_EQ(c.IsSaveDue(1740), 0);
  EXPECT_EQ(c.IsSaveDue(1741), 1);
}

// A clock set back leaves the last save time ahead of it: the channel is due at once and goes on
// from the new time, in and out of alarm.
TEST_F(ChannelTest, ALastSaveTimeAheadOfTheClockIsDue) {
  CChannelQX530TH c(Rect(), 1, QStringLiteral("c"), &device);
  c.SetValues(1000, 20, 50);
  c.SetSaveInterval(1);
  c.SetLastSaveTime(5000);
  // Waiting for the clock to pass 5000 again would leave a gap of ten minutes in the records. The
  // save time moves back to 4400 instead, so that same second is not due twice and 4401 is due by
  // the 1 s interval.
  EXPECT_EQ(c.IsSaveDue(4400), 1);  // 600 s set back
  EXPECT_EQ(c.GetLastSaveTime(), 4400);
  EXPECT_EQ(c.IsSaveDue(4400), 0);
  EXPECT_EQ(c.IsSaveDue(4401), 1);
  c.SetAlarmSaveIntervalOn(1);
  c.SetValues(4402, 105, 50);
  c.UpdateAlarmFlag();
  ASSERT_EQ(c.IsAlarming(), 1);
  // Both reasons meet in one call, which must take over the earlier time and record the alarm
  // state together.
  EXPECT_EQ(c.IsSaveDue(3800), 1);  // set back again as the alarm begins
  EXPECT_EQ(c.IsSavedInAlarm(), 1);
  EXPECT_EQ(c.GetLastSaveTime(), 3800);
}

TEST_F(ChannelTest, OfflineAfterTheTimeoutCountedFromTheFirstCheck) {
  CChannelQX530TH c(Rect(), 1, QStringLiteral("c"), &device);
  EXPECT_EQ(c.CheckOnline(), 1);  // not acquiring
  c.ResetForAcquisition(1);
  korb::SetNowOverride(10000);
  // With no reading yet, the first check stamps the current time as the last receive time instead
  // of reporting offline. Exactly 900 s later the channel is still online; 901 s is too long.
  EXPECT_EQ(c.CheckOnline(), 1);
  EXPECT_EQ(c.GetLastReceiveTime(), 10000);  // the clock starts now
  korb::SetNowOverride(10900);
  EXPECT_EQ(c.CheckOnline(), 1);
  korb::SetNowOverride(10901);
  EXPECT_EQ(c.CheckOnline(), 0);
  EXPECT_EQ(c.IsOnline(), 0);
  // A reading alone brings the channel back online, without another CheckOnline.
  c.SetValues(10902, 1, 2);
  EXPECT_EQ(c.IsOnline(), 1);
}

// The averaging history keeps the latest values up to its capacity, through wrap-arounds and
// capacity changes, and averages the last n of them.
TEST(ValueHistory, KeepsTheLatestValuesThroughWrapsAndCapacityChanges) {
  DValueHistory history;
  history.SetCapacity(3);
  for (int v = 1; v <= 7; ++v) history.Add(static_cast<float>(v));  // keeps 5 6 7, wrapped
  EXPECT_EQ(history.GetKeptCount(), 3u);
  // The second argument is the result for an empty history, as the check after Clear shows. Asking
  // for more values than are kept averages what there is, so 100 gives the same 6 as 3 does.
  EXPECT_FLOAT_EQ(history.MeanOfLast(3, -1), 6);
  EXPECT_FLOAT_EQ(history.MeanOfLast(1, -1), 7);
  EXPECT_FLOAT_EQ(history.MeanOfLast(100, -1), 6);
  history.SetCapacity(2);  // 6 7
  EXPECT_FLOAT_EQ(history.MeanOfLast(2, -1), 6.5);
  // Growing must keep 6 and 7 in their order even though the storage had wrapped; the three values
  // added next then push out only the 6.
  history.SetCapacity(4);
  history.Add(8);
  history.Add(9);
  history.Add(10);  // 7 8 9 10
  EXPECT_EQ(history.GetKeptCount(), 4u);
  EXPECT_FLOAT_EQ(history.MeanOfLast(4, -1), 8.5);
  EXPECT_FLOAT_EQ(history.MeanOfLast(2, -1), 9.5);
  // This mean includes values the history has already dropped, 55 / 10, so it cannot be worked out
  // from the four still kept.
  EXPECT_FLOAT_EQ(history.MeanSinceClear(-1), 5.5);  // 1..10
  history.Clear();
  EXPECT_TRUE(history.IsEmpty());
  EXPECT_FLOAT_EQ(history.MeanOfLast(4, -1), -1);
  history.Add(3);
  // Divided by the one value present, not by the four asked for.
  EXPECT_FLOAT_EQ(history.MeanOfLast(4, -1), 3);
}

TEST_F(ChannelTest, AveragingHistoriesAndAlarmTexts) {
  CChannelQX530TH c(Rect(), 1, QStringLiteral("c"), &device);
  c.SetShowAverage(1);
  c.SetValues(100, 10, 40);
  c.SetValues(101, 20, 50);
  c.SetValues(102, 30, 60);
  EXPECT_FLOAT_EQ(c.GetDisplayTemp(), 20);
  EXPECT_FLOAT_EQ(c.GetDisplayHumi(), 50);
  // The new count applies to values already kept: the last two, 20 and 30, give 25 without a
  // further reading.
  c.SetAverageCount(2);
  EXPECT_FLOAT_EQ(c.GetDisplayTemp(), 25);
  c.SetShowAverage(0);
  EXPECT_FLOAT_EQ(c.GetDisplayTemp(), 30);
  EXPECT_EQ(c.GetLine()->GetCount(), 3);

  c.AddPoint(0, 99, 99);  // no time: neither history nor line
  c.SetShowAverage(1);
  EXPECT_FLOAT_EQ(c.GetDisplayTemp(), 25);
  EXPECT_EQ(c.GetLine()->GetCount(), 3);

  // Histories keep only what an average can use.
  for (int i = 0; i < 10000; ++i) c.SetValues(200 + i, 1, 1);
  EXPECT_FLOAT_EQ(c.GetDisplayTemp(), 1);

  // Alarm texts judge the reading itself, not the shown average: 1 and 120 average 60.5, which is
  // within the limits. At an outer limit only the outer text appears, and when both values are
  // outside, value 1 comes first.
  c.SetValues(20000, 50, 120);
  EXPECT_EQ(c.GetAlarmText(), QStringLiteral("湿度超过上上限"));
  c.SetValues(20001, 100, 0);
  EXPECT_EQ(c.GetAlarmText(), QStringLiteral("温度超过上限,湿度低于下限"));
  c.SetValues(20002, -10, 50);
  EXPECT_EQ(c.GetAlarmText(), QStringLiteral("温度低于下下限"));
  // Starting over drops the value and empties the line, even with acquisition off.
  c.ResetForAcquisition(0);
  EXPECT_EQ(c.GetAlarmText(), QString());  // no value
  EXPECT_EQ(c.GetLine()->GetCount(), 0);
}

TEST_F(ChannelTest, FontsKeepSixteenUnitsOfTheFaceName) {
  CKelFont font(QStringLiteral("ABCDEFGHIJKLMNOPQRST"), 12);
  EXPECT_EQ(font.GetLogFont().faceName.size(), 16);
  platform::Archive out;
  font.Serialize(out);
  // The stored size is fixed: 4 bytes of flag, five 4-byte numbers, eight single-byte fields and
  // 16 two-byte units of face name, whatever the name's length.
  EXPECT_EQ(out.Data().size(), 4 + 20 + 8 + 32);
  CKelFont loaded(QStringLiteral("Tahoma"), 3);
  platform::Archive in(out.Data());
  loaded.Serialize(in);
  EXPECT_EQ(loaded.GetLogFont(), font.GetLogFont());

  CKelFont detached;
  platform::Archive none;
  detached.Serialize(none);
  platform::Archive keep(none.Data());
  loaded.Serialize(keep);  // a 0 flag keeps the current font
  EXPECT_EQ(loaded.GetLogFont().faceName, QStringLiteral("ABCDEFGHIJKLMNOP"));
}

class CollectorTest : public ChannelTest {
 protected:
  CDevice collectorDevice{DEVICE_TYPE_QX2450, QStringLiteral("2"), QStringLiteral("C"), 1};
  // Declared after collectorDevice because it is built with that device's address, and members are
  // constructed in declaration order.
  CChannelQX2450 c{Rect(), 1, QStringLiteral("C-CH01"), &collectorDevice};
};

TEST_F(CollectorTest, DefaultsAndRangeTexts) {
  EXPECT_EQ(c.GetInputRangeCode(), QStringLiteral("0F"));
  EXPECT_EQ(c.GetInputRangeText(), QStringLiteral("K"));
  EXPECT_EQ(c.IsShowHumi(), 0);
  EXPECT_EQ(c.GetAverageLine()->GetName(), QStringLiteral("C-CH01_AVG"));
  EXPECT_EQ(c.GetLine()->IsSeriesShown(1), 0);

  EXPECT_EQ(c.SetInputRangeText(QStringLiteral("电压0-10V")), 1);
  EXPECT_EQ(c.GetInputRangeCode(), QStringLiteral("08"));
  // Only the complete label is accepted; a refused text returns 0 and leaves the current code as
  // it was.
  EXPECT_EQ(c.SetInputRangeText(QStringLiteral("10V")), 0);
  EXPECT_EQ(c.GetInputRangeCode(), QStringLiteral("08"));

  struct Case { const char* code; const char16_t* text; };
  // Codes match in either letter case, and a code without a range, such as 04 or 0a, gives an
  // empty text. The way back is stricter: the lower-case text k finds no code.
  for (const Case& k : std::vector<Case>{{"0f", u"K"}, {"0F", u"K"}, {"0a", u""}, {"04", u""}, {"15", u"湿度AM2302"},
                                         {"zz", u""}, {"00", u"电压-20-+20mV"}}) {
    EXPECT_EQ(CChannelQX2450::InputRangeCodeToText(QString::fromLatin1(k.code)), QString::fromUtf16(k.text)) << k.code;
  }
  EXPECT_EQ(CChannelQX2450::InputRangeTextToCode(QStringLiteral("湿度AM2302")), QStringLiteral("15"));
  EXPECT_EQ(CChannelQX2450::InputRangeTextToCode(QStringLiteral("k")), QString());
}

TEST_F(CollectorTest, InputRangesScaleToTheMeasuringRange) {
  struct Case { const char* code; float raw; float low; float high; float correction; float value; };
  // Code 06 maps 4..20 onto the range: 12 gives (12 - 4) / 16 * 100 = 50. The correction is added
  // before scaling, so 11.5 + 0.5 also gives 50; added afterwards it would give 47.375. Codes 0F
  // and 03 ignore the range, as does the unknown zz.
  const std::vector<Case> cases = {
      {"06", 12, 0, 100, 0, 50},   {"06", 4, 0, 100, 0, 0},     {"06", 20, -50, 50, 0, 50},
      {"07", 10, 0, 100, 0, 50},   {"08", 2.5f, 0, 200, 0, 50}, {"09", 2500, 0, 10, 0, 5},
      {"0F", 12, 0, 100, 0, 12},   {"03", 21.5f, 0, 100, 0.5f, 22}, {"06", 11.5f, 0, 100, 0.5f, 50},
      {"zz", 7, 0, 100, 0, 7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    c.SetInputRangeCode(QString::fromLatin1(k.code));
    c.SetRange(k.low, k.high);
    c.SetCorrection(k.correction);
    c.ResetForAcquisition(1);
    c.SetRawValues(1000, k.raw, 0);
    EXPECT_FLOAT_EQ(c.GetValue1(), k.value);
    EXPECT_FLOAT_EQ(c.GetDisplayTemp(), k.value);
    // The record carries the same raw value through the storing path and is converted in place.
    // Both paths must agree, or stored and shown values would differ.
    DReadingRecord record{1000, k.raw, 0};
    c.ConvertRecord(record);
    EXPECT_FLOAT_EQ(record.value1, k.value);
  }
}

TEST_F(CollectorTest, AveragedRecordsAreInEngineeringUnits) {
  c.SetInputRangeCode(QStringLiteral("0F"));
  c.ResetForAcquisition(1);
  c.SetShowAverage(1);
  c.SetRawValues(100, 10, 0);  // the first reading is shown at once
  c.SetRawValues(105, 20, 0);
  DReadingRecord record{110, 20, 0};
  // With averaging on, storing replaces the record's value with the mean of the readings since the
  // last store, (10 + 20) / 2 = 15. The same call updates the shown value and the reading time and
  // adds the point to the average line.
  c.ConvertRecord(record);
  EXPECT_FLOAT_EQ(record.value1, 15);
  EXPECT_FLOAT_EQ(c.GetDisplayTemp(), 15);
  EXPECT_EQ(c.GetReadingTime(), 110);
  EXPECT_EQ(c.GetAverageLine()->GetCount(), 1);
  // A store with no reading since the last one keeps the record's converted value.
  DReadingRecord idle{120, 17, 0};
  c.ConvertRecord(idle);
  EXPECT_FLOAT_EQ(idle.value1, 17);

  // With a current input the average is of converted values: 12 mA and 20 mA on 0..100 give 75.
  c.SetInputRangeCode(QStringLiteral("06"));
  c.SetRawValues(130, 12, 0);
  c.SetRawValues(135, 20, 0);
  DReadingRecord current{140, 20, 0};
  c.ConvertRecord(current);
  EXPECT_FLOAT_EQ(current.value1, 75);
  EXPECT_FLOAT_EQ(c.GetDisplayTemp(), 75);
  EXPECT_EQ(c.GetDisplayHumi(), 0);
}

TEST_F(CollectorTest, AveragedReadingsKeepTheChannelOnline) {
  c.ResetForAcquisition(1);
  c.SetOfflineTimeout(900);
  c.SetShowAverage(1);
  c.SetRawValues(10000, 10, 0);
  for (int t = 10060; t <= 12000; t += 60) c.SetRawValues(t, 11, 0);  // no store for a long time
  // 12030 is 50 s after the last reading but 2030 s after the first, so the channel stays online
  // only if readings count that are still waiting to be averaged.
  korb::SetNowOverride(12030);
  EXPECT_EQ(c.CheckOnline(), 1);
  EXPECT_EQ(c.GetLastReceiveTime(), 11980);
}

TEST_F(CollectorTest, SelectionShowsTheMainOrTheAverageLine) {
  c.Select(1);
  EXPECT_EQ(c.GetLine()->IsSeriesShown(0), 1);
  EXPECT_EQ(c.GetAverageLine()->IsAnySeriesShown(), false);
  c.SetShowAverage(1);
  // Select shows one line and hides the other by the averaging setting, so it is called again
  // after the setting changes.
  c.Select(1);
  EXPECT_EQ(c.GetLine()->IsAnySeriesShown(), false);
  EXPECT_EQ(c.GetAverageLine()->IsSeriesShown(0), 1);
  EXPECT_EQ(c.GetAverageLine()->IsSeriesShown(1), 0);
  c.Select(0);
  EXPECT_FALSE(c.GetLine()->IsAnySeriesShown() || c.GetAverageLine()->IsAnySeriesShown());
  std::set<CKelLine*> lines;
  // Both lines are collected although neither is shown at this point.
  c.CollectLines(lines);
  EXPECT_EQ(lines.size(), 2u);

  c.SetValues(1, 100, 0);
  // t2 is filled beforehand to show that GetAlarmTexts leaves the second text untouched for a
  // collector, so a caller has to initialise it.
  QString t1, t2 = QStringLiteral("kept");
  c.GetAlarmTexts(t1, t2);
  EXPECT_EQ(t1, QStringLiteral("数值超过上限"));
  EXPECT_EQ(t2, QStringLiteral("kept"));
  // A reading judged for its stored alarm row is worded as the collector words its alarms.
  c.SetAlarmEnabled(1);
  ASSERT_TRUE(c.IsOnline());
  // Judges the values passed in, and value 2 at 0 adds no humidity text here either.
  const DReadingAlarm alarm = c.JudgeReading(100, 0);
  EXPECT_TRUE(alarm.alarming);
  EXPECT_EQ(alarm.text, QStringLiteral("数值超过上限"));
}

}  // namespace
