// Storing samples in a curve line: order, duplicates, the bound of 10,001 points, averaging,
// series flags and readers on another thread.

#include "core/curves/kel_line_th.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A channel's line: "数值1" and "数值2" as a channel adds them.
std::unique_ptr<CKelLineTH> MakeChannelLine() {
  auto line = std::make_unique<CKelLineTH>(QStringLiteral("CH01"));
  line->AddSeries(QStringLiteral("数值1"), QStringLiteral("℃"), 0x0000FF00, 0);
  line->AddSeries(QStringLiteral("数值2"), QStringLiteral("％"), 0x00FF0000, 0);
  return line;
}

struct Point {
  int64_t time;
  float first;
  float second;
  friend bool operator==(const Point&, const Point&) = default;
};

// Everything the line holds, read through its own accessors.
std::vector<Point> Contents(const CKelLineTH& line) {
  std::lock_guard lock(line.GetLock());
  std::vector<Point> points;
  const CKelFiberLine* first = line.GetSeries(0);
  const CKelFiberLine* second = line.GetSeries(1);
  EXPECT_EQ(first->GetValueCount(), line.GetCount());
  EXPECT_EQ(second->GetValueCount(), line.GetCount());
  for (int i = 0; i < line.GetCount(); ++i) {
    points.push_back({line.GetTimeAt(i), first->GetRawValue(i), second->GetRawValue(i)});
  }
  return points;
}

TEST(CurveLine, InsertionInOrderAndDuplicatesIgnored) {
  // Samples in scrambled order with repeated times against an ordered map that keeps the first
  // values of each time.
  auto line = MakeChannelLine();
  std::map<int64_t, std::pair<float, float>> ref;
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) {
    const int64_t t = 1000 + static_cast<int64_t>(random() % 2000);
    const float a = static_cast<float>(i);
    const float b = static_cast<float>(-i);
    line->AddPoint(t, a, b);
    ref.emplace(t, std::make_pair(a, b));  // keeps an existing entry
  }
  std::vector<Point> expected;
  for (const auto& [t, v] : ref) expected.push_back({t, v.first, v.second});
  EXPECT_EQ(Contents(*line), expected);
}

TEST(CurveLine, MiddleFrontAndDuplicate) {
  auto line = MakeChannelLine();
  line->AddPoint(10, 1, 2);
  line->AddPoint(30, 3, 4);
  line->AddPoint(20, 5, 6);   // between
  line->AddPoint(5, 7, 8);    // before the first
  line->AddPoint(20, 9, 9);   // stored already: the values stay
  line->AddPoint(30, 9, 9);   // equal to the last
  line->AddPoint(5, 9, 9);    // equal to the first
  EXPECT_EQ(Contents(*line), (std::vector<Point>{{5, 7, 8}, {10, 1, 2}, {20, 5, 6}, {30, 3, 4}}));
}

TEST(CurveLine, SampleWithoutAValuePerSeriesIsRefused) {
  auto line = MakeChannelLine();
  line->AddPoint(10, 1, 2);
  const float one[] = {3};
  const float three[] = {3, 4, 5};
  line->AddValues(20, one);
  line->AddValues(20, three);
  line->AddValues(20, {});
  EXPECT_EQ(Contents(*line), (std::vector<Point>{{10, 1, 2}}));

  CKelLineTH bare(QStringLiteral("no series"));
  bare.AddPoint(10, 1, 2);
  bare.AddValues(10, {});
  EXPECT_EQ(bare.GetCount(), 0);
}

