/*
 * Speaks the client side of a record protocol over loopback TCP. ClientRecord builds a record and
 * ClientReader takes one apart; RemoteClient carries it in chunks of a flag byte and at most 1024
 * data bytes, each answered by an 8-byte acknowledgement before the next is sent. The sockets do
 * not block, so each wait goes through poll with a time limit. ClientSwarm takes over connected
 * sockets and reads them all from a single thread.
 */
#include "tests/sim/remote_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting without end.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Copies the value as it lies in memory, so numbers go out in the byte order of the machine
// running the test.
template <typename T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

ClientRecord& ClientRecord::Int(int32_t value) {
  Put(m_bytes, value);
  return *this;
}

ClientRecord& ClientRecord::Float(float value) {
  Put(m_bytes, value);
  return *this;
}

// Writes a mark, the length in UTF-16 units and then the units. The length takes the shortest of
// three forms, where a field full of ones announces a wider one: 5 is one byte, 300 is FF and a
// 16-bit 300, and 70000 is FF, FFFF and a 32-bit 70000. Lengths 255 and 65534 already use the next
// wider form.
ClientRecord& ClientRecord::String(const QString& text) {
  const auto length = static_cast<uint32_t>(text.size());
  m_bytes.push_back(static_cast<char>(0xFF));
  Put(m_bytes, uint16_t(0xFFFE));
  if (length < 0xFF) {
    Put(m_bytes, uint8_t(length));
  } else if (length < 0xFFFE) {
    Put(m_bytes, uint8_t(0xFF));
    Put(m_bytes, uint16_t(length));
  } else {
    Put(m_bytes, uint8_t(0xFF));
    Put(m_bytes, uint16_t(0xFFFF));
    Put(m_bytes, length);
  }
  for (QChar c : text) Put(m_bytes, uint16_t(c.unicode()));
  return *this;
}

// A failure sticks: every later Take fails too, so a caller can read a whole record and check
// Failed() once at the end. The output is zeroed on failure, which is why Int and Float may leave
// their variable uninitialised. The subtraction cannot wrap, as m_position only moves after this
// check.
bool ClientReader::Take(void* out, size_t size) {
  if (m_failed || m_bytes.size() - m_position < size) {
    m_failed = true;
    std::memset(out, 0, size);
    return false;
  }
  std::memcpy(out, m_bytes.data() + m_position, size);
  m_position += size;
  return true;
}

int32_t ClientReader::Int() {
  int32_t v;
  Take(&v, sizeof v);
  return v;
}

float ClientReader::Float() {
  float v;
  Take(&v, sizeof v);
  return v;
}

// A 16-bit count, where 0xFFFF announces a 32-bit one behind it. A failed read gives 0, so a loop
// over the count does not run.
uint32_t ClientReader::Count() {
  uint16_t small = 0;
  Take(&small, sizeof small);
  if (small != 0xFFFF) return small;
  uint32_t big = 0;
  Take(&big, sizeof big);
  return big;
}

std::string ClientReader::Raw(size_t size) {
  std::string out(size, '\0');
  if (!Take(out.data(), size)) return {};
  return out;
}

QString ClientReader::String() {
  uint8_t mark = 0;
  uint16_t unicode = 0;
  Take(&mark, 1);
  Take(&unicode, 2);
  if (mark != 0xFF || unicode != 0xFFFE) {
    m_failed = true;
    return {};
  }
  uint8_t small = 0;
  Take(&small, 1);
  uint32_t length = small;
  if (small == 0xFF) {
    uint16_t middle = 0;
    Take(&middle, 2);
    length = middle;
    if (middle == 0xFFFF) Take(&length, 4);
  }
  // Checked before memory is reserved, so a damaged length cannot ask for gigabytes. Widening to
  // size_t first keeps the doubling from overflowing 32 bits.
  if (Left() < size_t(length) * 2) {
    m_failed = true;
    return {};
  }
  QString text;
  text.reserve(static_cast<qsizetype>(length));
  for (uint32_t i = 0; i < length; ++i) {
    uint16_t unit = 0;
    Take(&unit, 2);
    text.append(QChar(unit));
  }
  return text;
}

