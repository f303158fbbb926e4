// The horizontal layout: grid rows, fill rules, column order and sharing, averaging, devices with
// one value, long series and oversized grids.

#include "history/horizontal_layout.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

// A time on 1 May 2024 in the machine's zone; hours past midnight are reached below by adding
// seconds.
int64_t T(int h, int m, int s) { return QDateTime(QDate(2024, 5, 1), QTime(h, m, s)).toSecsSinceEpoch(); }

// Leaves the averaging fields as DHistorySample sets them; tests of averaging fill them in
// themselves.
DHistorySample S(const char* channel, int64_t time, float temperature, float humidity = 50,
                 const char* unit = "℃") {
  DHistorySample s;
  s.channelName = QString::fromUtf8(channel);
  s.time = time;
  s.temperature = temperature;
  s.humidity = humidity;
  s.temperatureUnit = QString::fromUtf8(unit);
  s.humidityUnit = QStringLiteral("%RH");
  return s;
}

// An interval of 0 means no grid. The fill flags follow from the text, so a text that is neither
// rule, such as "-", leaves both off and is itself written into empty cells.
DHistoryQueryCondition Horizontal(int interval, const char* fill, bool showHumidity = false) {
  DHistoryQueryCondition c;
  c.horizontal = 1;
  c.useInterval = interval > 0;
  c.interval = interval;
  c.useFill = 1;
  c.fillText = QString::fromUtf8(fill);
  c.fillPrevious = c.fillText == QString::fromUtf8(kFillPreviousPoint);
  c.fillNext = c.fillText == QString::fromUtf8(kFillNextPoint);
  c.showTemperature = 1;
  c.showHumidity = showHumidity;
  return c;
}

struct Table {
  QStringList titles;
  std::vector<QStringList> rows;
};

// A refused layout is reported but does not end the test, so callers assert the row count before
// they index the rows.
Table Lay(const std::vector<DHistorySample>& samples, const DHistoryQueryCondition& c) {
  Table t;
  QString error;
  EXPECT_TRUE(LayOutHorizontally(samples, c, t.titles, t.rows, &error)) << error.toStdString();
  return t;
}

// Channel "A" has samples at 10:00:07, 10:03:00, 10:12:00 and 10:20:00; channel "B" only at
// 10:06:00 and 10:08:00.
std::vector<DHistorySample> GridSamples() {
  return {S("A", T(10, 0, 7), 1), S("A", T(10, 3, 0), 2), S("B", T(10, 6, 0), 20), S("B", T(10, 8, 0), 21),
          S("A", T(10, 12, 0), 3), S("A", T(10, 20, 0), 4)};
}

