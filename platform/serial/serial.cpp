/*
 * Opens a tty exclusively, sets it raw and moves bytes through it with timeouts, turning errno
 * values into the port error codes. Each operation that uses the handle first takes an IoRef,
 * which fails on a closed or closing port and makes Close wait for it. Input has two stages, the
 * system's queue and the object's own: PumpInput moves bytes from the first to the second while a
 * listener feeds, and ReadQueue drains the second before reading the first. stateMutex_ guards the
 * handles, queueMutex_ the input queue and its order, and writeMutex_ keeps writers apart. Close
 * wakes sleepers through an eventfd and a condition variable before it gives the handles up.
 */
#include "platform/serial/serial.h"

#include "platform/serial/line.h"
#include "platform/serial/serial_errors.h"
#include "platform/serial/serial_ports.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace se = platform::serial_error;

namespace {

using Clock = std::chrono::steady_clock;

// The input queue holds at least this much, whatever SetupComm asks.
constexpr std::size_t kMinInputQueue = 64 * 1024;
// Close waits this long for operations in progress; they end at once when woken, so this is only a
// bound against the unexpected.
constexpr auto kCloseWait = std::chrono::seconds(5);
// Direct reads re-check the object's input queue at least this often.
constexpr int kReadPollCapMs = 100;

// Sorts failures by what a caller can do about them: nothing usable at that path, a device held or
// forbidden, a bad argument, or anything else. CheckPath builds its availability codes on the same
// groups.
long OpenError(int e) {
  switch (e) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
    case ENOTTY:
    case ENAMETOOLONG:
    case ELOOP:
      return se::kFileNotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
      return se::kAccessDenied;
    case EINVAL:
      return se::kInvalidParameter;
    default:
      return se::kGenFailure;
  }
}

// The errno nearest to a result the class decides itself.
int SystemErrorFor(long error) {
  // SetError comes here only when a failure brought no errno of its own, so a timeout, for
  // instance, still leaves ETIMEDOUT for the error text.
  switch (error) {
    case se::kSuccess: return 0;
    case se::kFileNotFound: return ENOENT;
    case se::kAccessDenied: return EBUSY;
    case se::kInvalidHandle: return EBADF;
    case se::kInvalidParameter: return EINVAL;
    case se::kBusy: return EBUSY;
    case se::kOperationAborted: return ECANCELED;
    case se::kDeviceNotConnected: return EIO;
    case se::kAlreadyInitialized: return EALREADY;
    case se::kTimeout: return ETIMEDOUT;
    default: return EIO;
  }
}

bool IsHangup(int e) { return e == EIO || e == ENXIO || e == ENODEV || e == EPIPE; }

// Hang-up codes are tested first, because they must become kDeviceNotConnected rather than a
// general failure. ERANGE is what SetFormat returns for a rate the driver cannot meet, so it
// counts as a bad parameter.
long IoError(int e) {
  if (IsHangup(e)) return se::kDeviceNotConnected;
  switch (e) {
    case EBADF:
      return se::kInvalidHandle;
    case EINVAL:
    case ERANGE:
      return se::kInvalidParameter;
    default:
      return se::kGenFailure;
  }
}

// A fixed end time on the steady clock, so a wait resumed after a signal or a partial transfer
// uses only the time left, and changes of the wall clock have no effect.
class Deadline {
 public:
  explicit Deadline(unsigned long timeout)
      : infinite_(timeout == CSerial::kInfinite), at_(Clock::now() + std::chrono::milliseconds(infinite_ ? 0 : timeout)) {}

  bool Infinite() const { return infinite_; }
  Clock::time_point At() const { return at_; }
  bool Expired() const { return !infinite_ && Clock::now() >= at_; }