TEST(CurveLine, TrimsAtTenThousandAndOnePoints) {
  auto line = MakeChannelLine();
  ASSERT_EQ(line->GetMaxCount(), 10000);
  ASSERT_EQ(line->GetTrimFlag(), 1);
  const int64_t base = 1'700'000'000;
  for (int i = 0; i < 10000; ++i) line->AddPoint(base + i, static_cast<float>(i), static_cast<float>(-i));
  EXPECT_EQ(line->GetCount(), 10000);
  line->AddPoint(base + 10000, 10000, -10000);  // the line held 10000, no more than the maximum
  EXPECT_EQ(line->GetCount(), 10001);
  EXPECT_EQ(line->GetFirstTime(), base);

  // Full: each later point pushes out the oldest.
  line->AddPoint(base + 10001, 10001, -10001);
  EXPECT_EQ(line->GetCount(), 10001);
  EXPECT_EQ(line->GetFirstTime(), base + 1);
  EXPECT_EQ(line->GetLastTime(), base + 10001);
  const std::vector<Point> full = Contents(*line);
  EXPECT_EQ(full.front(), (Point{base + 1, 1, -1}));
  EXPECT_EQ(full.back(), (Point{base + 10001, 10001, -10001}));

  // A point older than all of them goes to the front and out again at once.
  line->AddPoint(base - 50, 99, 99);
  EXPECT_EQ(Contents(*line), full);

  // A point in the middle is kept and the oldest goes.
  line->AddPoint(base + 5000, 99, 99);  // stored already
  std::vector<Point> afterDuplicate(full.begin() + 1, full.end());
  // The trim counts the points held before the sample, whatever the sample stored: a repeated time
  // on a full line still drops the oldest point.
  EXPECT_EQ(Contents(*line), afterDuplicate);
  line->AddPoint(base + 20000, 1, 2);  // 10000 held: appended, no trim
  EXPECT_EQ(line->GetCount(), 10001);
  EXPECT_EQ(line->GetFirstTime(), base + 2);

  // A repeated newest time on the full line: the values stay, the oldest point goes all the same.
  line->AddPoint(base + 20000, 7, 7);
  EXPECT_EQ(line->GetCount(), 10000);
  EXPECT_EQ(line->GetFirstTime(), base + 3);
  EXPECT_EQ(Contents(*line).back(), (Point{base + 20000, 1, 2}));
}

TEST(CurveLine, ClearKeepsTheSeries) {
  auto line = MakeChannelLine();
  line->AddPoint(10, 1, 2);
  line->AddPoint(20, 3, 4);
  line->Clear();
  EXPECT_TRUE(line->IsEmpty());
  EXPECT_EQ(line->GetSeriesCount(), 2);
  EXPECT_EQ(line->GetSeries(0)->GetValueCount(), 0);
  EXPECT_EQ(line->GetSeries(1)->GetValueCount(), 0);
  line->AddPoint(5, 6, 7);
  EXPECT_EQ(Contents(*line), (std::vector<Point>{{5, 6, 7}}));
}

TEST(CurveLine, SeriesAddedLateKeepsTheListsParallel) {
  CKelLineTH line(QStringLiteral("L"));
  line.AddSeries(QStringLiteral("a"), QString(), 0, 1);
  const float v[] = {1};
  line.AddValues(10, v);
  line.AddValues(20, v);
  line.AddSeries(QStringLiteral("b"), QString(), 0, 1);
  ASSERT_EQ(line.GetSeries(1)->GetValueCount(), 2);
  EXPECT_TRUE(std::isnan(line.GetSeries(1)->GetRawValue(1)));
  line.AddPoint(30, 3, 4);
  EXPECT_EQ(line.GetSeries(1)->GetRawValue(2), 4);
}

TEST(CurveLine, AveragedValues) {
  CKelFiberLine series(QStringLiteral("数值1"), QStringLiteral("℃"), 0, 1);
  for (int i = 1; i <= 100; ++i) series.AddValue(static_cast<float>(i));
  EXPECT_EQ(series.GetAverageCount(), 60);
  EXPECT_EQ(series.GetValue(2), 3);  // averaging off: the value itself

  series.SetAveraging(1);
  struct Case { int index; float mean; };
  for (const Case& c : {Case{0, 1}, Case{2, 2}, Case{59, 30.5f}, Case{60, 31.5f}, Case{99, 70.5f}}) {
    EXPECT_EQ(series.GetValue(c.index), c.mean) << c.index;
  }
  EXPECT_EQ(series.GetRawValue(99), 100);
  series.SetAverageCount(1);
  EXPECT_EQ(series.GetValue(99), 100);
  series.SetAverageCount(0);  // below 1: the value itself, never a division by zero
  EXPECT_EQ(series.GetValue(99), 100);
  series.SetAverageCount(-5);
  EXPECT_EQ(series.GetValue(0), 1);

  EXPECT_THROW(series.GetValue(100), std::out_of_range);
  EXPECT_THROW(series.GetValue(-1), std::out_of_range);
}

