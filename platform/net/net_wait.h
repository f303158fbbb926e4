#pragma once
// Waiting on a socket and a wake descriptor with a deadline: shared by TcpSocket and TcpListener.

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

namespace platform::net_detail {

using Clock = std::chrono::steady_clock;

class Deadline {
 public:
  // timeoutMs < 0: no limit.
  explicit Deadline(int timeoutMs)
      : infinite_(timeoutMs < 0), at_(Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0))) {}

  bool Expired() const { return !infinite_ && Clock::now() >= at_; }
  // Milliseconds for poll(): the time left rounded up, -1 without limit.
  int PollMs() const {
    if (infinite_) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(at_ - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>((left + 999) / 1000, 1 << 30));
  }

 private:
  bool infinite_;
  Clock::time_point at_;
};

// Waits until `fd` shows `events` (or an error or hang-up), the wake descriptor is readable or the
// deadline passes: 0, ECANCELED, ETIMEDOUT or the error of poll().
inline int WaitReady(int fd, short events, int wakeFd, const std::atomic<bool>& interrupted,
                     const Deadline& deadline) {
  for (;;) {
    if (interrupted.load()) return ECANCELED;
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, deadline.PollMs());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (interrupted.load() || (wakeFd >= 0 && fds[1].revents != 0)) return ECANCELED;
    if (n > 0 && fds[0].revents != 0) return 0;
    if (deadline.Expired()) return ETIMEDOUT;
  }
}

}  // namespace platform::net_detail
