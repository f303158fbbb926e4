// Searches on a time list: exact, floor, ceiling and the in-range floor of a line.

#include "core/curves/kel_line_th.h"
#include "core/curves/kel_line_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace {

// Checks the searches on a rising list of times three ways: against small tables written by hand,
// against std::lower_bound and std::upper_bound on longer lists, and through a line that holds
// values. Lists are built by adding times one by one in rising order, and -1 stands for "no such
// index". The bisection underneath is also tested alone, because its low and high arguments are
// both input and result.
CKelLineTime MakeTimes(std::initializer_list<int64_t> times) {
  CKelLineTime list;
  for (int64_t t : times) list.Add(t);
  return list;
}

// Expected indexes for one searched time. In {10, 20, 30}, time 15 gives exact -1, floor 0 (the
// 10) and ceiling 1 (the 20).
struct SearchCase {
  int64_t time;
  int exact;
  int floor;
  int ceiling;
};

// Runs all three searches on each time. The trace adds list size and time to a failure, since the
// EXPECT lines don't show them.
void CheckTable(const CKelLineTime& times, const std::vector<SearchCase>& cases) {
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << times.GetSize() << ", time " << c.time);
    EXPECT_EQ(FindTimeIndex(times, c.time), c.exact);
    EXPECT_EQ(FindTimeFloorIndex(times, c.time), c.floor);
    EXPECT_EQ(FindTimeCeilingIndex(times, c.time), c.ceiling);
  }
}

TEST(TimeSearch, ThreeTimes) {
  // 10, 20, 30: before the first, on each, between, after the last.
  CheckTable(MakeTimes({10, 20, 30}), {
                                          {5, -1, -1, 0},
                                          {10, 0, 0, 0},
                                          {15, -1, 0, 1},
                                          {20, 1, 1, 1},
                                          {25, -1, 1, 2},
                                          {30, 2, 2, 2},
                                          {35, -1, 2, -1},
                                      });
}

TEST(TimeSearch, EmptyAndOneTime) {
  CheckTable(CKelLineTime(), {{0, -1, -1, -1}, {10, -1, -1, -1}});
  CheckTable(MakeTimes({10}), {{9, -1, -1, 0}, {10, 0, 0, 0}, {11, -1, 0, -1}});
  CheckTable(MakeTimes({10, 20}), {{10, 0, 0, 0}, {15, -1, 0, 1}, {20, 1, 1, 1}});
}

TEST(TimeSearch, LongListAgainstReference) {
  // Irregular spacing, odd and even lengths, every time around every stored one.
  for (int size : {2, 3, 7, 64, 1001}) {
    std::vector<int64_t> ref;
    CKelLineTime times;
    int64_t t = 1'600'000'000;
    for (int i = 0; i < size; ++i) {
      // The added part runs 0, 2, 4, 1, 3 and repeats, so the steps are 2, 4, 6, 3, 5. No step is
      // below 2, which leaves a missing time between any two neighbours, where floor and ceiling
      // must differ.
      t += 2 + (i * 7) % 5;  // steps of 2 to 6 seconds
      ref.push_back(t);
      times.Add(t);
    }
    for (int64_t probe = ref.front() - 2; probe <= ref.back() + 2; ++probe) {
      // The stored times are distinct, so lower points at the first time not below the probe (the
      // ceiling) and upper at the first one above it. The floor is therefore the element just
      // before upper, or -1 when upper is already at the start.
      const auto lower = std::lower_bound(ref.begin(), ref.end(), probe);
      const auto upper = std::upper_bound(ref.begin(), ref.end(), probe);
      const int exact = lower != ref.end() && *lower == probe ? static_cast<int>(lower - ref.begin()) : -1;
      const int floor = upper == ref.begin() ? -1 : static_cast<int>(upper - ref.begin()) - 1;
      const int ceiling = lower == ref.end() ? -1 : static_cast<int>(lower - ref.begin());
      ASSERT_EQ(FindTimeIndex(times, probe), exact) << size << " " << probe;
      ASSERT_EQ(FindTimeFloorIndex(times, probe), floor) << size << " " << probe;
      ASSERT_EQ(FindTimeCeilingIndex(times, probe), ceiling) << size << " " << probe;
    }
  }
}

TEST(TimeSearch, BisectLeavesTheBracket) {
  const CKelLineTime times = MakeTimes({10, 20, 30, 40, 50});
  int low = 0;
  int high = 4;
  // 35 lies between index 2 (30) and index 3 (40). The call narrows the caller's variables to that
  // pair, so they must be set again before the next search.
  EXPECT_EQ(BisectTimes(times, 35, low, high), -1);
  EXPECT_EQ(low, 2);
  EXPECT_EQ(high, 3);
  low = 0;
  high = 4;
  EXPECT_EQ(BisectTimes(times, 40, low, high), 3);
  low = 2;
  high = 2;
  EXPECT_EQ(BisectTimes(times, 35, low, high), -1);

  // Indexes outside the list, and a bracket the wrong way round, are refused.
  struct Bad { int low; int high; };
  for (const Bad& b : {Bad{-1, 4}, Bad{0, 5}, Bad{3, 1}}) {
    low = b.low;
    high = b.high;
    EXPECT_THROW(BisectTimes(times, 35, low, high), std::out_of_range) << b.low << " " << b.high;
  }
  const CKelLineTime empty;
  low = 0;
  high = -1;
  EXPECT_THROW(BisectTimes(empty, 1, low, high), std::out_of_range);
}

TEST(TimeSearch, LineSearchesAndTimeAccess) {
  CKelLineTH line(QStringLiteral("L"));
  line.AddSeries(QStringLiteral("a"), QString(), 0, 1);
  const float v[] = {1};

  // Empty line.
  EXPECT_EQ(line.GetFirstTime(), 0);
  EXPECT_EQ(line.GetLastTime(), 0);
  EXPECT_TRUE(line.IsEmpty());
  // An index equal to the number of times gives -1, here as well as with three times below, while
  // a negative index throws.
  EXPECT_EQ(line.GetTimeAt(0), -1);
  EXPECT_EQ(line.FindTimeFloorInRange(10), -1);

  // One time: the in-range floor needs two.
  line.AddValues(10, v);
  EXPECT_EQ(line.FindTimeFloor(10), 0);
  EXPECT_EQ(line.FindTimeFloorInRange(10), -1);

  line.AddValues(20, v);
  line.AddValues(30, v);
  EXPECT_EQ(line.GetFirstTime(), 10);
  EXPECT_EQ(line.GetLastTime(), 30);
  EXPECT_EQ(line.GetTimeAt(2), 30);
  EXPECT_EQ(line.GetTimeAt(3), -1);
  EXPECT_THROW(line.GetTimeAt(-1), std::out_of_range);
  struct InRange { int64_t time; int index; };
  // Both ends count as inside, so 30 gives index 2. Past the end, 35 gives -1 here, whereas the
  // plain floor still gives 2.
  for (const InRange& c : {InRange{5, -1}, InRange{10, 0}, InRange{15, 0}, InRange{30, 2}, InRange{35, -1}}) {
    EXPECT_EQ(line.FindTimeFloorInRange(c.time), c.index) << c.time;
  }
  EXPECT_EQ(line.FindTime(15), -1);
  EXPECT_EQ(line.FindTime(20), 1);
  EXPECT_EQ(line.FindTimeFloor(35), 2);
  EXPECT_EQ(line.FindTimeCeiling(15), 1);
  EXPECT_EQ(line.FindTimeCeiling(35), -1);
}

}  // namespace
