/*
 * Runs one IPv4 TCP connection with time-limited calls over a non-blocking descriptor. Connect, or
 * Adopt for an accepted descriptor, supplies fd_; Send and Receive try the system call first and
 * wait in WaitReady when it would block, so a time-out of 0 still moves what is ready. Interrupt
 * ends those waits with ECANCELED until ClearInterrupt. The transfers read fd_ without the mutex,
 * which guards the changes to fd_ and to the interrupt state.
 */
#include "platform/net/tcp_socket.h"

#include "platform/net/net_address.h"
#include "platform/net/net_wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

using net_detail::Deadline;
using net_detail::WaitReady;

TcpSocket::TcpSocket() = default;

TcpSocket::~TcpSocket() { Close(); }

int TcpSocket::Open() {
  Close();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  std::lock_guard<std::mutex> lock(mutex_);
  fd_.store(fd);
  return 0;
}

void TcpSocket::Adopt(int fd) {
  // Close locks mutex_ itself and the mutex is not recursive, so it has to finish before the lock
  // below is taken.
  Close();
  std::lock_guard<std::mutex> lock(mutex_);
  fd_.store(fd);
}

void TcpSocket::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void TcpSocket::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The flag is set before the shutdown and the signal, so a thread woken by either already finds
  // it and reports ECANCELED instead of a closed connection.
  interrupted_.store(true);
  const int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  wake_.Signal();
}

void TcpSocket::ClearInterrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_.store(false);
  wake_.Reset();
}

int TcpSocket::Connect(const std::string& host, std::uint16_t port, int timeoutMs) {
  if (interrupted_.load()) return ECANCELED;
  sockaddr_in address{};
  if (!MakeIPv4Address(host, port, &address)) {
    Close();
    return EINVAL;
  }
  // A descriptor from an earlier Open is used as it is; a failure below closes it, so the next
  // Connect starts with a new one.
  if (fd_.load() < 0) {
    const int rc = Open();
    if (rc != 0) return rc;
  }
  const int fd = fd_.load();
  const Deadline deadline(timeoutMs);
  int rc = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    rc = errno;
    if (rc == EINPROGRESS || rc == EINTR) {
      // Not complete at once: wait for the socket to become writable, then take the outcome from
      // SO_ERROR (a refused connection is writable at once, too).
      rc = WaitReady(fd, POLLOUT, wake_.Fd(), interrupted_, deadline);
      if (rc == 0) {
        int error = 0;
        socklen_t length = sizeof error;
        rc = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ? errno : error;
      }
    }
  }
  if (rc == 0 && interrupted_.load()) rc = ECANCELED;
  if (rc != 0) Close();
  return rc;
}

int TcpSocket::Send(const void* data, std::size_t size, std::size_t* sent, int timeoutMs) {
  if (sent) *sent = 0;
  const int fd = fd_.load();
  if (fd < 0) return EBADF;
  if (size > 0 && data == nullptr) return EINVAL;
  const Deadline deadline(timeoutMs);
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  int rc = 0;
  while (done < size) {
    if (interrupted_.load()) {
      rc = ECANCELED;
      break;
    }
    // MSG_NOSIGNAL turns a write to a broken connection into EPIPE; without it SIGPIPE would end
    // the process by default.
    const ssize_t n = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      rc = errno;
      break;
    }
    if (deadline.Expired()) {
      rc = ETIMEDOUT;
      break;
    }
    rc = WaitReady(fd, POLLOUT, wake_.Fd(), interrupted_, deadline);
    if (rc != 0) break;
  }
  // Also set after a failure: if 3000 of 8000 bytes went out before the time-out, the caller gets
  // ETIMEDOUT and 3000.
  if (sent) *sent = done;
  return rc;
}

int TcpSocket::Receive(void* buffer, std::size_t size, std::size_t* received, int timeoutMs) {
  if (received) *received = 0;
  const int fd = fd_.load();
  if (fd < 0) return EBADF;
  // A size of 0 is refused because recv could return 0 for it, which would read as the peer's
  // close: a result of 0 with *received at 0.
  if (size == 0 || buffer == nullptr) return EINVAL;
  const Deadline deadline(timeoutMs);
  for (;;) {
    if (interrupted_.load()) return ECANCELED;
    const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n > 0) {
      if (received) *received = static_cast<std::size_t>(n);
      return 0;
    }
    if (n == 0) return interrupted_.load() ? ECANCELED : 0;  // our own shutdown is no close of the peer
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (deadline.Expired()) return ETIMEDOUT;
    const int rc = WaitReady(fd, POLLIN, wake_.Fd(), interrupted_, deadline);
    if (rc != 0) return rc;
  }
}

int TcpSocket::WaitReadable(int timeoutMs) {
  const int fd = fd_.load();
  if (fd < 0) return EBADF;
  return WaitReady(fd, POLLIN, wake_.Fd(), interrupted_, Deadline(timeoutMs));
}

bool TcpSocket::PeerClosed() const {
  const int fd = fd_.load();
  if (fd < 0) return true;
  pollfd probe{fd, POLLRDHUP, 0};
  if (::poll(&probe, 1, 0) < 0) return false;
  // POLLRDHUP reports the peer's end even while received data is still unread, so Receive may yet
  // return bytes after this gives true.
  return (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string TcpSocket::PeerAddress() const {
  const int fd = fd_.load();
  if (fd < 0) return {};
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
    return {};
  }
  return IPv4Text(address);
}

}  // namespace platform
