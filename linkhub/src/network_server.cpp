/*
 * Runs one TCP connection for the listeners that share a host and port. A receive thread gathers
 * incoming bytes in receiveBuffer_ and posts a notice to the target set by SetNotifyThread;
 * TakeData then empties the buffer. sendLock_ keeps sending apart from reconnecting, while
 * receiveLock_ guards only the buffer. When the connection ends, the thread sets receiveEnded_ and
 * exits, and Reconnect joins it before opening a new socket.
 */
#include "linkhub/src/network_server.h"

#include "linkhub/src/user_message.h"

#include <cerrno>
#include <system_error>

namespace {

constexpr std::size_t kReceiveChunk = 1024;
// With chunks of 1024 bytes, at most 64 KiB is gathered before the bytes are handed over.
constexpr std::size_t kChunksPerWake = 64;

}  // namespace

std::string CNetworkServer::KeyOf(CListener* listener) {
  return listener->GetHostAddress() + "," + std::to_string(listener->GetNetPort());
}

CNetworkServer::CNetworkServer() = default;

CNetworkServer::~CNetworkServer() {
  // The worker goes first because it uses this class's overrides, which must not run once
  // destruction has moved on to the base. The receive thread is joined before the socket it reads
  // is closed.
  StopWorker();
  StopReceiver();
  socket_.Close();
}

bool CNetworkServer::Connect(const std::string& host, unsigned short port) {
  if (socket_.Open() != 0) {
    linkhub::ShowMessage("创建Socket失败!");
    return false;
  }
  if (socket_.Connect(host, port, kConnectTimeoutMs) != 0) {
    linkhub::ShowMessage("连接服务端失败!");
    socket_.Close();
    return false;
  }
  return true;
}

bool CNetworkServer::StartReceiver() {
  // Both flags may still be set from an earlier receive thread, so they are reset before the new
  // one starts.
  receiveStop_.store(false);
  receiveEnded_.store(false);
  try {
    receiveThread_ = std::thread(&CNetworkServer::ReceiveThreadProc, this);
  } catch (const std::system_error&) {
    socket_.Close();
    return false;
  }
  return true;
}

void CNetworkServer::StopReceiver() {
  // A thread that ended by itself is still joinable and must be joined, since assigning a new
  // thread over a joinable one terminates the program.
  if (!receiveThread_.joinable()) return;
  receiveStop_.store(true);
  // The flag alone is not enough: the thread may be waiting for data without a time limit. The
  // interrupt is cleared only after the join, so that the thread cannot miss it.
  socket_.Interrupt();
  receiveThread_.join();
  socket_.ClearInterrupt();
}

bool CNetworkServer::OpenServer(CListener* listener) {
  const std::string host = listener->GetHostAddress();
  const unsigned short port = listener->GetNetPort();
  if (!Connect(host, port)) return false;
  // Kept only once connected; Reconnect and IsSameSettings rely on them.
  host_ = host;
  port_ = port;
  return StartReceiver();
}

bool CNetworkServer::IsConnectionLost() const {
  if (receiveEnded_.load()) return true;
  std::lock_guard<std::mutex> lock(sendLock_);
  return socket_.PeerClosed();  // the receive thread may not have seen it yet
}

bool CNetworkServer::Reconnect() {
  // Held through the whole exchange of sockets, so a SendTo meanwhile waits, if need be for the
  // full connect timeout.
  std::lock_guard<std::mutex> lock(sendLock_);
  StopReceiver();
  socket_.Close();
  {
    std::lock_guard<std::mutex> receive(receiveLock_);
    // Left-over bytes of the old connection would otherwise pass for data of the new one.
    receiveBuffer_.clear();
  }
  if (!Connect(host_, port_)) return false;
  return StartReceiver();
}

void CNetworkServer::SendTo(CListener* listener) {
  const unsigned short length = listener->GetRequestLength();
  const unsigned char* data = listener->GetRequestData();
  if (length == 0 || data == nullptr) return;
  std::lock_guard<std::mutex> lock(sendLock_);
  // The socket is closed after a Reconnect that failed.
  if (!socket_.IsOpen()) return;
  socket_.Send(data, length, nullptr, 0);  // one send; a failure shows as a missing reply
}

void CNetworkServer::TakeData(std::vector<unsigned char>& data) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  if (receiveBuffer_.empty()) return;
  data.insert(data.end(), receiveBuffer_.begin(), receiveBuffer_.end());
  receiveBuffer_.clear();
}

void CNetworkServer::SetNotifyThread(platform::SerialMessageTarget* thread, unsigned message) {
  // The message is stored before the thread, so a receive thread that sees the new target also
  // sees its message.
  notifyMessage_.store(message);
  notifyThread_.store(thread);
  bool waiting;
  {
    // Checked after the target is stored. Bytes added before this check are announced here; for
    // bytes added later, the receive thread already finds the target. Both may post for the same
    // bytes, but none go unannounced.
    std::lock_guard<std::mutex> lock(receiveLock_);
    waiting = !receiveBuffer_.empty();
  }
  if (waiting && thread != nullptr) thread->PostSerialMessage({message, 0, 0});  // bytes that came before
}

bool CNetworkServer::IsSameSettings(CListener* listener) {
  if (listener->GetHostAddress() != host_) {
    linkhub::ShowMessage("监听失败,网址不匹配!");
    return false;
  }
  if (listener->GetNetPort() != port_) {
    linkhub::ShowMessage("监听失败,端口不匹配!");
    return false;
  }
  return true;
}

void CNetworkServer::ReceiveThreadProc() {
  std::vector<unsigned char> received;
  unsigned char chunk[kReceiveChunk];
  while (!receiveStop_.load()) {
    if (socket_.WaitReadable(platform::TcpSocket::kInfinite) != 0) break;
    // What is there, but no more than a bound at a time, so that a peer that sends without pause
    // does not keep the worker waiting; the receive lock is held only to hand the bytes over.
    bool ended = false;
    for (std::size_t chunks = 0; chunks < kChunksPerWake; ++chunks) {
      std::size_t n = 0;
      // A zero timeout takes only what is already there: ETIMEDOUT means nothing more for now, and
      // success with no bytes means the peer closed.
      const int rc = socket_.Receive(chunk, sizeof chunk, &n, 0);
      if (rc == 0 && n > 0) {
        received.insert(received.end(), chunk, chunk + n);
        continue;
      }
      if (rc != ETIMEDOUT) ended = true;  // closed by the peer, failed, or stopped
      break;
    }
    if (!received.empty()) {
      {
        std::lock_guard<std::mutex> lock(receiveLock_);
        receiveBuffer_.insert(receiveBuffer_.end(), received.begin(), received.end());
      }
      received.clear();
      // Also the bytes that came just before the peer closed the connection are handed on.
      platform::SerialMessageTarget* target = notifyThread_.load();
      if (target != nullptr) target->PostSerialMessage({notifyMessage_.load(), 0, 0});
    }
    if (ended) break;
  }
  // Set on every way out of the loop, a requested stop included.
  receiveEnded_.store(true);
}
