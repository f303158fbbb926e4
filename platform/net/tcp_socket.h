#pragma once
// TcpSocket: a TCP client connection (IPv4) whose waits have time-outs and can be cancelled from
// another thread. The socket is non-blocking; every wait is a poll() on the socket and on the
// object's wake descriptor, so Interrupt (shutdown plus wake) ends a wait at once: closing a socket
// does not wake a thread blocked on it in Linux. Sends never raise SIGPIPE.
//
// Results are 0 or an errno value: ETIMEDOUT when the time-out passed, ECANCELED after Interrupt,
// otherwise the system's error. Time-outs are in milliseconds; kInfinite waits without limit, 0
// makes one attempt without waiting.
//
// One thread owns the object (Open, Connect, Close); others may Send, Receive and wait on it
// meanwhile, and any thread may Interrupt it. Close only once no other thread uses the socket.

#include "platform/net/wake_fd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform {

class TcpSocket {
 public:
  static constexpr int kInfinite = -1;

  TcpSocket();
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Closes the previous socket and creates a new one (IPv4 stream, non-blocking).
  int Open();
  // Connects to `host` (a name or dotted text; a name that resolves to nothing is taken as dotted
  // text) at `port`, opening a socket first when none is open. A refused connection fails at once
  // (ECONNREFUSED); EINVAL when the host gives no IPv4 address. Any failure closes the socket.
  int Connect(const std::string& host, std::uint16_t port, int timeoutMs);

  // Sends all `size` bytes: `sent` (may be null) tells how many went out, also on failure. With
  // time-out 0 it sends what fits at once and reports ETIMEDOUT for the rest.
  int Send(const void* data, std::size_t size, std::size_t* sent, int timeoutMs);
  // Waits for bytes and receives what one read gives, up to `size` (> 0). 0 with *received == 0:
  // the peer closed the connection.
  int Receive(void* buffer, std::size_t size, std::size_t* received, int timeoutMs);
  // Waits until a Receive would not wait (bytes, the peer's close or an error are pending).
  int WaitReadable(int timeoutMs);

  // Any thread: shuts the connection down and wakes every wait, present and later, which then
  // ends with ECANCELED until ClearInterrupt.
  void Interrupt();
  bool Interrupted() const { return interrupted_.load(); }
  // Lets waits run again (the owner, when no other thread waits on the socket).
  void ClearInterrupt();

  // Closes the socket (not the interrupt state).
  void Close();
  bool IsOpen() const { return fd_.load() >= 0; }
  int Handle() const { return fd_.load(); }
  // Whether the connection is over without waiting: the peer closed or reset it, or it is not open.
  // Bytes may still wait to be received.
  bool PeerClosed() const;
  // Dotted address of the connected peer; empty when not connected.
  std::string PeerAddress() const;

 private:
  friend class TcpListener;
  // Takes over an accepted connection (non-blocking already).
  void Adopt(int fd);

  mutable std::mutex mutex_;  // orders changes of the descriptor against Interrupt
  std::atomic<int> fd_{-1};
  std::atomic<bool> interrupted_{false};
  WakeFd wake_;
};

}  // namespace platform
