#pragma once
// A value a worker hands to an object's thread where only the latest one counts (a progress
// position, a status text). At most one queued call waits at any time and it shows the value set
// last, so a worker that reports faster than the interface thread draws never piles up queued
// calls (and their copies of the texts) however long it runs.

#include "platform/messages.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

template <class T>
class LatestCall {
 public:
  // `show` runs on `context`'s thread with the latest value.
  LatestCall(QObject* context, std::function<void(const T&)> show)
      : context_(context), shared_(std::make_shared<Shared>()) {
    shared_->show = std::move(show);
  }

  // From any thread.
  void Set(T value) {
    bool post = false;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->pending = std::move(value);
      post = !std::exchange(shared_->queued, true);
    }
    if (!post) return;
    PostCall(context_, [shared = shared_] {
      std::optional<T> value;
      {
        std::lock_guard lock(shared->mutex);
        value.swap(shared->pending);
        shared->queued = false;
      }
      if (value) shared->show(*value);
    });
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::optional<T> pending;
    bool queued = false;
    std::function<void(const T&)> show;
  };
  QObject* context_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform
