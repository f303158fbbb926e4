/*
 * A bounded first-in, first-out queue under one mutex: posting threads append and wake one waiter,
 * and Wait takes from the front.
 */
#include "platform/serial/serial_message.h"

namespace platform {

bool SerialMessageQueue::PostSerialMessage(const SerialMessage& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (messages_.size() >= kCapacity) return false;
    messages_.push_back(message);
  }
  posted_.notify_one();
  return true;
}

bool SerialMessageQueue::Wait(SerialMessage* message, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!posted_.wait_for(lock, timeout, [this] { return !messages_.empty(); })) return false;
  // A null `message` still uses up the entry, so the caller can discard one.
  if (message != nullptr) *message = messages_.front();
  messages_.pop_front();
  return true;
}

std::size_t SerialMessageQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

}  // namespace platform