// A request is a number naming its kind, then its fields in fixed order without names or
// separators, so the order of the calls is the format.
std::string SqlRequest(const QString& sql) { return ClientRecord().Int(6).String(sql).Bytes(); }
std::string LoginRequest(const QString& user, const QString& password) {
  return ClientRecord().Int(7).String(user).String(password).Bytes();
}
std::string LayoutRequest(const QString& area, int32_t userId) { return ClientRecord().Int(8).String(area).Int(userId).Bytes(); }
std::string BackgroundRequest(const QString& area) { return ClientRecord().Int(9).String(area).Bytes(); }
std::string ColumnsRequest(const QString& sql, int32_t columns) {
  return ClientRecord().Int(33).String(sql).Int(columns).Bytes();
}

// ---------------------------------------------------------------------------------------------
// One connection

RemoteClient::~RemoteClient() { Close(); }

void RemoteClient::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// Hands the descriptor to the caller, who must close it; Close and the destructor then have
// nothing left to do.
int RemoteClient::Release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

// Drops any earlier connection first. On each failure path after the socket exists it is closed
// again, so m_fd is valid only after success.
bool RemoteClient::Connect(uint16_t port, int timeoutMs) {
  Close();
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_fd < 0) return false;
  const int one = 1;
  ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!m_local.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, m_local.c_str(), &local.sin_addr) != 1 ||
        (ntohl(local.sin_addr.s_addr) >> 24) != 127 ||
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      Close();
      return false;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // A non-blocking connect normally reports EINPROGRESS. The socket turns writable on failure as
    // well as on success, so SO_ERROR below has to tell the two apart.
    if (errno != EINPROGRESS || !WaitFor(POLLOUT, timeoutMs)) {
      Close();
      return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      Close();
      return false;
    }
  }
  return true;
}

// Also true when poll reports an error or a hang-up, which it does without being asked; the
// caller's next send or recv then shows which it was.
bool RemoteClient::WaitFor(short events, int timeoutMs) {
  pollfd p{m_fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool RemoteClient::SendRaw(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    // One send may take only part of the data, so the loop goes on from `done`. MSG_NOSIGNAL turns
    // a closed peer into an error return instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(m_fd, bytes + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitFor(POLLOUT, 5000)) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool RemoteClient::SendAck(uint8_t first) {
  const char ack[8] = {static_cast<char>(first), 0, 0, 0, 0, 0, 0, 0};
  return SendRaw(ack, sizeof ack);
}

// Reads exactly `size` bytes within one deadline for the whole call. The read is capped at what is
// still missing, so bytes of a following message stay in the socket. After a failure, `bytes`
// holds what had arrived.
bool RemoteClient::ReceiveRaw(std::string& bytes, size_t size, int timeoutMs) {
  bytes.clear();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  while (bytes.size() < size) {
    const ssize_t n = ::recv(m_fd, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !WaitFor(POLLIN, MsLeft(deadline))) return false;
  }
  return true;
}

bool RemoteClient::ReceiveAck(int timeoutMs) {
  std::string ack;
  return ReceiveRaw(ack, 8, timeoutMs) && static_cast<uint8_t>(ack[0]) == 3;
}

// The flag byte is 1 on the last chunk and 0 before it: 2500 bytes go out as 1024, 1024 and 452
// with flags 0, 0, 1. Exactly 2048 bytes make two chunks, with no empty one behind them. An empty
// record sends nothing and returns true.
bool RemoteClient::SendRecord(const std::string& record, int timeoutMs) {
  for (size_t offset = 0; offset < record.size(); offset += 1024) {
    const bool last = offset + 1024 >= record.size();
    std::string chunk(1, last ? '\1' : '\0');
    chunk.append(record, offset, 1024);
    if (!SendRaw(chunk.data(), chunk.size()) || !ReceiveAck(timeoutMs)) return false;
  }
  return true;
}

bool RemoteClient::ReceiveRecord(std::string& record, int timeoutMs, uint8_t ackByte) {
  record.clear();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // One flag byte and up to 1024 data bytes.
  char chunk[1025];
  for (;;) {
    // The sender waits for the acknowledgement of each chunk, so one chunk is what one read gives.
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      record.append(chunk + 1, static_cast<size_t>(n - 1));
      // The last chunk is acknowledged as well, before its flag is looked at.
      if (!SendAck(ackByte)) return false;
      if (chunk[0] == 1) return true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !WaitFor(POLLIN, MsLeft(deadline))) return false;
  }
}

// Reads and drops whatever still arrives, since the end of the stream only shows after the data
// before it. A reset counts as closed.
bool RemoteClient::WaitClosed(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0 && errno == ECONNRESET) return true;
    if (n > 0 || errno == EINTR) continue;
    if (errno != EAGAIN || !WaitFor(POLLIN, MsLeft(deadline))) return false;
  }
}