  // Milliseconds for poll(): the time left rounded up, at most `cap` (no cap when negative).
  int PollMs(int cap) const {
    // An infinite deadline with a cap of -1 yields -1, which poll takes as no limit. Otherwise 0.4
    // ms left gives 1 rather than 0, which avoids spinning near the end; 2500 ms left with a cap
    // of 100 gives 100; 5 ms past the end gives 0.
    if (infinite_) return cap;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()).count() + 1;
    const long long bounded = std::max<long long>(0, left);
    if (cap >= 0) return static_cast<int>(std::min<long long>(bounded, cap));
    return static_cast<int>(std::min<long long>(bounded, 1 << 30));
  }

 private:
  // Must stay declared before at_, whose initializer reads it.
  bool infinite_;
  Clock::time_point at_;
};

}  // namespace

// An operation in progress: keeps the handle open until it ends.
class CSerial::IoRef {
 public:
  explicit IoRef(const CSerial& port) : port_(const_cast<CSerial&>(port)) {
    // The test and the count happen under one lock, so Close either sees this operation in
    // inFlight_ or has already made it fail. The copied handles stay valid even after Close resets
    // the members.
    std::lock_guard<std::mutex> lock(port_.stateMutex_);
    if (port_.fd_ < 0 || port_.closing_.load()) return;
    ++port_.inFlight_;
    fd_ = port_.fd_;
    wake_ = port_.wakeFd_;
  }
  ~IoRef() {
    if (fd_ < 0) return;
    // Methods declare their IoRef before they lock queueMutex_, so that lock is released first and
    // stateMutex_ is not taken while it is held.
    std::lock_guard<std::mutex> lock(port_.stateMutex_);
    if (--port_.inFlight_ == 0) port_.idle_.notify_all();
  }
  IoRef(const IoRef&) = delete;
  IoRef& operator=(const IoRef&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int wake() const { return wake_; }

 private:
  CSerial& port_;
  int fd_ = -1;
  int wake_ = -1;
};

CSerial::CSerial() = default;

CSerial::~CSerial() { CSerial::Close(); }

long CSerial::CheckPort(int port) { return CheckPath(platform::SerialPortPath(port)); }

long CSerial::CheckPath(const std::string& path) {
  if (path.empty()) return kPortNotAvailable;
  // O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the tty from becoming the
  // controlling terminal, and O_CLOEXEC keeps started programs from inheriting the handle and with
  // it the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (OpenError(errno)) {
      case se::kFileNotFound: return kPortNotAvailable;
      case se::kAccessDenied: return kPortInUse;
      default: return kPortUnknownError;
    }
  }
  long result = kPortAvailable;
  // The lock belongs to the open file, not to the process, so a port that this same program has
  // open is also reported as in use. The line settings are not touched by the check.
  if (!::isatty(fd)) {
    result = kPortNotAvailable;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    result = errno == EWOULDBLOCK ? kPortInUse : kPortUnknownError;
  }
  ::close(fd);
  return result;
}

long CSerial::Open(int port, bool overlapped) { return OpenLine(port, overlapped); }