// The grid starts at the first sample, 10:00:07, and steps by 300 seconds. The fifth step,
// 10:20:07, would lie after the last sample at 10:20:00, so there are four rows.
TEST(HorizontalLayout, GridOfThreeHundredSecondsWithEachFillRule) {
  struct Case {
    const char* fill;
    std::vector<QStringList> cells;  // A and B per row
  };
  const QString prev = QString::fromUtf8(kFillPreviousPoint);
  const QString next = QString::fromUtf8(kFillNextPoint);
  // At 10:05:07 the previous-point rule gives A its 10:03 value, 2.0, while the next-point rule
  // gives the 10:12 value, 3.0, and B its 10:06 value, 20.0. A plain text fills every cell whose
  // channel has no sample at exactly the grid time, so only A's first cell has a number.
  const Case cases[] = {
      // Before B's first sample the previous-point rule has nothing and writes the fill text.
      {kFillPreviousPoint, {{"1.0", prev}, {"2.0", prev}, {"2.0", "21.0"}, {"3.0", "21.0"}}},
      // After B's last sample the next-point rule has nothing.
      {kFillNextPoint, {{"1.0", "20.0"}, {"3.0", "20.0"}, {"3.0", next}, {"4.0", next}}},
      {"-", {{"1.0", "-"}, {"-", "-"}, {"-", "-"}, {"-", "-"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fill);
    const Table t = Lay(GridSamples(), Horizontal(300, c.fill));
    EXPECT_EQ(t.titles, (QStringList{"序号", "时间", "A ℃", "B ℃"}));
    ASSERT_EQ(t.rows.size(), 4u);
    const char* times[] = {"2024-05-01 10:00:07", "2024-05-01 10:05:07", "2024-05-01 10:10:07",
                           "2024-05-01 10:15:07"};
    for (size_t r = 0; r < 4; ++r) {
      EXPECT_EQ(t.rows[r][0], QString::number(r + 1));
      EXPECT_EQ(t.rows[r][1], QString::fromUtf8(times[r]));
      // Skips the row number and the time; the channel columns start at index 2.
      EXPECT_EQ(t.rows[r].mid(2), c.cells[r]) << "row " << r;
    }
  }
}

TEST(HorizontalLayout, WithoutGridOneRowPerStoredTime) {
  std::vector<DHistorySample> samples = GridSamples();
  // Appended out of time order, so the layout may not rely on sorted input.
  samples.push_back(S("B", T(10, 3, 0), 19));  // a time A holds too: one row
  const Table t = Lay(samples, Horizontal(0, "x"));
  // Seven samples at six distinct times.
  ASSERT_EQ(t.rows.size(), 6u);
  EXPECT_EQ(t.rows[1], (QStringList{"2", "2024-05-01 10:03:00", "2.0", "19.0"}));
  EXPECT_EQ(t.rows[2], (QStringList{"3", "2024-05-01 10:06:00", "x", "20.0"}));
}

TEST(HorizontalLayout, FillRuleOnlyWhileFillIsChecked) {
  DHistoryQueryCondition c = Horizontal(300, kFillPreviousPoint);
  // The previous-point flag stays set; useFill alone must switch off both the rule and the text.
  c.useFill = 0;
  const Table t = Lay(GridSamples(), c);
  ASSERT_EQ(t.rows.size(), 4u);
  // Row 1 is 10:05:07, where neither channel has a sample.
  EXPECT_EQ(t.rows[1].mid(2), (QStringList{"", ""}));
}

TEST(HorizontalLayout, TitlesSortByCharacterCodesAndSameNamesShareColumns) {
  // "10" sorts before "2"; two devices with a channel "2" share its columns, and at a time both
  // hold, the first sample read wins.
  const std::vector<DHistorySample> samples = {S("2", T(9, 0, 0), 5, 40), S("10", T(9, 0, 0), 6, 41),
                                               S("2", T(9, 0, 0), 7, 42), S("2", T(9, 1, 0), 8, 43)};
  const Table t = Lay(samples, Horizontal(0, "", true));
  // The titles are sorted as whole texts: "%" (0x25) comes before "℃" (0x2103), so a channel's
  // humidity column stands before its temperature.
  EXPECT_EQ(t.titles, (QStringList{"序号", "时间", "10 %RH", "10 ℃", "2 %RH", "2 ℃"}));
  ASSERT_EQ(t.rows.size(), 2u);
  // The shared channel "2" shows 40 and 5 from the first sample, not 42 and 7 from the third.
  EXPECT_EQ(t.rows[0].mid(2), (QStringList{"41.0", "6.0", "40.0", "5.0"}));
  EXPECT_EQ(t.rows[1].mid(2), (QStringList{"", "", "43.0", "8.0"}));
}

TEST(HorizontalLayout, AveragingChannelShowsTheMeanOfItsWindow) {
  std::vector<DHistorySample> samples;
  for (int i = 0; i < 4; ++i) {
    DHistorySample s = S("A", T(8, i, 0), static_cast<float>(i + 1), static_cast<float>(10 * (i + 1)));
    s.averaging = 1;
    // The window is the sample itself and up to two before it; at the start of the series it is
    // shorter.
    s.averageCount = 3;
    samples.push_back(s);
  }
  const Table t = Lay(samples, Horizontal(0, "", true));
  ASSERT_EQ(t.rows.size(), 4u);
  // Means of 1; 1,2; 1,2,3; 2,3,4 (and ten times that for the second value).
  const char* expected[][2] = {{"10.0", "1.0"}, {"15.0", "1.5"}, {"20.0", "2.0"}, {"30.0", "3.0"}};
  for (size_t r = 0; r < 4; ++r) {
    // Humidity is in column 2 and temperature in column 3, following the sorted titles.
    EXPECT_EQ(t.rows[r][2], expected[r][0]);
    EXPECT_EQ(t.rows[r][3], expected[r][1]);
  }
}

TEST(HorizontalLayout, TemperatureOnlyDeviceIgnoresGridFillHumidityAndAveraging) {
  std::vector<DHistorySample> samples = GridSamples();
  for (DHistorySample& s : samples) {
    s.averaging = 1;
    s.averageCount = 10;
  }
  // Asks for a grid, a fill rule and humidity, all of which temperatureOnly has to override.
  DHistoryQueryCondition c = Horizontal(300, kFillPreviousPoint, true);
  c.temperatureOnly = 1;
  const Table t = Lay(samples, c);
  EXPECT_EQ(t.titles, (QStringList{"序号", "时间", "A ℃", "B ℃"}));
  ASSERT_EQ(t.rows.size(), 6u);  // the stored times, no grid
  // Averaging would give 1.5 for A at 10:03, and the fill rule would write its own text for B.
  EXPECT_EQ(t.rows[1].mid(2), (QStringList{"2.0", ""}));  // no average, no fill
}

TEST(HorizontalLayout, LongSeriesKeepsItsOldestValues) {
  std::vector<DHistorySample> samples;
  for (int i = 0; i < 12000; ++i) samples.push_back(S("A", T(0, 0, 0) + 60 * i, static_cast<float>(i % 100)));
  // Second in time but last in the list, after 12000 samples of the other channel.
  samples.push_back(S("B", T(0, 0, 30), 7));
  const Table t = Lay(samples, Horizontal(0, kFillNextPoint));
  // One row per distinct time: 12000 full minutes and B's half minute.
  ASSERT_EQ(t.rows.size(), 12001u);
  EXPECT_EQ(t.rows[0].mid(2), (QStringList{"0.0", "7.0"}));
  EXPECT_EQ(t.rows[1].mid(2), (QStringList{"1.0", "7.0"}));  // at B's own time A shows its next sample
  // At 00:01:00 B has no later sample, so the fill text is written.
  EXPECT_EQ(t.rows[2].mid(2), (QStringList{"1.0", QString::fromUtf8(kFillNextPoint)}));
}

TEST(HorizontalLayout, OversizedGridIsRefusedAndEmptyInputGivesNoRows) {
  const std::vector<DHistorySample> samples = {S("A", T(0, 0, 0), 1), S("A", T(0, 0, 0) + 2LL * 366 * 86400, 2)};
  QStringList titles;
  std::vector<QStringList> rows;
  QString error;
  // One row per second over 732 days would be more than 63 million rows; the call fails with an
  // error and leaves rows empty.
  EXPECT_FALSE(LayOutHorizontally(samples, Horizontal(1, ""), titles, rows, &error));
  EXPECT_EQ(error, QString::fromUtf8(kGridTooLargeError));
  EXPECT_TRUE(rows.empty());
  // Ten minutes over the same two years stays under the bound.
  EXPECT_TRUE(LayOutHorizontally(samples, Horizontal(600, ""), titles, rows, &error));
  // 144 steps of ten minutes a day over 732 days, plus one because both ends have a row: 105409.
  EXPECT_EQ(rows.size(), static_cast<size_t>(2LL * 366 * 144 + 1));

  // No samples is a success, not an error. The rows of the previous call must be cleared, since
  // the same vector is passed again.
  EXPECT_TRUE(LayOutHorizontally({}, Horizontal(300, ""), titles, rows, &error));
  EXPECT_TRUE(rows.empty());
}

TEST(HistorySample, StoredTimesParseAndFormat) {
  EXPECT_EQ(ParseStoredTime(QStringLiteral("2024-05-01 10:00:07")), T(10, 0, 7));
  // Other separators and single-digit months and days are accepted too.
  EXPECT_EQ(ParseStoredTime(QStringLiteral("2024/5/1 10-00-07")), T(10, 0, 7));
  // A well-formed date can give 0 as well, so 0 is the answer for a time that is not accepted,
  // just as for text that is no time at all.
  EXPECT_EQ(ParseStoredTime(QStringLiteral("1899-12-31 23:59:59")), 0);
  EXPECT_EQ(ParseStoredTime(QStringLiteral("garbage")), 0);
  EXPECT_EQ(FormatStoredTime(T(10, 0, 7)), QStringLiteral("2024-05-01 10:00:07"));
}

}  // namespace
