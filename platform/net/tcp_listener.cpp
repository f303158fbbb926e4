/*
 * Owns one listening IPv4 socket and hands accepted connections to a TcpSocket. Listen prepares a
 * descriptor locally and stores it with its port only once it listens; Accept then alternates
 * between trying accept4 and waiting for the socket or the wake descriptor. Interrupt sets a flag
 * that stays until ClearInterrupt, so after a new Listen Accept still ends with ECANCELED. The
 * mutex keeps Close from closing the descriptor while Interrupt shuts it down.
 */
#include "platform/net/tcp_listener.h"

#include "platform/net/net_wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

using net_detail::Deadline;
using net_detail::WaitReady;

TcpListener::TcpListener() = default;

TcpListener::~TcpListener() { Close(); }

int TcpListener::Listen(const std::string& address, std::uint16_t port, int backlog, Step* failed) {
  Close();
  Step step = Step::kCreate;
  int rc = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (failed) *failed = step;
    return errno;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  step = Step::kBind;
  if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    rc = EINVAL;
  } else if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    rc = errno;
  } else {
    step = Step::kListen;
    if (::listen(fd, backlog) != 0) rc = errno;
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  // Asks for the port actually bound: with port 0 the system picks one, say 40123, and port_ then
  // holds 40123 rather than 0.
  if (rc == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) rc = errno;
  if (rc != 0) {
    ::close(fd);
    if (failed) *failed = step;
    return rc;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  fd_.store(fd);
  port_.store(ntohs(bound.sin_port));
  if (failed) *failed = Step::kNone;
  return 0;
}

int TcpListener::Accept(TcpSocket* client, int timeoutMs) {
  const int fd = fd_.load();
  if (fd < 0) return EBADF;
  if (client == nullptr) return EINVAL;
  const Deadline deadline(timeoutMs);
  for (;;) {
    if (interrupted_.load()) return ECANCELED;
    const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted >= 0) {
      client->Adopt(accepted);
      return 0;
    }
    const int e = errno;
    // A connection that was reset before it was taken, or a signal: try again.
    if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
    // Interrupt shuts the listening socket down, which makes accept4 fail with an error of its
    // own; the flag turns that into ECANCELED.
    if (e != EAGAIN && e != EWOULDBLOCK) return interrupted_.load() ? ECANCELED : e;
    if (deadline.Expired()) return ETIMEDOUT;
    // A ready socket is no promise: another thread may take the connection first, so the loop
    // tries accept4 again under the same deadline.
    const int rc = WaitReady(fd, POLLIN, wake_.Fd(), interrupted_, deadline);
    if (rc != 0) return rc;
  }
}

void TcpListener::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_.store(true);
  const int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  wake_.Signal();
}

void TcpListener::ClearInterrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_.store(false);
  wake_.Reset();
}

void TcpListener::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int fd = fd_.exchange(-1);
  port_.store(0);
  if (fd >= 0) ::close(fd);
}

}  // namespace platform