long CSerial::OpenLine(int port, bool overlapped) {
  if (IsOpen()) return SetError(se::kAlreadyInitialized);
  const std::string path = platform::SerialPortPath(port);
  if (path.empty()) return SetError(se::kFileNotFound);

  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    return SetError(OpenError(e), e);
  }
  long error = se::kSuccess;
  int systemError = 0;
  struct stat identity {};
  // The order matters: the lock is taken before MakeRaw and Flush, so a line that another opener
  // has locked keeps its settings and its queued bytes.
  if (!::isatty(fd)) {
    error = se::kFileNotFound;
    systemError = ENOTTY;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    systemError = errno;
    error = systemError == EWOULDBLOCK ? se::kAccessDenied : OpenError(systemError);
  } else if (int rc = platform::serial_line::MakeRaw(fd)) {
    error = IoError(rc);
    systemError = rc;
  } else {
    platform::serial_line::Flush(fd, true, true);  // an opened port starts with empty queues
    (void)::fstat(fd, &identity);
  }
  const int wake = error ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!error && wake < 0) {
    systemError = errno;
    error = se::kGenFailure;
  }
  if (error) {
    ::close(fd);
    return SetError(error, systemError);
  }

  {
    // IsOpen was tested without keeping the lock, so the test is repeated before the handles are
    // published; the loser closes only its own.
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (fd_ >= 0) {  // another thread opened this object meanwhile
      ::close(fd);
      ::close(wake);
      return SetError(se::kAlreadyInitialized);
    }
    fd_ = fd;
    wakeFd_ = wake;
    closing_.store(false);
    path_ = path;
    // Kept for IsPathCurrent, which compares them with whatever the path leads to later.
    pathDevice_ = static_cast<unsigned long long>(identity.st_rdev);
    pathInode_ = static_cast<unsigned long long>(identity.st_ino);
  }
  // The object can be reopened, so flags, events and the event character left from an earlier
  // opening are reset.
  overlapped_.store(overlapped);
  portNumber_.store(port);
  hungUp_.store(false);
  eventWord_.store(0);
  eventChar_.store(0);
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
    feeding_ = false;
    pendingErrors_ = 0;
    platform::serial_line::ErrorCounts counts;
    // The totals at opening become the baseline, so line errors from before are not reported as
    // new.
    haveCounts_ = platform::serial_line::GetErrorCounts(fd, &counts) == 0;
    if (haveCounts_) {
      const std::uint32_t values[5] = {counts.frame, counts.overrun, counts.parity, counts.brk, counts.bufferOverrun};
      std::copy(std::begin(values), std::end(values), counts_);
    }
  }

  // These setters take an IoRef themselves, so they can run only now that fd_ is set.
  long rc = SetupComm(kDefaultQueueSize, kDefaultQueueSize);
  if (rc == se::kSuccess) rc = SetMask(kEventRecv | kEventBreak | kEventError);
  if (rc == se::kSuccess) rc = SetupReadTimeouts(kReadTimeoutNonblocking);
  if (rc != se::kSuccess) {
    Close();
    // Close records success as the last result, so the failure has to be stored again after it.
    return SetError(rc);
  }
  return SetError(se::kSuccess);
}

long CSerial::Open(int port, unsigned long baud, unsigned long inQueue, unsigned long outQueue) {
  long rc = CSerial::Open(port, false);
  if (rc != se::kSuccess) return rc;
  // A size of 0 means the default. When both are 0 the call is skipped, since OpenLine has already
  // set the defaults.
  if (inQueue != 0 || outQueue != 0) {
    rc = SetupComm(inQueue != 0 ? inQueue : kDefaultQueueSize, outQueue != 0 ? outQueue : kDefaultQueueSize);
  }
  if (rc == se::kSuccess) rc = Setup(baud, 8, kParityNone, kStopOne);
  if (rc != se::kSuccess) {
    Close();
    return SetError(rc);
  }
  return rc;
}

long CSerial::Close() {
  int fd = -1;
  int wake = -1;
  {
    std::unique_lock<std::mutex> lock(stateMutex_);
    // Closing a closed port counts as success, so the destructor and the failure paths can call
    // this without a check.
    if (fd_ < 0) return SetError(se::kSuccess);
    if (closing_.load()) {  // another thread is closing: wait until it is done
      idle_.wait_for(lock, kCloseWait, [this] { return fd_ < 0; });
      return SetError(se::kSuccess);
    }
    // From here on a new IoRef fails, so inFlight_ can only fall.
    closing_.store(true);
    const eventfd_t one = 1;
    (void)::eventfd_write(wakeFd_, one);  // stays readable: every poll on it returns from now on
  }
  {
    // The empty lock matters: a reader that has tested closing_ but not yet gone to sleep holds
    // this mutex, so the notification below cannot fall into that gap and be lost.
    std::lock_guard<std::mutex> lock(queueMutex_);  // a reader waiting on the queue sees closing_
  }
  queued_.notify_all();
  {
    std::unique_lock<std::mutex> lock(stateMutex_);
    // A thread must not call Close while it holds an IoRef itself: the count could not reach 0 and
    // the whole kCloseWait would pass.
    if (idle_.wait_for(lock, kCloseWait, [this] { return inFlight_ == 0; })) {
      fd = fd_;
      wake = wakeFd_;
    }  // else an operation still uses the handles: leave them open rather than let the numbers be reused
    fd_ = -1;
    wakeFd_ = -1;
    closing_.store(false);
    path_.clear();
    idle_.notify_all();
  }
  if (fd >= 0) ::close(fd);  // also releases the flock
  if (wake >= 0) ::close(wake);
  {
    // Cleared again after the operations have ended, so no bytes of this connection reach the next
    // one.
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
    pendingErrors_ = 0;
  }
  portNumber_.store(0);
  return SetError(se::kSuccess);
}

