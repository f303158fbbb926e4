#include "core/korb/thread_message_async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records what the worker handles and drops; can hold the worker inside OnMessage.
class Recorder : public CThreadMessageAsync {
 public:
  explicit Recorder(bool coalesce) : CThreadMessageAsync(coalesce) {}
  ~Recorder() override { StopWorker(); }

  struct Entry {
    int code;
    uintptr_t w;
    intptr_t l;
  };
  std::vector<Entry> Handled() {
    std::lock_guard lock(mutex);
    return handled;
  }
  std::vector<Entry> Discarded() {
    std::lock_guard lock(mutex);
    return discarded;
  }
  std::promise<void> entered;
  std::shared_future<void> release;
  int holdCode = -1;

 protected:
  void OnMessage(int code, uintptr_t w, intptr_t l) override {
    if (code == holdCode) {
      holdCode = -1;
      entered.set_value();
      release.wait();
    }
    std::lock_guard lock(mutex);
    handled.push_back({code, w, l});
  }
  void OnDiscard(int code, uintptr_t w, intptr_t l) override {
    std::lock_guard lock(mutex);
    discarded.push_back({code, w, l});
  }

 private:
  std::mutex mutex;
  std::vector<Entry> handled;
  std::vector<Entry> discarded;
};

TEST(ThreadMessageAsync, CoalescesABurstIntoOneMessageWithTheLastParameters) {
  Recorder r(true);
  for (int i = 1; i <= 500; ++i) r.Post(1524, static_cast<uintptr_t>(i), -i);  // before the worker runs
  r.Post(1525, 7, 7);
  r.Post(1524, 999, 0, false);  // coalescing not allowed: appended
  r.Start();
  r.SendSync(0);
  const auto handled = r.Handled();
  ASSERT_EQ(handled.size(), 4u);
  EXPECT_EQ(handled[0].code, 1524);
  EXPECT_EQ(handled[0].w, 500u);
  EXPECT_EQ(handled[0].l, -500);
  EXPECT_EQ(handled[1].code, 1525);
  EXPECT_EQ(handled[2].w, 999u);
  EXPECT_EQ(handled[3].code, CThreadMessageAsync::ASYNC_CURVE_RELOAD_LINES);
}

TEST(ThreadMessageAsync, OnlyTheHundredNewestAreSearched) {
  Recorder r(true);
  r.Post(1524, 1, 0);
  for (int i = 0; i < 100; ++i) r.Post(2000 + i, 0, 0);
  r.Post(1524, 2, 0);  // the first 1524 is 101 entries back: appended
  r.Start();
  r.SendSync(0);
  int count1524 = 0;
  for (const auto& e : r.Handled()) count1524 += e.code == 1524;
  EXPECT_EQ(count1524, 2);
}

TEST(ThreadMessageAsync, ANonCoalescingQueueHandlesEveryMessageOnceInOrder) {
  Recorder r(false);
  r.Start();
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&r, t] {
      for (int i = 0; i < 1000; ++i) r.Post(100 + t, static_cast<uintptr_t>(i), 0);
    });
  }
  for (auto& p : posters) p.join();
  r.SendSync(0);
  std::vector<uintptr_t> next(4, 0);
  size_t count = 0;
  for (const auto& e : r.Handled()) {
    if (e.code == CThreadMessageAsync::ASYNC_CURVE_RELOAD_LINES) continue;
    ++count;
    EXPECT_EQ(e.w, next[static_cast<size_t>(e.code - 100)]++);
  }
  EXPECT_EQ(count, 4000u);
}

