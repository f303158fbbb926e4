/*
 * Checks that a korb::singleton builds its object once under racing first calls, can be destroyed
 * and built again, and that the two lock types refuse, admit and exclude threads correctly. The
 * singleton tests share the global counters, so each resets the counts it reads and ends with
 * Destroy, leaving no instance to the next test. The lock tests use local objects.
 */
#include "core/korb/lock_space.h"
#include "core/korb/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using korb::lock_space::atom_lock;
using korb::lock_space::mutex_lock;
using korb::lock_space::scoped_lock;

namespace {

std::atomic<int> g_constructed{0};
std::atomic<int> g_destroyed{0};
std::atomic<bool> g_throw{false};

class CCountingManager {
 public:
  CCountingManager() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the race window
    if (g_throw) throw std::runtime_error("construction failed");
    // Counted after the possible throw, so a failed construction leaves the count unchanged and
    // the later 1 is the successful retry alone.
    ++g_constructed;
  }
  virtual ~CCountingManager() { ++g_destroyed; }
  int value = 41;
};

using Managers = korb::singleton<CCountingManager>;

TEST(Singleton, CreatedOnceUnderConcurrentFirstUse) {
  g_constructed = 0;
  g_destroyed = 0;
  Managers::Destroy();  // never created: nothing happens
  EXPECT_EQ(g_destroyed, 0);

  std::vector<std::future<Managers*>> results;
  // std::launch::async forces a thread for each call; the default policy may defer a call until
  // get(), which would remove the race.
  for (int i = 0; i < 8; ++i) results.push_back(std::async(std::launch::async, [] { return Managers::Instance(); }));
  Managers* first = results[0].get();
  for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i].get(), first);
  EXPECT_EQ(g_constructed, 1);
  EXPECT_EQ(first->value, 41);

  Managers::Destroy();
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_FALSE(Managers::Exists());
  Managers::Destroy();
  EXPECT_EQ(g_destroyed, 1);
}

TEST(Singleton, AThrowingConstructorLeavesNoInstance) {
  g_constructed = 0;
  g_throw = true;
  EXPECT_THROW(Managers::Instance(), std::runtime_error);
  EXPECT_FALSE(Managers::Exists());
  g_throw = false;
  EXPECT_NE(Managers::Instance(), nullptr);
  EXPECT_EQ(g_constructed, 1);
  Managers::Destroy();
}

TEST(Locks, TryLockNeverWaits) {
  atom_lock spin;
  EXPECT_TRUE(spin.try_lock());
  EXPECT_FALSE(spin.try_lock());  // not re-entrant
  spin.unlock();
  {
    scoped_lock guard(spin);
    EXPECT_FALSE(spin.try_lock());
  }
  EXPECT_TRUE(spin.try_lock());
  spin.unlock();

  mutex_lock mutex;
  mutex.lock();
  EXPECT_TRUE(mutex.try_lock());  // re-entrant for the owner
  mutex.unlock();
  // Tried from another thread because the owner would succeed: one of its two holds is still open.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.try_lock(); }).get());
  mutex.unlock();
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                const bool taken = mutex.try_lock();
                if (taken) mutex.unlock();
                return taken;
              }).get());
}

TEST(Locks, SpinLockExcludes) {
  atom_lock spin;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        scoped_lock guard(spin);
        // A plain long loses increments unless the lock excludes: 4 threads times 20000 must give
        // 80000.
        ++counter;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
