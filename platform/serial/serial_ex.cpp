#include "platform/serial/serial_ex.h"

#include "platform/serial/serial_errors.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <system_error>

namespace se = platform::serial_error;

namespace {

using Clock = std::chrono::steady_clock;

// A burst of unbroken input is reported after this many silences at the latest.
constexpr int kBurstLimit = 10;
// Close waits this long for a listener that is inside OnEvent.
constexpr unsigned long kCloseListenerWaitMs = 5000;

}  // namespace

struct CSerialEx::Listener {
  enum class State { kWaiting, kInEvent, kEnded };

  ~Listener() {
    if (stopFd >= 0) ::close(stopFd);
  }

  // Moves to `next` unless told to stop; then it is ended instead and false is returned.
  bool Enter(State next) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stop) {
      state = State::kEnded;
      changed.notify_all();
      return false;
    }
    state = next;
    return true;
  }

  void End() {
    std::lock_guard<std::mutex> lock(mutex);
    state = State::kEnded;
    changed.notify_all();
  }

  // Tells it to stop: its stop flag for the next state change, its stop signal for a waiting poll.
  void RequestStop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    const eventfd_t one = 1;
    (void)::eventfd_write(stopFd, one);
  }

  bool WaitFor(unsigned long milliseconds, bool (*done)(State)) {
    std::unique_lock<std::mutex> lock(mutex);
    const auto ready = [&] { return done(state); };
    if (milliseconds == CSerial::kInfinite) {
      changed.wait(lock, ready);
      return true;
    }
    return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  State state = State::kWaiting;
  int stopFd = -1;
  std::thread thread;  // set and joined under the port's listenerMutex_
};

CSerialEx::CSerialEx() = default;

CSerialEx::~CSerialEx() {
  StopListener(kInfinite);
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard<std::mutex> guard(listenerMutex_);
    listener.swap(listener_);
  }
  if (listener && listener->thread.joinable()) {
    if (listener->thread.get_id() == std::this_thread::get_id()) {
      listener->thread.detach();
    } else {
      listener->thread.join();
    }
  }
  CSerial::Close();
}

long CSerialEx::Open(int port, bool startListener) {
  long rc = CSerial::Open(port, true);
  if (rc != se::kSuccess) return rc;
  if (startListener) {
    rc = StartListener();
    if (rc != se::kSuccess) {
      Close();
      return SetError(rc);
    }
  }
  return SetError(se::kSuccess);
}

long CSerialEx::Close() {
  StopListener(kCloseListenerWaitMs);
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard<std::mutex> guard(listenerMutex_);
    listener = listener_;
  }
  // A listener still inside OnEvent touches the handle no more; one that is waiting wakes on its
  // stop signal at once. Only then may the handle be closed.
  if (listener) {
    listener->WaitFor(kCloseListenerWaitMs, [](Listener::State s) { return s != Listener::State::kWaiting; });
  }
  return CSerial::Close();
}

long CSerialEx::StartListener() {
  int fd = -1;
  int wakeFd = -1;
  if (!GetHandles(&fd, &wakeFd)) return SetError(se::kInvalidHandle);
  std::lock_guard<std::mutex> guard(listenerMutex_);
  if (listener_) {
    {
      std::lock_guard<std::mutex> lock(listener_->mutex);
      if (listener_->state != Listener::State::kEnded) {
        return SetError(listener_->stop ? se::kBusy : se::kSuccess);
      }
    }
    listener_->thread.join();
    listener_.reset();
  }
  auto listener = std::make_shared<Listener>();
  listener->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listener->stopFd < 0) return SetError(se::kGenFailure);
  SetFeeding(true);
  try {
    listener->thread = std::thread(&CSerialEx::ListenerMain, this, listener, fd, wakeFd);
  } catch (const std::system_error&) {
    SetFeeding(false);
    return SetError(se::kGenFailure);
  }
  listener_ = std::move(listener);
  return SetError(se::kSuccess);
}

long CSerialEx::StopListener(unsigned long milliseconds) {
  std::shared_ptr<Listener> listener;
  bool self = false;
  {
    std::lock_guard<std::mutex> guard(listenerMutex_);
    listener = listener_;
    if (listener) self = listener->thread.get_id() == std::this_thread::get_id();
  }
  if (!listener) return SetError(se::kSuccess);
  listener->RequestStop();
  SetFeeding(false);
  if (self) return SetError(se::kSuccess);
  if (!listener->WaitFor(milliseconds, [](Listener::State s) { return s == Listener::State::kEnded; })) {
    return SetError(se::kTimeout);
  }
  std::lock_guard<std::mutex> guard(listenerMutex_);
  if (listener_ == listener) {
    listener_->thread.join();
    listener_.reset();
  }
  return SetError(se::kSuccess);
}

bool CSerialEx::IsListening() const {
  std::lock_guard<std::mutex> guard(listenerMutex_);
  if (!listener_) return false;
  std::lock_guard<std::mutex> lock(listener_->mutex);
  return !listener_->stop && listener_->state != Listener::State::kEnded;
}

void CSerialEx::SetBurstSilence(unsigned milliseconds) { burstSilenceMs_.store(std::max(1u, milliseconds)); }

void CSerialEx::ListenerMain(std::shared_ptr<Listener> listener, int fd, int wakeFd) {
  bool inBurst = false;
  bool lineDown = false;
  unsigned long burstEvents = 0;
  Clock::time_point burstStart;
  Clock::time_point lastData;
  bool stopped = false;
  for (;;) {
    if (!listener->Enter(Listener::State::kWaiting)) {
      stopped = true;
      break;
    }
    const auto silence = std::chrono::milliseconds(burstSilenceMs_.load());
    int timeoutMs = -1;
    if (inBurst) {
      const auto end = std::min(lastData + silence, burstStart + silence * kBurstLimit);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count() + 1;
      timeoutMs = static_cast<int>(std::max<long long>(0, left));
    }
    pollfd fds[3] = {{listener->stopFd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = ::poll(fds, 3, timeoutMs);
    if (n < 0 && errno != EINTR) break;  // a failing wait ends the listener
    if (n > 0 && (fds[0].revents != 0 || fds[1].revents != 0)) {
      stopped = true;
      break;
    }
    const auto now = Clock::now();
    if (n > 0 && fds[2].revents != 0) {
      const PumpResult pumped = PumpInput(fd);
      if (pumped.bytes > 0) {
        if (!inBurst) burstStart = now;
        inBurst = true;
        lastData = now;
        burstEvents |= kEventRecv;
        if (pumped.eventChar) burstEvents |= kEventRcvEv;
      }
      if (pumped.hangup) lineDown = true;
    }
    if (inBurst && (lineDown || now - lastData >= silence || now - burstStart >= silence * kBurstLimit)) {
      unsigned long events = burstEvents;
      const unsigned long errors = TakeLineErrors(fd, &events);
      inBurst = false;
      burstEvents = 0;
      events &= EventMaskValue();
      if (events != 0) {
        if (!listener->Enter(Listener::State::kInEvent)) {
          stopped = true;
          break;
        }
        OnEvent(events, errors);
      }
    }
    if (lineDown && !inBurst) break;  // nothing more will arrive
  }
  // Told to stop, the listener touches the port no more: the port may be gone already. Ending by
  // itself (hang-up), it hands reading back to the readers.
  if (!stopped) SetFeeding(false);
  listener->End();
}
