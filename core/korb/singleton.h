#pragma once
// One process-wide instance of a manager class: created on first use from any thread, destroyed
// only by an explicit Destroy() at exit.

#include "core/korb/lock_space.h"

#include <atomic>

namespace korb {

template <class T>
class singleton : public T {
 public:
  // The one instance, created if needed. The first read takes no lock: the pointer is published
  // only after the object is fully constructed.
  static singleton* Instance() {
    singleton* p = instance_.load(std::memory_order_acquire);
    if (p) return p;
    lock_space::scoped_lock guard(lock_);
    p = instance_.load(std::memory_order_relaxed);
    if (!p) {
      p = new singleton;  // a throwing constructor frees the memory and leaves the pointer null
      instance_.store(p, std::memory_order_release);
    }
    return p;
  }

  // Deletes the instance, if any. Nobody may use the object afterwards; a later Instance()
  // creates a fresh one.
  static void Destroy() {
    if (!instance_.load(std::memory_order_acquire)) return;
    lock_space::scoped_lock guard(lock_);
    singleton* p = instance_.load(std::memory_order_relaxed);
    if (p) {
      instance_.store(nullptr, std::memory_order_release);
      delete p;
    }
  }

  // Whether an instance exists now (for diagnostics and tests).
  static bool Exists() { return instance_.load(std::memory_order_acquire) != nullptr; }

  virtual ~singleton() = default;

 private:
  singleton() = default;

  inline static std::atomic<singleton*> instance_{nullptr};
  inline static lock_space::atom_lock lock_;
};

}  // namespace korb
