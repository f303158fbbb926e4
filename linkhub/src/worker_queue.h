#pragma once
// WorkerQueue: the message queue of a server's worker thread with its stop signal. Transports post
// "bytes arrived" to it (as a platform::SerialMessageTarget); the server posts listener additions
// and removals. A "bytes arrived" message that is still waiting is not queued twice: the worker
// takes every byte there is when it handles one.

#include "platform/serial/serial_message.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace linkhub {

// Messages of the worker.
inline constexpr unsigned kCommDataArrived = 1524;   // bytes arrived (parameters ignored)
inline constexpr unsigned kCommRemoveListener = 1526;  // wParam listener, lParam completion
inline constexpr unsigned kCommAddListener = 1527;     // wParam listener, lParam completion
inline constexpr unsigned kQuit = 0x0012;

// Set by the worker once it handled an addition or removal; the poster waits for it.
class Completion {
 public:
  void Set();
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool set_ = false;
};

class WorkerQueue : public platform::SerialMessageTarget {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Wake { kMessage, kStop, kTimeout };

  bool PostSerialMessage(const platform::SerialMessage& message) override;
  void Post(const platform::SerialMessage& message) { PostSerialMessage(message); }

  // Waits until the stop signal is set, the deadline passes (none: no limit) or a message can be
  // taken into `message`, in this order of precedence.
  Wake Wait(const std::optional<Clock::time_point>& deadline, platform::SerialMessage* message);

  void SetStop();
  // Clears the stop signal.
  void ResetStop();
  // Takes every waiting message.
  std::deque<platform::SerialMessage> TakeAll();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<platform::SerialMessage> messages_;
  bool dataQueued_ = false;
  bool stop_ = false;
};

}  // namespace linkhub
