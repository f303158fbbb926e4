#pragma once
// TcpListener: a listening TCP socket (IPv4) whose Accept has a time-out and can be cancelled from
// another thread (Interrupt: shutdown plus a wake descriptor). Accepted connections are TcpSocket
// objects. Results are 0 or an errno value, as in tcp_socket.h.

#include "platform/net/tcp_socket.h"
#include "platform/net/wake_fd.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform {

class TcpListener {
 public:
  // The step of Listen that failed.
  enum class Step { kNone, kCreate, kBind, kListen };

  TcpListener();
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Listens on `address` (dotted text; empty: every address) and `port` (0: a free port, see
  // Port()), with address reuse. On failure the socket is closed and `failed` (may be null) tells
  // which step failed.
  int Listen(const std::string& address, std::uint16_t port, int backlog, Step* failed = nullptr);
  // The port listened on; 0 when not listening.
  std::uint16_t Port() const { return port_.load(); }

  // Waits up to `timeoutMs` (TcpSocket::kInfinite: without limit) for a connection and hands it to
  // `client` (closing what it held).
  int Accept(TcpSocket* client, int timeoutMs);

  // Any thread: wakes every Accept, present and later, which then ends with ECANCELED.
  void Interrupt();
  bool Interrupted() const { return interrupted_.load(); }
  void ClearInterrupt();

  void Close();
  bool IsListening() const { return fd_.load() >= 0; }

 private:
  mutable std::mutex mutex_;
  std::atomic<int> fd_{-1};
  std::atomic<std::uint16_t> port_{0};
  std::atomic<bool> interrupted_{false};
  WakeFd wake_;
};

}  // namespace platform