long CSerial::Setup(unsigned long baud, int dataBits, int parity, int stopBits) {
  IoRef io(*this);
  if (!io) return SetError(se::kInvalidHandle);
  const int rc = platform::serial_line::SetFormat(io.fd(), baud, dataBits, parity, stopBits);
  return SetError(rc ? IoError(rc) : se::kSuccess, rc);
}

long CSerial::SetEventChar(unsigned char eventChar, bool adjustMask) {
  IoRef io(*this);
  if (!io) return SetError(se::kInvalidHandle);
  eventChar_.store(eventChar);
  // Adds the one bit and keeps the rest of the mask, whereas SetMask replaces the whole mask.
  if (adjustMask) eventMask_.fetch_or(kEventRcvEv);
  return SetError(se::kSuccess);
}

long CSerial::SetMask(unsigned long mask) {
  IoRef io(*this);
  if (!io) return SetError(se::kInvalidHandle);
  eventMask_.store(mask);
  return SetError(se::kSuccess);
}

long CSerial::SetupComm(unsigned long inQueue, unsigned long outQueue) {
  IoRef io(*this);
  if (!io) return SetError(se::kInvalidHandle);
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Asking for 4096 gives 65536; asking for 100000 gives 100000. The limit is applied when
    // PumpInput adds bytes, so lowering it drops nothing already queued.
    queueCapacity_ = std::max<std::size_t>(inQueue, kMinInputQueue);
  }
  return SetError(se::kSuccess);
}

long CSerial::WaitEvent(unsigned long timeout) {
  IoRef io(*this);
  if (!io) return SetError(se::kInvalidHandle);
  const Deadline deadline(timeout);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      // While a listener feeds the queue it is the one that takes the input, so waiting here is
      // refused.
      if (feeding_) return SetError(se::kInvalidParameter);
      int waiting = 0;
      // Data is tested before the hang-up, closing and timeout checks, so bytes that arrived
      // before the line dropped are still announced, and a timeout of 0 works as a plain query.
      // The lock keeps PumpInput from moving bytes between the two tests.
      if ((eventMask_.load() & kEventRecv) &&
          (!queue_.empty() || (platform::serial_line::InputCount(io.fd(), &waiting) == 0 && waiting > 0))) {
        eventWord_.fetch_or(kEventRecv);
        return SetError(se::kSuccess);
      }
    }
    if (hungUp_.load()) return SetError(se::kDeviceNotConnected);
    if (closing_.load()) return SetError(se::kOperationAborted);
    if (deadline.Expired()) return SetError(se::kTimeout);
    pollfd fds[2] = {{io.fd(), POLLIN, 0}, {io.wake(), POLLIN, 0}};
    const int n = ::poll(fds, 2, deadline.PollMs(-1));
    // A signal only leads to another round, with the poll time computed afresh from the deadline.
    if (n < 0 && errno != EINTR) {
      const int e = errno;
      return SetError(IoError(e), e);
    }
    if (fds[1].revents) return SetError(se::kOperationAborted);
    if (fds[0].revents) {
      int waiting = 0;
      // The flag set here ends the wait at the hang-up test of the next round.
      if (platform::serial_line::InputCount(io.fd(), &waiting) != 0 || waiting == 0) {
        SetHungUp();  // woken without data: the line hung up
      }
    }
  }
}

