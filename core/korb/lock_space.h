#pragma once
// Locks of the utility library: a spin lock for short critical sections (singleton creation) and a
// re-entrant mutex (channels, the warning manager), both behind one small interface, and a guard
// that releases on every exit from its scope.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace korb::lock_space {

class basic_lock {
 public:
  virtual ~basic_lock() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  // Takes the lock only when it is free at once; never waits.
  virtual bool try_lock() = 0;
};

// Spin lock on one word; not re-entrant. A waiting thread gives up its time slice between tries.
class atom_lock final : public basic_lock {
 public:
  void lock() override {
    while (word_.exchange(1, std::memory_order_acquire) == 1) std::this_thread::yield();
  }
  void unlock() override { word_.store(0, std::memory_order_release); }
  bool try_lock() override { return word_.exchange(1, std::memory_order_acquire) == 0; }

 private:
  std::atomic<uint32_t> word_{0};
};

// Re-entrant for the owning thread.
class mutex_lock final : public basic_lock {
 public:
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  bool try_lock() override { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

class scoped_lock {
 public:
  explicit scoped_lock(basic_lock* lock) : lock_(lock) { lock_->lock(); }
  explicit scoped_lock(basic_lock& lock) : scoped_lock(&lock) {}
  ~scoped_lock() { lock_->unlock(); }
  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

 private:
  basic_lock* lock_;
};

}  // namespace korb::lock_space