// True means that a reply of exactly two integers came, not that it was a favourable one; that is
// for the caller to judge from `code`. The connection stays open for further requests.
bool RemoteClient::Login(uint16_t port, const QString& user, const QString& password, int32_t& code, int32_t& userId) {
  std::string reply;
  if (!Connect(port) || !SendRecord(LoginRequest(user, password)) || !ReceiveRecord(reply)) return false;
  ClientReader reader(reply);
  code = reader.Int();
  userId = reader.Int();
  return !reader.Failed() && reader.Left() == 0;
}

// ---------------------------------------------------------------------------------------------
// Many connections

ClientSwarm::~ClientSwarm() {
  // The thread must have ended before the descriptors it polls are closed.
  Stop();
  for (int fd : m_fds) ::close(fd);
}

// Takes over the socket; a client's number is its place in the order of Add calls. All of them
// must come before Start, which sizes the flag arrays and starts a thread that reads m_fds without
// a lock.
void ClientSwarm::Add(RemoteClient& client) {
  m_fds.push_back(client.Release());
  m_partial.emplace_back();
}

void ClientSwarm::Start(bool ack) {
  m_ack = ack;
  m_stop = false;
  m_stopped.reset(new std::atomic<bool>[m_fds.size()]);
  m_closed.reset(new std::atomic<bool>[m_fds.size()]);
  for (size_t i = 0; i < m_fds.size(); ++i) {
    m_stopped[i] = false;
    m_closed[i] = false;
  }
  // Writing to this pipe gets the thread out of poll at once. Without the pipe no thread is
  // started, and Stop then returns early.
  if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_thread = std::thread([this] { Run(); });
}

void ClientSwarm::Stop() {
  if (!m_thread.joinable()) return;
  m_stop = true;
  const char byte = 1;
  (void)!::write(m_wake[1], &byte, 1);
  m_thread.join();
  ::close(m_wake[0]);
  ::close(m_wake[1]);
}

// The socket stays open but is no longer read, so its receive buffer fills up and the sender
// stalls. The pipe write makes the thread rebuild its poll list; a pass already under way may
// still read once. Call it only between Start and Stop, while the pipe exists.
void ClientSwarm::StopReading(size_t client) {
  m_stopped[client] = true;
  const char byte = 1;
  (void)!::write(m_wake[1], &byte, 1);
}

bool ClientSwarm::Closed(size_t client) const { return m_closed[client].load(); }

void ClientSwarm::Run() {
  std::vector<pollfd> fds;
  std::vector<size_t> index;
  char buffer[65536];
  static const char ack[8] = {3, 0, 0, 0, 0, 0, 0, 0};
  while (!m_stop) {
    fds.clear();
    index.clear();
    fds.push_back({m_wake[0], POLLIN, 0});
    // Slot 0 belongs to the pipe. The entry is a filler that keeps `index` in step with `fds`,
    // since skipped clients shift the positions.
    index.push_back(0);
    for (size_t i = 0; i < m_fds.size(); ++i) {
      if (m_stopped[i] || m_closed[i]) continue;
      fds.push_back({m_fds[i], POLLIN, 0});
      index.push_back(i);
    }
    if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
    if (fds[0].revents) {
      // Emptied completely, or poll would return at once on every pass.
      while (::read(m_wake[0], buffer, sizeof buffer) > 0) {
      }
    }
    for (size_t k = 1; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      const size_t i = index[k];
      // With acknowledgements on, a read takes at most one chunk, so that buffer[0] is its flag
      // byte. Without them the bytes are only counted.
      const ssize_t n = ::recv(m_fds[i], buffer, m_ack ? 1025 : sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        m_closed[i] = true;
        continue;
      }
      if (n < 0) continue;
      m_bytes += static_cast<uint64_t>(n);
      if (!m_ack) continue;
      m_partial[i].append(buffer + 1, static_cast<size_t>(n - 1));
      if (::send(m_fds[i], ack, sizeof ack, MSG_NOSIGNAL) != sizeof ack) m_closed[i] = true;
      if (buffer[0] == 1) {
        // Runs on the swarm's thread, so a slow callback holds up all the other clients.
        if (m_onRecord) m_onRecord(i, m_partial[i]);
        m_partial[i].clear();
      }
    }
  }
}

}  // namespace sim