long CSerial::SetupHandshaking(int kind) {
  IoRef io(*this);
  if (!io) return SetError(se::kInvalidHandle);
  if (kind < kHandshakeOff || kind > kHandshakeSoftware) return SetError(se::kInvalidParameter);
  const int rc = platform::serial_line::SetHandshake(io.fd(), kind);
  return SetError(rc ? IoError(rc) : se::kSuccess, rc);
}

long CSerial::SetupReadTimeouts(int kind) {
  IoRef io(*this);
  if (!io) return SetError(se::kInvalidHandle);
  if (kind != kReadTimeoutNonblocking && kind != kReadTimeoutBlocking) return SetError(se::kInvalidParameter);
  // ReadQueue looks at the mode once at its start, so a change applies to later reads, not to one
  // already waiting.
  readMode_.store(kind);
  return SetError(se::kSuccess);
}

// The field numbers are those passed by the five getters below. The settings are read from the
// driver each time, so the result is what the line really uses; -1 means failure, with the reason
// in the last error.
long CSerial::GetLineValue(int field) {
  IoRef io(*this);
  if (!io) {
    SetError(se::kInvalidHandle);
    return -1;
  }
  platform::serial_line::Format format;
  if (const int rc = platform::serial_line::GetFormat(io.fd(), &format)) {
    SetError(IoError(rc), rc);
    return -1;
  }
  SetError(se::kSuccess);
  switch (field) {
    case 0: return static_cast<long>(format.baud);
    case 1: return format.dataBits;
    case 2: return format.parity;
    case 3: return format.stopBits;
    default: return format.handshake;
  }
}

long CSerial::GetBaudrate() { return GetLineValue(0); }
long CSerial::GetDataBits() { return GetLineValue(1); }
long CSerial::GetParity() { return GetLineValue(2); }
long CSerial::GetStopBits() { return GetLineValue(3); }
long CSerial::GetHandshaking() { return GetLineValue(4); }

unsigned long CSerial::GetEventMask() {
  // No handle is used, so no IoRef is needed. A mask of 0 is also a valid answer; the last error
  // tells the two apart.
  if (!IsOpen()) {
    SetError(se::kInvalidHandle);
    return 0;
  }
  SetError(se::kSuccess);
  return eventMask_.load();
}

unsigned char CSerial::GetEventChar() {
  if (!IsOpen()) {
    SetError(se::kInvalidHandle);
    return 0;
  }
  SetError(se::kSuccess);
  return eventChar_.load();
}

long CSerial::Write(const char* text, unsigned long* written, unsigned long timeout) {
  // Null text becomes size 0, which on an open port succeeds without writing.
  return Write(text, text ? std::strlen(text) : 0, written, timeout);
}

long CSerial::Write(const void* data, std::size_t size, unsigned long* written, unsigned long timeout) {
  if (written) *written = 0;
  IoRef io(*this);
  if (!io) return SetError(se::kInvalidHandle);
  // Size is tested before the pointer, so a null pointer with size 0 is accepted.
  if (size == 0) return SetError(se::kSuccess);
  if (data == nullptr) return SetError(se::kInvalidParameter);

  // Held for the whole transfer, so the bytes of two callers do not mix. The deadline is made
  // after it, so time spent waiting for another writer does not count against the timeout.
  std::lock_guard<std::mutex> writer(writeMutex_);
  const Deadline deadline(timeout);
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  long rc = se::kSuccess;
  int systemError = 0;
  for (;;) {
    if (closing_.load()) {
      rc = se::kOperationAborted;
      break;
    }
    const ssize_t n = ::write(io.fd(), bytes + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      if (done == size) break;
      // Time is checked only when the line takes no more bytes. With a timeout of 0, 10000 bytes
      // of which the system accepts 4096 end in kTimeout with 4096 written.
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      systemError = errno;
      if (IsHangup(systemError)) SetHungUp();
      rc = IoError(systemError);
      break;
    }
    if (deadline.Expired()) {
      platform::serial_line::Flush(io.fd(), false, true);  // cancel: what is still queued never goes out
      rc = se::kTimeout;
      break;
    }
    // Both handles only end the sleep; the next round finds out whether there is room or closing_
    // has been set.
    pollfd fds[2] = {{io.fd(), POLLOUT, 0}, {io.wake(), POLLIN, 0}};
    if (::poll(fds, 2, deadline.PollMs(-1)) < 0 && errno != EINTR) {
      systemError = errno;
      rc = IoError(systemError);
      break;
    }
  }
  // Counts what the system accepted, which after a timeout includes bytes the flush has since
  // discarded.
  if (written) *written = static_cast<unsigned long>(done);
  return SetError(rc, systemError);
}

