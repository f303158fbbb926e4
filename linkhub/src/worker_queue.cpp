/*
 * Passes messages to a worker and lets callers wait until something is done. Posting, stopping and
 * waiting share one mutex, and a wake checks for stop first, then the deadline, then the oldest
 * message.
 */
#include "linkhub/src/worker_queue.h"

namespace linkhub {

void Completion::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = true;
  done_.notify_all();
}

void Completion::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The flag stays set, so a Set that came before the wait is not lost.
  done_.wait(lock, [this] { return set_; });
}

bool WorkerQueue::PostSerialMessage(const platform::SerialMessage& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (message.message == kCommDataArrived) {
    // One data notice stands for all arrivals until it is taken: three posts in a row queue one
    // message.
    if (dataQueued_) return true;
    dataQueued_ = true;
  }
  messages_.push_back(message);
  changed_.notify_all();
  return true;
}

WorkerQueue::Wake WorkerQueue::Wait(const std::optional<Clock::time_point>& deadline,
                                      platform::SerialMessage* message) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ready = [this] { return stop_ || !messages_.empty(); };
  if (deadline) {
    if (!changed_.wait_until(lock, *deadline, ready)) return Wake::kTimeout;
  } else {
    changed_.wait(lock, ready);
  }
  if (stop_) return Wake::kStop;
  // A deadline that has passed comes first: a stream of messages must not hold it off.
  if (deadline && Clock::now() >= *deadline) return Wake::kTimeout;
  *message = messages_.front();
  messages_.pop_front();
  // Cleared as the notice is handed out, so bytes arriving from here on queue a new one.
  if (message->message == kCommDataArrived) dataQueued_ = false;
  return Wake::kMessage;
}

void WorkerQueue::SetStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  changed_.notify_all();
}

void WorkerQueue::ResetStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = false;
}

std::deque<platform::SerialMessage> WorkerQueue::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<platform::SerialMessage> all;
  all.swap(messages_);
  dataQueued_ = false;
  return all;
}

}  // namespace linkhub