TEST(CurveLine, AverageIsSummedInExtendedPrecision) {
  // In float, 2^24 + 1 + 1 + 1 stays 2^24; the exact mean is 4194304.75.
  CKelFiberLine series;
  for (float v : {16777216.0f, 1.0f, 1.0f, 1.0f}) series.AddValue(v);
  series.SetAveraging(1);
  series.SetAverageCount(4);
  EXPECT_EQ(series.GetValue(3), 4194304.75f);
}

TEST(CurveLine, FlagsColoursAndUnits) {
  auto line = MakeChannelLine();
  EXPECT_FALSE(line->IsAnySeriesShown());
  line->ShowSeries(0, 1);
  EXPECT_EQ(line->IsSeriesShown(0), 0);
  EXPECT_EQ(line->IsSeriesShown(1), 1);
  EXPECT_TRUE(line->IsAnySeriesShown());
  line->ShowAllSeries(0);
  EXPECT_FALSE(line->IsAnySeriesShown());
  line->ShowAllSeries(1);
  EXPECT_EQ(line->IsSeriesShown(0), 1);
  EXPECT_EQ(line->IsSeriesShown(1), 1);

  line->SetAveraging(1);
  line->SetAverageCount(3);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(line->GetSeries(i)->IsAveraging(), 1);
    EXPECT_EQ(line->GetSeries(i)->GetAverageCount(), 3);
  }

  EXPECT_EQ(line->GetSeriesColor(0), 0x0000FF00u);
  EXPECT_EQ(line->GetSeriesColor(1), 0x00FF0000u);
  EXPECT_EQ(line->GetSeriesColor(2), 0u);
  line->SetSeriesColor(1, 0x00123456);
  line->SetSeriesColor(5, 0x00FFFFFF);  // no such series: nothing
  EXPECT_EQ(line->GetSeriesColor(1), 0x00123456u);

  EXPECT_EQ(line->GetTemperatureUnit(), QStringLiteral("℃"));
  EXPECT_EQ(line->GetHumidityUnit(), QStringLiteral("％"));
  line->SetSeriesUnit(1, QStringLiteral("%RH"));
  EXPECT_EQ(line->GetSeriesUnit(1), QStringLiteral("%RH"));
  EXPECT_EQ(line->GetSeriesUnit(2), QString());
  EXPECT_THROW(line->GetSeriesUnit(-1), std::out_of_range);

  // The humidity value is never averaged.
  line->AddPoint(10, 1, 10);
  line->AddPoint(20, 2, 20);
  EXPECT_EQ(line->GetHumidityValue(1), 20);
  EXPECT_EQ(line->GetSeries(1)->GetValue(1), 15);
  EXPECT_THROW(line->GetHumidityValue(2), std::out_of_range);

  // A line with one series: no humidity, and ShowSeries touches only what exists.
  CKelLineTH single(QStringLiteral("one"));
  single.AddSeries(QStringLiteral("a"), QStringLiteral("u"), 0, 0);
  single.ShowSeries(1, 1);
  EXPECT_EQ(single.IsSeriesShown(0), 1);
  EXPECT_EQ(single.GetHumidityValue(0), 0);
  EXPECT_EQ(single.GetHumidityUnit(), QString());

  line->SetName(QStringLiteral("CH02"));
  EXPECT_EQ(line->GetName(), QStringLiteral("CH02"));
  EXPECT_EQ(CKelLineTH().GetName(), QString());
}

TEST(CurveLine, ReadersOnAnotherThreadSeeAConsistentLine) {
  // A chart worker reads while the interface thread feeds the line past its bound.
  auto line = MakeChannelLine();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::lock_guard lock(line->GetLock());
      const int count = line->GetCount();
      if (count > 10001) ++bad;
      if (count > 0) {
        const int64_t first = line->GetFirstTime();
        const int64_t last = line->GetLastTime();
        if (first > last || line->FindTimeFloor(last) != count - 1) ++bad;
        if (line->GetSeries(1)->GetValueCount() != count) ++bad;
      }
    }
  });
  for (int i = 0; i < 15000; ++i) line->AddPoint(i + 1, static_cast<float>(i), 0);
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(line->GetCount(), 10001);
  EXPECT_EQ(line->GetFirstTime(), 15000 - 10000);
}

}  // namespace
