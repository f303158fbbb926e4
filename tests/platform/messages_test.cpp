// Thread queues of the worker threads, and the table of how each message travels.

#include "platform/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

using platform::MessageForm;
using platform::ThreadMessage;
using platform::ThreadQueue;

namespace {

TEST(ThreadQueue, DeliversMessagesInOrderWithTheirPayloads) {
  ThreadQueue queue;
  EXPECT_TRUE(queue.Post(platform::WM_COMM_DATA_ARRIVED, 1, 2, std::string("abc")));
  EXPECT_TRUE(queue.Post(platform::WM_MODEM_DATA, 3, -4));
  EXPECT_EQ(queue.Size(), 2u);
  ThreadMessage m;
  ASSERT_EQ(queue.Wait(m, 0), ThreadQueue::kMessage);
  EXPECT_EQ(m.message, platform::WM_COMM_DATA_ARRIVED);
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_EQ(m.lParam, 2);
  EXPECT_EQ(std::any_cast<std::string>(m.payload), "abc");
  ASSERT_TRUE(queue.TryGet(m));
  EXPECT_EQ(m.message, platform::WM_MODEM_DATA);
  EXPECT_EQ(m.lParam, -4);
  EXPECT_FALSE(m.payload.has_value());
  EXPECT_FALSE(queue.TryGet(m));
  EXPECT_EQ(queue.Wait(m, 0), ThreadQueue::kTimeout);
  EXPECT_EQ(queue.Wait(m, 5), ThreadQueue::kTimeout);
}

TEST(ThreadQueue, AWaitingWorkerWakesForAMessageAndForTheStop) {
  ThreadQueue queue;
  std::vector<int> received;
  ThreadQueue::WaitResult last = ThreadQueue::kTimeout;
  std::thread worker([&] {
    ThreadMessage m;
    while ((last = queue.Wait(m, -1)) == ThreadQueue::kMessage) received.push_back(m.message);
  });
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(queue.Post(platform::WM_READ_DEVICE_FILE, static_cast<platform::WPARAM>(i)));
  }
  while (queue.Size() != 0) std::this_thread::yield();
  queue.Stop();
  worker.join();
  EXPECT_EQ(last, ThreadQueue::kStopped);
  EXPECT_EQ(received, std::vector<int>(100, platform::WM_READ_DEVICE_FILE));

  // Stopped for good: posts are refused, waits end at once, nothing is left queued.
  EXPECT_TRUE(queue.IsStopped());
  EXPECT_FALSE(queue.Post(platform::WM_READ_FILE_LIST));
  ThreadMessage m;
  EXPECT_EQ(queue.Wait(m, -1), ThreadQueue::kStopped);
  EXPECT_FALSE(queue.TryGet(m));
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(ThreadQueue, StopDropsWhatWasStillQueued) {
  ThreadQueue queue;
  auto shared = std::make_shared<int>(7);
  queue.Post(platform::WM_MODEM_DATA, 0, 0, shared);
  EXPECT_EQ(shared.use_count(), 2);
  queue.Stop();
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(MessageRoutes, EveryMessageHasOneRoute) {
  std::set<int> seen;
  for (const platform::MessageRoute& route : platform::kMessageRoutes) {
    EXPECT_TRUE(seen.insert(route.message).second) << route.message;
    EXPECT_GT(route.message, platform::WM_USER);
    if (route.form != MessageForm::kUiCall) {
      EXPECT_EQ(route.timeoutMs, 0) << route.message;
    }
  }
  EXPECT_EQ(seen.size(), 38u);
  struct Case {
    int message;
    MessageForm form;
    int timeoutMs;
  };
  const Case cases[] = {
      {platform::WM_READING_ARRIVED, MessageForm::kPosted, 0},
      {platform::WM_INVALIDATE_OBJECT, MessageForm::kPosted, 0},
      {platform::WM_REFRESH_CURVE, MessageForm::kPosted, 0},
      {platform::WM_SET_CURVE_CHANNELS, MessageForm::kDirectCall, 0},
      {platform::WM_QUERY_CLOSE_LAYOUT, MessageForm::kDirectCall, 0},
      {platform::WM_FIND_AREA_VIEW, MessageForm::kUiCall, 3000},
      {platform::WM_WRITE_LAYOUT, MessageForm::kUiCall, 0},
      {platform::WM_WRITE_BACKGROUND, MessageForm::kUiCall, 0},
      {platform::WM_SET_STATUS_TEXT, MessageForm::kUiCall, 50},
      {platform::WM_COMM_DATA_ARRIVED, MessageForm::kThreadQueue, 0},
      {platform::WM_MODEM_DATA, MessageForm::kThreadQueue, 0},
      {platform::WM_READ_FILE_LIST, MessageForm::kThreadQueue, 0},
  };
  for (const Case& c : cases) {
    const platform::MessageRoute* route = platform::FindMessageRoute(c.message);
    ASSERT_NE(route, nullptr) << c.message;
    EXPECT_EQ(route->form, c.form) << c.message;
    EXPECT_EQ(route->timeoutMs, c.timeoutMs) << c.message;
  }
  EXPECT_EQ(platform::FindMessageRoute(1042), nullptr);
  static_assert(platform::FindMessageRoute(platform::WM_FIND_AREA_VIEW)->timeoutMs == 3000);
}

}  // namespace
