#pragma once
// How a port object tells a thread or a window that bytes arrived: it posts a message (number,
// wParam, lParam) to a target. The program's message layer adapts its threads and windows to
// SerialMessageTarget; SerialMessageQueue is a plain thread queue for code without that layer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace platform {

struct SerialMessage {
  unsigned message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

class SerialMessageTarget {
 public:
  virtual ~SerialMessageTarget() = default;
  // Posts the message and returns at once (never waits for it to be handled); false when it could
  // not be queued. Called on the port's listener thread.
  virtual bool PostSerialMessage(const SerialMessage& message) = 0;
};

class SerialMessageQueue : public SerialMessageTarget {
 public:
  // Messages beyond this many waiting ones are refused, as a thread's message queue does.
  static constexpr std::size_t kCapacity = 10000;

  bool PostSerialMessage(const SerialMessage& message) override;
  // Takes the oldest message, waiting up to `timeout` for one; false on time-out.
  bool Wait(SerialMessage* message, std::chrono::milliseconds timeout);
  std::size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<SerialMessage> messages_;
};

}  // namespace platform