// The caller must hold queueMutex_. Takes the oldest bytes, at most `size`, and may take none.
std::size_t CSerial::TakeQueued(unsigned char* out, std::size_t size) {
  const std::size_t n = std::min(size, queue_.size());
  std::copy_n(queue_.begin(), n, out);
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

long CSerial::Read(void* buffer, std::size_t size, unsigned long* read, unsigned long timeout) {
  return ReadQueue(buffer, size, read, timeout, false);
}

long CSerial::ReadSome(void* buffer, std::size_t size, unsigned long* read, unsigned long timeout) {
  return ReadQueue(buffer, size, read, timeout, true);
}

// With 4 bytes queued, 3 in the system and 10 asked, a non-blocking Read returns 7 with success,
// ReadSome also returns 7 at once, and a blocking Read waits for the other 3, giving 7 with
// kTimeout if they do not come. The count is therefore worth reading on failure too.
long CSerial::ReadQueue(void* buffer, std::size_t size, unsigned long* read, unsigned long timeout, bool some) {
  if (read) *read = 0;
  IoRef io(*this);
  if (!io) return SetError(se::kInvalidHandle);
  if (size == 0) return SetError(se::kSuccess);
  if (buffer == nullptr) return SetError(se::kInvalidParameter);

  auto* out = static_cast<unsigned char*>(buffer);
  const Deadline deadline(timeout);
  // ReadSome waits for its first byte whatever the read mode is.
  const bool blocking = some || readMode_.load() == kReadTimeoutBlocking;
  std::size_t got = 0;
  long rc = se::kSuccess;
  int systemError = 0;
  std::unique_lock<std::mutex> lock(queueMutex_);
  for (;;) {
    got += TakeQueued(out + got, size - got);
    // Under the queue lock the listener cannot move bytes meanwhile, so the system's bytes are the
    // younger ones.
    if (got < size && !hungUp_.load()) {
      const ssize_t n = ::read(io.fd(), out + got, size - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        if (some) break;  // what the system held is taken
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (n != 0) systemError = errno;
        if (n != 0 && !IsHangup(systemError)) {
          rc = IoError(systemError);
          break;
        }
        // Stored directly because queueMutex_ is already held; SetHungUp would lock it a second
        // time.
        hungUp_.store(true);  // end of file on a tty: the line hung up
      }
    }
    if (got == size || (some && got > 0)) break;
    // A non-blocking read that got bytes before the hang-up reports success, and the next call
    // reports the lost line. A blocking read fails now, since the rest cannot come.
    if (hungUp_.load() && queue_.empty()) {
      rc = (got > 0 && !blocking) ? se::kSuccess : se::kDeviceNotConnected;
      break;
    }
    if (!blocking) break;
    if (closing_.load()) {
      rc = se::kOperationAborted;
      break;
    }
    if (deadline.Expired()) {
      rc = se::kTimeout;
      break;
    }
    // A fed queue is filled by the listener, so the reader sleeps on the condition variable;
    // polling the handle would compete with it. The end of feeding also wakes the reader, which
    // then goes over to polling.
    if (feeding_) {
      const auto ready = [this] { return !queue_.empty() || closing_.load() || !feeding_ || hungUp_.load(); };
      if (deadline.Infinite()) {
        queued_.wait(lock, ready);
      } else {
        queued_.wait_until(lock, deadline.At(), ready);
      }
    } else {
      // The lock is released so that a listener, Purge or Close can work meanwhile. The capped
      // wait is needed because a listener that starts now may move the bytes into queue_, which
      // poll on the handle would not show.
      lock.unlock();
      pollfd fds[2] = {{io.fd(), POLLIN, 0}, {io.wake(), POLLIN, 0}};
      ::poll(fds, 2, deadline.PollMs(kReadPollCapMs));
      lock.lock();
    }
  }
  if (read) *read = static_cast<unsigned long>(got);
  return SetError(rc, rc == se::kSuccess ? 0 : systemError);
}

long CSerial::Purge() {
  IoRef io(*this);
  if (!io) return SetError(se::kInvalidHandle);
  // Both stages are emptied under one lock, so PumpInput cannot carry old bytes from the system's
  // queue into the one just cleared.
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.clear();
  const int rc = platform::serial_line::Flush(io.fd(), true, true);
  return SetError(rc ? IoError(rc) : se::kSuccess, rc);
}

long CSerial::PurgeRead() {
  IoRef io(*this);
  if (!io) return SetError(se::kInvalidHandle);
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.clear();
  // Output still waiting to be sent is kept.
  const int rc = platform::serial_line::Flush(io.fd(), true, false);
  return SetError(rc ? IoError(rc) : se::kSuccess, rc);
}

long CSerial::GetInputCount(unsigned long* count) {
  if (count) *count = 0;
  IoRef io(*this);
  if (!io) return SetError(se::kInvalidHandle);
  // The lock keeps a byte on its way between the stages from being missed or counted twice: 100
  // queued and 20 in the system give 120.
  std::lock_guard<std::mutex> lock(queueMutex_);
  int waiting = 0;
  const int rc = platform::serial_line::InputCount(io.fd(), &waiting);
  if (rc != 0) return SetError(IoError(rc), rc);
  if (count) *count = static_cast<unsigned long>(queue_.size() + static_cast<std::size_t>(waiting));
  return SetError(se::kSuccess);
}

// Reads and clears in one step, so an event added at the same moment is either returned now or
// kept for the next call.
unsigned long CSerial::GetEventType() { return eventWord_.exchange(0); }

// Returns its argument so that methods can end with it. Success clears the system error; a failure
// without an errno gets the nearest one.
long CSerial::SetError(long error, int systemError) {
  lastError_.store(error);
  lastSystemError_.store(error == se::kSuccess ? 0 : (systemError != 0 ? systemError : SystemErrorFor(error)));
  return error;
}

std::string CSerial::SystemErrorText(int error) {
  if (error == 0) return std::string();
  char buffer[256] = {};
  // The GNU strerror_r returns the text, which may or may not be in the buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string(buffer);
}

bool CSerial::CheckHungUp() {
  // The flag stays set until the next OpenLine, so a hang-up is still reported after Close.
  if (hungUp_.load()) return true;
  IoRef io(*this);
  if (!io) return false;
  pollfd fds[1] = {{io.fd(), 0, 0}};  // no events asked: only a hang-up or an error is reported
  if (::poll(fds, 1, 0) > 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) SetHungUp();
  return hungUp_.load();
}

std::string CSerial::GetHangUpText() const {
  const int error = GetLastSystemError();
  // A later call may have replaced the last error with something unrelated; EIO then supplies the
  // text.
  return SystemErrorText(IsHangup(error) ? error : EIO);
}

std::string CSerial::GetPath() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return fd_ >= 0 ? path_ : std::string();
}

