#pragma once
// WakeFd: an event file descriptor that a thread blocked in poll() on a socket also watches, so that
// another thread can wake it. Once signalled it stays readable until Reset, so it wakes every waiter
// and every later wait.

namespace platform {

class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  // The descriptor to poll for POLLIN; -1 when the system refused to create it.
  int Fd() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Makes the descriptor readable (any thread).
  void Signal();
  // Makes it unreadable again.
  void Reset();

 private:
  int fd_ = -1;
};

}  // namespace platform