TEST(ThreadMessageAsync, QuitEndsTheWorkerAndTheRestIsDiscarded) {
  Recorder r(false);
  std::promise<void> release;
  r.release = release.get_future().share();
  r.holdCode = 1;
  r.Start();
  r.Post(1, 0, 0);
  r.entered.get_future().wait();  // the worker holds message 1; the rest waits in the queue
  r.Post(2, 0, 0);
  r.Post(CThreadMessageAsync::ASYNC_QUIT, 0, 0);
  r.Post(3, 33, 0);
  r.Post(4, 44, 0);
  // Queued behind the quit (or, should the worker end first, refused at once): never left waiting.
  auto sender = std::async(std::launch::async, [&] { r.SendSync(5); });
  release.set_value();
  sender.get();
  r.StopWorker();
  EXPECT_FALSE(r.IsRunning());
  std::vector<int> handled;
  for (const auto& e : r.Handled()) handled.push_back(e.code);
  EXPECT_EQ(handled, (std::vector<int>{1, 2}));
  // The messages behind the quit come back unhandled, in order (the send, when it was queued in
  // time, with them).
  std::vector<int> discarded;
  for (const auto& e : r.Discarded()) {
    if (e.code != CThreadMessageAsync::ASYNC_CURVE_RELOAD_LINES) discarded.push_back(e.code);
  }
  EXPECT_EQ(discarded, (std::vector<int>{3, 4}));
}

TEST(ThreadMessageAsync, SendWithoutAWorkerReturnsAtOnce) {
  Recorder r(true);
  r.SendSync(1);
  EXPECT_TRUE(r.Handled().empty());
  r.Start();
  r.StopWorker();
  r.SendSync(2);  // the worker has ended
  // Sends racing the worker's end never hang.
  for (int i = 0; i < 200; ++i) {
    Recorder racer(false);
    racer.Start();
    auto s = std::async(std::launch::async, [&] { racer.SendSync(0); });
    racer.Post(CThreadMessageAsync::ASYNC_QUIT, 0, 0);
    s.get();
    racer.StopWorker();
  }
  // A fresh start after the end works on the same queues.
  r.Post(7, 0, 0);
  r.Start();
  r.SendSync(0);
  EXPECT_EQ(r.Handled().front().code, 7);
}

// Holds the worker inside each message whose code is in `holds` until that code is let through.
class Gate : public CThreadMessageAsync {
 public:
  Gate(bool coalesce, std::set<int> holds) : CThreadMessageAsync(coalesce), holds_(std::move(holds)) {}
  ~Gate() override {
    {
      std::lock_guard lock(mutex_);
      for (int code : holds_) open_.insert(code);
    }
    changed_.notify_all();
    StopWorker();
  }
  void WaitHeld(int code) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_.count(code) != 0; });
  }
  void Open(int code) {
    {
      std::lock_guard lock(mutex_);
      open_.insert(code);
    }
    changed_.notify_all();
  }
  std::vector<std::pair<int, uintptr_t>> Handled() {
    std::lock_guard lock(mutex_);
    return handled_;
  }

 protected:
  void OnMessage(int code, uintptr_t w, intptr_t) override {
    std::unique_lock lock(mutex_);
    if (holds_.count(code)) {
      held_.insert(code);
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_.count(code) != 0; });
    }
    handled_.emplace_back(code, w);
  }

 private:
  const std::set<int> holds_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> held_, open_;
  std::vector<std::pair<int, uintptr_t>> handled_;
};

TEST(ThreadMessageAsync, ASendReplacedByALaterMessageReturnsOnceThatOneIsHandled) {
  constexpr int kReload = CThreadMessageAsync::ASYNC_CURVE_RELOAD_LINES;
  Gate g(true, {1, kReload});
  g.Start();
  g.Post(1, 0, 0);
  g.WaitHeld(1);  // what follows waits in the queue behind message 1
  auto sender = std::async(std::launch::async, [&] { g.SendSync(5); });
  while (g.GetQueuedCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g.Post(kReload, 6, 0, false);  // behind the send: the worker handles the two as one, with these values
  g.Open(1);
  g.WaitHeld(kReload);
  // The worker is inside the message that stands for the send: the sender still waits.
  EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  g.Open(kReload);
  EXPECT_EQ(sender.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(g.Handled(), (std::vector<std::pair<int, uintptr_t>>{{1, 0}, {kReload, 6}}));
}

}  // namespace
