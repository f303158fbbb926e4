// Thread queues of the worker threads, window messages and UiCall between threads, and the table
// of how each message travels.

#include "platform/latest_call.h"
#include "platform/messages.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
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

// Takes the window messages it is sent, on its own thread.
class Receiver : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != platform::MessageEvent::EventType()) return QObject::event(e);
    const auto* m = static_cast<platform::MessageEvent*>(e);
    texts.push_back(std::to_string(m->wParam()) + ":" + std::any_cast<const std::string&>(m->payload()));
    return true;
  }
  std::vector<std::string> texts;
};

// A worker posts messages with payloads and runs calls on the receiver's thread: what it built (the
// payload, the call's captures) arrives whole, and is used and destroyed there. Under
// ThreadSanitizer this also shows that the hand-over through Qt's queue is seen.
TEST(WindowMessages, PayloadsAndCallsBuiltOnAWorkerArriveWhole) {
  static int argc = 0;
  static QCoreApplication app(argc, nullptr);
  Receiver receiver;
  std::vector<int> called;  // written by the calls, on this thread
  std::thread worker([&] {
    for (int i = 0; i < 40; ++i) {
      platform::PostMessage(&receiver, platform::WM_READING_ARRIVED, i, 0, std::string(100, char('a' + i % 26)));
      auto box = std::make_shared<std::vector<int>>(64, i);
      EXPECT_TRUE(platform::UiCall(&receiver, [box, &called] { called.push_back(box->back()); }, 20000));
    }
  });
  while (called.size() < 40) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(receiver.texts.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(receiver.texts[i], std::to_string(i) + ":" + std::string(100, char('a' + i % 26)));
    EXPECT_EQ(called[i], i);
  }
}

// Several workers post to one receiver at once, as the drivers of a page do: every message
// arrives, each worker's in its order. Under ThreadSanitizer this also shows that the posts into
// the receiver thread's event list (which grows as they come) are seen in their order.
TEST(WindowMessages, WorkersPostingToOneReceiverAtOnceLoseNothing) {
  static int argc = 0;
  static QCoreApplication app(argc, nullptr);
  Receiver receiver;
  constexpr int kWorkers = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&receiver, w] {
      for (int i = 0; i < kEach; ++i) {
        platform::PostMessage(&receiver, platform::WM_READING_ARRIVED, i, 0, std::to_string(w));
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(receiver.texts.size(), size_t(kWorkers * kEach));
  std::vector<int> next(kWorkers, 0);
  for (const std::string& text : receiver.texts) {
    const auto colon = text.find(':');
    const int w = std::stoi(text.substr(colon + 1));
    EXPECT_EQ(std::stoi(text.substr(0, colon)), next[w]++) << "worker " << w;
  }
}

// A worker that reports far faster than the receiving thread looks: one call waits, whatever the
// number of reports, and it shows the last one; reports after its delivery queue one call again.
TEST(LatestCall, OneCallWaitsAndShowsTheLastValue) {
  static int argc = 0;
  static QCoreApplication app(argc, nullptr);
  QObject receiver;
  std::vector<int> shown;
  platform::LatestCall<int> latest(&receiver, [&](const int& v) { shown.push_back(v); });
  int delivered = 0;
  std::thread worker([&] {
    for (int i = 1; i <= 100000; ++i) latest.Set(i);
  });
  worker.join();
  // Counting the deliveries: an event filter on the receiver sees each queued call.
  struct Filter : QObject {
    int* count;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MetaCall) ++*count;
      return false;
    }
  } filter;
  filter.count = &delivered;
  receiver.installEventFilter(&filter);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(shown, std::vector<int>{100000});
  latest.Set(7);
  latest.Set(8);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(shown, (std::vector<int>{100000, 8}));
  receiver.removeEventFilter(&filter);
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
