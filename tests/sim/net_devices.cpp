/*
 * Runs small TCP servers, one thread each. Loop polls the wake event, the listener and the open
 * connections, stores what arrives and hands it to OnReceived after letting go of mutex_, since a
 * handler may call SendTo or CloseConnection, which take it. To close a socket, other threads shut
 * it down and put it in closing_; Loop closes it, and Wake makes Loop rebuild its poll set. The
 * QX310 server cuts the stream into requests under a lock of its own and answers them, while the
 * relay server leaves OnReceived empty and pushes text when asked.
 */
#include "tests/sim/net_devices.h"

#include "tests/sim/polled_devices.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

LoopbackServer::LoopbackServer() {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (!Listen()) throw std::runtime_error("cannot listen on loopback");
}

LoopbackServer::~LoopbackServer() {
  // A subclass must have stopped the thread already, as OnReceived uses its members; this second
  // Stop then finds nothing to join. With the thread gone the sockets can be closed here.
  Stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  for (auto& [id, c] : open_) ::close(c.fd);
  for (const int fd : closing_) ::close(fd);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool LoopbackServer::Listen() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Lets Restart bind the port again while earlier connections on it still linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // port_ is 0 the first time and the system chooses; afterwards it holds that choice, so a later
  // Listen asks for the same port.
  address.sin_port = htons(port_);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return false;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  std::lock_guard lock(mutex_);
  listenFd_ = fd;
  return true;
}

void LoopbackServer::Start() {
  if (!thread_.joinable()) thread_ = std::thread(&LoopbackServer::Loop, this);
}

void LoopbackServer::Stop() {
  // Set before the wake-up: a thread woken earlier could see the old value and sleep on until its
  // poll times out.
  stopping_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void LoopbackServer::Loop() {
  while (!stopping_) {
    std::vector<pollfd> fds;
    std::vector<int> ids;
    {
      std::lock_guard lock(mutex_);
      // Closed here because this thread is the one that polls and reads them: closed elsewhere,
      // the number could go to a new socket while it is still in use. Restart waits for the list
      // to become empty.
      if (!closing_.empty()) {
        for (const int fd : closing_) ::close(fd);
        closing_.clear();
        changed_.notify_all();
      }
      fds.push_back({wakeFd_, POLLIN, 0});
      fds.push_back({listenFd_, POLLIN, 0});
      // ids[i] belongs to fds[i + 2], the first two places being the wake event and the listener.
      for (const auto& [id, c] : open_) {
        fds.push_back({c.fd, POLLIN, 0});
        ids.push_back(id);
      }
    }
    if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      // Without the read the event would stay signalled and poll would return at once from then
      // on.
      uint64_t value = 0;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &value, sizeof value);
      continue;  // the sets may have changed
    }
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
      const int client = ::accept4(fds[1].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        std::lock_guard lock(mutex_);
        // The id is also the index into received_, so the counter and the list must grow under one
        // lock.
        const int id = accepted_++;
        open_[id] = Connection{client, {}};
        received_.emplace_back();
        changed_.notify_all();
      }
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (!fds[i + 2].revents) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fds[i + 2].fd, buffer, sizeof buffer, 0);
      std::string all;
      {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(ids[i]);
        // Another thread may have closed the connection since the poll; what was read is then
        // dropped.
        if (it == open_.end() || it->second.fd != fds[i + 2].fd) continue;
        if (n <= 0) {
          ::close(it->second.fd);
          open_.erase(it);
          changed_.notify_all();
          continue;
        }
        it->second.received.append(buffer, static_cast<std::size_t>(n));
        received_[static_cast<std::size_t>(ids[i])].append(buffer, static_cast<std::size_t>(n));
        all = it->second.received;
        changed_.notify_all();
      }
      OnReceived(ids[i], all);
    }
  }
}

int LoopbackServer::Connections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

int LoopbackServer::OpenConnections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(open_.size());
}

bool LoopbackServer::WaitForConnections(int count, Ms timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
}