bool CSerial::IsPathCurrent() const {
  std::string path;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (fd_ < 0) return false;
    path = path_;
    device = pathDevice_;
    inode = pathInode_;
  }
  // A device unplugged and plugged in again can come back under the same path as a new node, so
  // the numbers are compared and not just the name. stat follows links, so a by-id name is judged
  // by the device it leads to.
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return false;
  return static_cast<unsigned long long>(now.st_rdev) == device && static_cast<unsigned long long>(now.st_ino) == inode;
}

int CSerial::GetCommHandle() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // This handle is not counted in inFlight_, so Close does not wait for whoever uses it; -1 when
  // closed.
  return fd_;
}

bool CSerial::GetHandles(int* fd, int* wakeFd) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // On false the two outputs are left as they were.
  if (fd_ < 0 || closing_.load()) return false;
  *fd = fd_;
  *wakeFd = wakeFd_;
  return true;
}

CSerial::PumpResult CSerial::PumpInput(int fd) {
  PumpResult result;
  unsigned char chunk[4096];
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    const unsigned char eventChar = eventChar_.load();
    // At most 16 reads of 4096 bytes, 65536 in all, so a fast line cannot hold the queue lock
    // without end.
    for (int round = 0; round < 16; ++round) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        const auto got = static_cast<std::size_t>(n);
        result.bytes += got;
        // With a capacity of 65536 and 65000 bytes queued, a read of 1000 keeps the first 536 and
        // drops the newest 464. Reading goes on when the queue is full, and the loss is noted for
        // TakeLineErrors.
        const std::size_t room = queueCapacity_ > queue_.size() ? queueCapacity_ - queue_.size() : 0;
        const std::size_t keep = std::min(got, room);
        queue_.insert(queue_.end(), chunk, chunk + keep);
        if (keep < got) {
          result.overflow = true;
          pendingErrors_ |= kLineErrorRxOver;
        }
        // Searches all the bytes read, including those dropped for lack of room.
        if (std::memchr(chunk, eventChar, got) != nullptr) result.eventChar = true;
        if (got < sizeof chunk) break;  // the system's queue is drained
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      result.hangup = true;  // end of file or a failing line
      break;
    }
    if (result.hangup) hungUp_.store(true);
  }
  if (result.bytes > 0 || result.hangup) queued_.notify_all();
  return result;
}

