// The turn order of a polling server: which listener is due when, where the next choice starts, and
// how long the worker waits for the next one. Times are given, not measured.

#include "linkhub/src/listener_mgr.h"
#include "tests/linkhub/linkhub_test_support.h"

#include <gtest/gtest.h>

using lhtest::ListenerConfig;
using lhtest::RecordingListener;

namespace {

ListenerConfig Every(unsigned long interval) {
  ListenerConfig config;
  config.interval = interval;
  return config;
}

TEST(PollScheduleTest, IsDueAfterTheIntervalLessTheAllowance) {
  struct Case {
    long long last, now;
    unsigned long interval;
    bool due;
    long long delay;
  };
  const Case cases[] = {
      {0, 5000, 1000, true, 0},         // never sent
      {5000, 5000, 1000, false, 1000},  // the same millisecond it was sent: not again
      {5000, 5994, 1000, false, 6},
      {5000, 5995, 1000, true, 5},      // within the 5 ms allowance
      {5000, 6000, 1000, true, 0},
      {5000, 9000, 1000, true, 0},
      {5000, 5000, 0, true, 0},         // a 0 ms interval is due at every choice
      {5000, 5000, 5, true, 5},
      {5000, 4000, 1000, false, 1000},  // a time before the send counts as no time passed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.last << " " << c.now << " " << c.interval);
    EXPECT_EQ(linkhub::IsDue(CMSTime(c.last), c.interval, CMSTime(c.now)), c.due);
    EXPECT_EQ(linkhub::DueDelay(CMSTime(c.last), c.interval, CMSTime(c.now)), c.delay);
  }
}

TEST(PollScheduleTest, ListenersAreKeptOnceInTheirOrderAndReAddingResetsTheirTime) {
  RecordingListener a(Every(100)), b(Every(100)), c(Every(100));
  CListenerMgr mgr;
  mgr.Add(&a);
  mgr.Add(&b);
  mgr.SetTime(&a, CMSTime(7));
  mgr.Add(&a);
  EXPECT_EQ(mgr.GetCount(), 2);
  EXPECT_TRUE(mgr.GetTime(&a).IsNever());
  EXPECT_EQ(mgr.GetAt(0), &a);
  EXPECT_EQ(mgr.GetAt(1), &b);
  EXPECT_EQ(mgr.GetAt(2), nullptr);
  EXPECT_EQ(mgr.GetAt(-1), nullptr);
  EXPECT_FALSE(mgr.Contains(&c));
  EXPECT_TRUE(mgr.GetTime(&c).IsNever());

  auto position = mgr.GetHeadPosition();
  EXPECT_EQ(mgr.GetNext(position), &a);
  mgr.Add(&c);
  mgr.Remove(&a);  // the position survives changes elsewhere in the list
  EXPECT_EQ(mgr.GetAt(position), &b);
  EXPECT_EQ(mgr.GetNext(position), &b);
  EXPECT_EQ(mgr.GetNext(position), &c);
  EXPECT_EQ(mgr.GetNext(position), nullptr);
  EXPECT_EQ(mgr.GetAt(mgr.End()), nullptr);

  mgr.RemoveAll();
  EXPECT_EQ(mgr.GetCount(), 0);
  EXPECT_EQ(mgr.GetNextDueDelay(CMSTime(1)), -1);  // no listeners: wait without limit
}

TEST(PollScheduleTest, TheChoiceGoesOnFromTheLastPositionAndRestartsAtTheHeadAfterTheEnd) {
  RecordingListener a(Every(1000)), b(Every(1000)), c(Every(300));
  CListenerMgr mgr;
  for (CListener* l : {static_cast<CListener*>(&a), static_cast<CListener*>(&b), static_cast<CListener*>(&c)}) {
    mgr.Add(l);
  }
  std::atomic<bool> stop{false};
  auto position = mgr.End();

  // Everybody is due at first: a, then b after it.
  EXPECT_EQ(mgr.FindNextDue(position, CMSTime(1000), stop), &a);
  mgr.SetTime(&a, CMSTime(1000));
  EXPECT_EQ(mgr.FindNextDue(position, CMSTime(1100), stop), &b);
  mgr.SetTime(&b, CMSTime(1100));
  EXPECT_EQ(mgr.FindNextDue(position, CMSTime(1200), stop), &c);
  mgr.SetTime(&c, CMSTime(1200));

  // Nobody due: the end is reached, the position is empty and the wait lasts until c is due.
  EXPECT_EQ(mgr.FindNextDue(position, CMSTime(1300), stop), nullptr);
  EXPECT_EQ(position, mgr.End());
  EXPECT_EQ(mgr.GetNextDueDelay(CMSTime(1300)), 200);

  // From the head: c (interval 300) comes before a and b again; it was the last, so the position
  // is empty and the next choice starts at the head.
  EXPECT_EQ(mgr.FindNextDue(position, CMSTime(1500), stop), &c);
  mgr.SetTime(&c, CMSTime(1500));
  EXPECT_EQ(position, mgr.End());
  EXPECT_EQ(mgr.GetNextDueDelay(CMSTime(1500)), 300);
  EXPECT_EQ(mgr.FindNextDue(position, CMSTime(2000), stop), &a);
  mgr.SetTime(&a, CMSTime(2000));
  // The next choice goes on after a: b is not due yet (950 ms passed), c is.
  EXPECT_EQ(mgr.FindNextDue(position, CMSTime(2050), stop), &c);
  mgr.SetTime(&c, CMSTime(2050));
  EXPECT_EQ(mgr.GetNextDueDelay(CMSTime(2050)), 50);  // b

  // The stop flag ends a choice at once.
  stop.store(true);
  position = mgr.End();
  EXPECT_EQ(mgr.FindNextDue(position, CMSTime(9000), stop), nullptr);
}

}  // namespace