std::vector<std::string> LoopbackServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool LoopbackServer::WaitForText(const std::string& text, Ms timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const std::string& r : received_) {
      if (r.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

bool LoopbackServer::SendTo(int id, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(id);
  if (it == open_.end()) return false;
  return ::send(it->second.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool LoopbackServer::SendToAll(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  bool ok = true;
  for (const auto& [id, c] : open_) {
    // The send stands before ok, so one failed client does not keep the text from the others.
    ok = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) && ok;
  }
  return ok;
}

void LoopbackServer::CloseConnection(int id) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(id);
  if (it == open_.end()) return;
  ::shutdown(it->second.fd, SHUT_RDWR);
  closing_.push_back(it->second.fd);
  open_.erase(it);
  changed_.notify_all();
  Wake();
}

void LoopbackServer::DropConnections() {
  std::lock_guard lock(mutex_);
  for (auto& [id, c] : open_) {
    ::shutdown(c.fd, SHUT_RDWR);
    closing_.push_back(c.fd);
  }
  open_.clear();
  changed_.notify_all();
  Wake();
}

void LoopbackServer::StopListening() {
  {
    std::lock_guard lock(mutex_);
    if (listenFd_ >= 0) {
      ::shutdown(listenFd_, SHUT_RDWR);
      closing_.push_back(listenFd_);
    }
    listenFd_ = -1;
  }
  // Outside the block because DropConnections locks mutex_ itself; it also wakes Loop, which
  // closes the listener.
  DropConnections();
}

bool LoopbackServer::Restart() {
  {
    std::unique_lock lock(mutex_);
    if (listenFd_ >= 0) return true;
    // The old socket gives up the port once the serving thread (or, without one, this) closed it.
    if (thread_.joinable() && !stopping_) {
      Wake();
      // Waiting releases the lock, which Loop needs to empty the list.
      changed_.wait_for(lock, std::chrono::seconds(5), [&] { return closing_.empty(); });
    } else {
      for (const int fd : closing_) ::close(fd);
      closing_.clear();
    }
  }
  const bool ok = Listen();
  // Has Loop add the new listener to its poll set at once instead of after the next timeout.
  Wake();
  return ok;
}

// ---------------------------------------------------------------------------------------------

QX310TcpDevice::QX310TcpDevice() { Start(); }
QX310TcpDevice::~QX310TcpDevice() { Stop(); }

void QX310TcpDevice::AddDevice(int address) {
  std::lock_guard lock(deviceMutex_);
  // Naming the entry creates it with all values 0 and leaves an existing one as it is.
  devices_[address];
}

void QX310TcpDevice::SetChannel(int address, int channel, float value1, float value2) {
  std::lock_guard lock(deviceMutex_);
  auto& values = devices_[address];
  values[static_cast<std::size_t>(2 * (channel - 1))] = value1;
  values[static_cast<std::size_t>(2 * (channel - 1) + 1)] = value2;
}

void QX310TcpDevice::SetMode(Mode mode) {
  std::lock_guard lock(deviceMutex_);
  mode_ = mode;
}

std::vector<Bytes> QX310TcpDevice::Requests() const {
  std::lock_guard lock(deviceMutex_);
  return requests_;
}

bool QX310TcpDevice::WaitForRequests(std::size_t count, Ms timeout) const {
  std::unique_lock lock(deviceMutex_);
  return requested_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

Bytes QX310TcpDevice::Reply(const Bytes& request) {
  std::lock_guard lock(deviceMutex_);
  const int address = request[0];
  const auto it = devices_.find(address);
  if (it == devices_.end() || request[7] != 3) return {};
  // A channel takes 4 registers: start 8 and number 8 give first 2 and count 2, the channels 3 and
  // 4. The length in the reply is then 3 + 16 = 19.
  const int first = (request[8] << 8 | request[9]) / 4;
  const int count = (request[10] << 8 | request[11]) / 4;
  if (count <= 0 || first + count > kChannels) return {};
  Bytes reply = {request[0], request[1], 0, 0};
  const int length = 3 + 8 * count;
  reply.push_back(static_cast<uint8_t>(length >> 8));
  reply.push_back(static_cast<uint8_t>(length & 0xFF));
  reply.push_back(mode_ == Mode::kWrongUnit ? 1 : static_cast<uint8_t>(address));
  reply.push_back(3);
  // From 32 channels on the number of data bytes exceeds 255 and just its low byte goes out; the
  // two-byte length above holds it in full.
  reply.push_back(static_cast<uint8_t>((8 * count) & 0xFF));
  for (int i = 0; i < 2 * count; ++i) AppendFloat(&reply, it->second[static_cast<std::size_t>(2 * first + i)]);
  return reply;
}

void QX310TcpDevice::OnReceived(int id, const std::string& all) {
  std::vector<Bytes> requests;
  Mode mode;
  {
    std::lock_guard lock(deviceMutex_);
    std::size_t& taken = taken_[id];
    // all starts at the connection's first byte, and taken marks what was cut before. With 30
    // bytes two requests are cut and the last 6 wait for the rest.
    while (all.size() - taken >= 12) {
      requests.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(taken),
                            all.begin() + static_cast<std::ptrdiff_t>(taken + 12));
      requests_.push_back(requests.back());
      taken += 12;
    }
    mode = mode_;
    requested_.notify_all();
  }
  for (const Bytes& request : requests) {
    if (mode == Mode::kSilent) continue;
    if (mode == Mode::kClose) {
      CloseConnection(id);
      return;
    }
    // Reply locks deviceMutex_ itself, so the block above had to release it first.
    const Bytes reply = Reply(request);
    if (reply.empty()) continue;
    const std::string text(reply.begin(), reply.end());
    if (mode == Mode::kSplit) {
      // Nine bytes come before the data, so the cut falls after the first byte of a float. The
      // pause holds up the other connections as well, as they share this thread.
      SendTo(id, text.substr(0, 10));
      std::this_thread::sleep_for(Ms(30));
      SendTo(id, text.substr(10));
    } else if (mode == Mode::kTrailingByte) {
      SendTo(id, text);
      std::this_thread::sleep_for(Ms(30));
      SendTo(id, std::string(1, '\xEE'));
    } else {
      SendTo(id, text);
    }
  }
}

// ---------------------------------------------------------------------------------------------

RelayServer::RelayServer() { Start(); }
RelayServer::~RelayServer() { Stop(); }

// Values get one decimal: Record("7", 1, {21.5, 40, 0, 0, 0, 0}) gives
// 7,1,21.5,40.0,0.0,0.0,0.0,0.0 and the line end.
std::string RelayServer::Record(const std::string& id, int type, const std::array<double, 6>& values) {
  std::string text = id + "," + std::to_string(type);
  for (double v : values) {
    char number[32];
    std::snprintf(number, sizeof number, ",%.1f", v);
    text += number;
  }
  return text + "\r\n";
}

}  // namespace sim