// Collects the errors since the last call: the overflow noted by PumpInput and each driver counter
// that has changed. An overrun total going from 3 to 5 sets one flag, not a count. Bits are added
// to *events, so the caller must initialize it.
unsigned long CSerial::TakeLineErrors(int fd, unsigned long* events) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  unsigned long errors = pendingErrors_;
  pendingErrors_ = 0;
  platform::serial_line::ErrorCounts counts;
  if (platform::serial_line::GetErrorCounts(fd, &counts) == 0) {
    const std::uint32_t values[5] = {counts.frame, counts.overrun, counts.parity, counts.brk, counts.bufferOverrun};
    static const unsigned long kFlags[5] = {kLineErrorFrame, kLineErrorOverrun, kLineErrorRxParity, kLineErrorBreak,
                                            kLineErrorRxOver};
    for (int i = 0; i < 5; ++i) {
      // Testing for a difference, not an increase, still works when a counter wraps. Without a
      // baseline the first reading only sets one.
      if (haveCounts_ && values[i] != counts_[i]) errors |= kFlags[i];
      counts_[i] = values[i];
    }
    haveCounts_ = true;
  }
  if (errors & kLineErrorBreak) *events |= kEventBreak;
  if (errors & ~static_cast<unsigned long>(kLineErrorBreak)) *events |= kEventError;
  return errors;
}

void CSerial::SetFeeding(bool feeding) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    feeding_ = feeding;
  }
  // Readers asleep under the old setting wake and choose again between the condition variable and
  // poll.
  queued_.notify_all();
}

// Must be called without queueMutex_, which is not recursive. Setting the flag under that lock
// keeps a reader about to sleep from missing the notification.
void CSerial::SetHungUp() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    hungUp_.store(true);
  }
  queued_.notify_all();
}
