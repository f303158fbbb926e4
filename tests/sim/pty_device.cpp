/*
 * Plays a serial device on a pseudo-terminal: the code under test opens the slave path while a
 * reader thread serves the master. Bytes read there gather in a pending buffer, FrameLength cuts
 * requests from it, Answer builds each reply, and the reply goes out whole, delayed, split or not
 * at all. The settings, request log and stop flag are shared under mutex_, while writeMutex_ keeps
 * writes from mixing. Start launches the reader once, and Stop ends it for good. Helpers convert
 * hex text, map port numbers to paths and keep a replaceable symlink to a port.
 */
#include "tests/sim/pty_device.h"

#include "platform/serial/serial_ports.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

// Pending bytes beyond this are dropped: the subclass never recognised a request in them.
constexpr std::size_t kMaxPending = 64 * 1024;
// A write to the code under test gives up after this long.
constexpr auto kWriteLimit = std::chrono::seconds(1);

// Raw mode stops the terminal layer from echoing, translating CR and LF or waiting for whole
// lines, any of which would alter binary frames.
void MakeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return;
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  ::tcsetattr(fd, TCSANOW, &tio);
}

}  // namespace

// Pairs hex digits and skips every other character, even between the two digits of a byte; a lone
// last digit is dropped. For "01 0A", high goes 0, then 1 completes byte 1, and 0 with A gives 10.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return bytes;
}

std::string ToHex(const Bytes& bytes) {
  std::string text;
  char two[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    if (i) text += ' ';
    text += two;
  }
  return text;
}

// The lambda holds its own copy of the map, so the caller's may go away. An unlisted port 7
// resolves to "/nonexistent/serial/COM7", so it can't reach real hardware by accident.
void ResolvePorts(const std::map<int, std::string>& paths) {
  platform::SetSerialPortResolver([paths](int port) {
    const auto it = paths.find(port);
    return it != paths.end() ? it->second : "/nonexistent/serial/COM" + std::to_string(port);
  });
}

void ResetResolver() { platform::SetSerialPortResolver(nullptr); }

PortLink::PortLink(const std::string& target) {
  char folder[] = "/tmp/orv-port-link-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("no folder for a port link");
  folder_ = folder;
  path_ = folder_ + "/usb-Orvalis_Sim-if00-port0";
  PointTo(target);
}

PortLink::~PortLink() {
  Remove();
  ::rmdir(folder_.c_str());
}

// The new link is made beside the old one and renamed over it, so path_ never disappears during a
// switch. A leftover ".new" link goes first, because symlink fails on an existing name.
void PortLink::PointTo(const std::string& target) {
  const std::string fresh = path_ + ".new";
  ::unlink(fresh.c_str());
  if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), path_.c_str()) != 0) {
    throw std::runtime_error("port link not made: " + path_);
  }
}

void PortLink::Remove() { ::unlink(path_.c_str()); }

PtyDevice::PtyDevice() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw std::runtime_error("no pseudo-terminal");
  char name[128] = {};
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    ::close(master_);
    throw std::runtime_error("pseudo-terminal not usable");
  }
  path_ = name;
  // Held open by the simulator itself: once the last slave descriptor closes, the master reports a
  // hangup, which would end ReaderMain when the code under test closes its port.
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (slave_ < 0 || stopFd_ < 0) {
    if (slave_ >= 0) ::close(slave_);
    if (stopFd_ >= 0) ::close(stopFd_);
    ::close(master_);
    throw std::runtime_error("pseudo-terminal slave not usable");
  }
  MakeRaw(slave_);
  MakeRaw(master_);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

// By now the subclass part is gone, so a subclass must call Stop in its own destructor, or the
// reader could still call its FrameLength or Answer. A second Stop does no harm.
PtyDevice::~PtyDevice() {
  Stop();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  ::close(stopFd_);
}

void PtyDevice::Resolve(int port) const { ResolvePorts({{port, path_}}); }

void PtyDevice::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_ || stopping_) return;
  started_ = true;
  reader_ = std::thread(&PtyDevice::ReaderMain, this);
}

void PtyDevice::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that Pause can't miss it between testing the flag and going to sleep.
    // It is never cleared, so a later Start does nothing.
    stopping_ = true;
  }
  changed_.notify_all();
  // Nobody reads the eventfd, so it stays readable and ends every later poll on it too.
  const eventfd_t one = 1;
  (void)::eventfd_write(stopFd_, one);
  if (reader_.joinable()) reader_.join();
}

void PtyDevice::HangUp() {
  // The reader must be joined before its descriptors close; stopping also cuts short a paused send
  // that holds writeMutex_.
  Stop();
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = -1;
  slave_ = -1;
}

void PtyDevice::SetReplyDelay(Ms delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  replyDelay_ = delay;
}

void PtyDevice::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void PtyDevice::SetSplitReply(std::size_t firstPart, Ms gap) {
  std::lock_guard<std::mutex> lock(mutex_);
  splitFirst_ = firstPart;
  splitGap_ = gap;
}

void PtyDevice::SetRequestGap(Ms gap) {
  std::lock_guard<std::mutex> lock(mutex_);
  requestGap_ = gap;
}

bool PtyDevice::Send(const Bytes& bytes) { return SendPieces({bytes}, Ms(0)); }

bool PtyDevice::SendPieces(const std::vector<Bytes>& pieces, Ms gap) {
  // Held across the gaps, so no other send lands between two pieces. Pause then takes mutex_, so
  // callers must not hold that one.
  std::lock_guard<std::mutex> lock(writeMutex_);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && !Pause(gap)) return false;
    if (!WriteAll(pieces[i].data(), pieces[i].size())) return false;
  }
  return true;
}

std::vector<Bytes> PtyDevice::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t PtyDevice::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

bool PtyDevice::WaitForRequests(std::size_t count, Ms timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Without a subclass rule, whatever arrived before the line fell quiet counts as one request.
std::size_t PtyDevice::FrameLength(const Bytes& pending, bool quiet) { return quiet ? pending.size() : 0; }

void PtyDevice::ReaderMain() {
  Bytes pending;
  std::uint8_t chunk[4096];
  for (;;) {
    // With nothing pending the poll waits without limit; otherwise requestGap_ without new bytes
    // counts as quiet.
    int timeoutMs = -1;
    if (!pending.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      timeoutMs = static_cast<int>(requestGap_.count());
    }
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {master_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeoutMs);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && fds[0].revents != 0) break;
    if (n == 0) {
      HandleRequests(&pending, true);
      continue;
    }
    if (n < 0) continue;
    if (fds[1].revents & POLLIN) {
      for (;;) {
        const ssize_t got = ::read(master_, chunk, sizeof chunk);
        if (got <= 0) break;
        pending.insert(pending.end(), chunk, chunk + got);
      }
      if (pending.size() > kMaxPending) pending.clear();
      pendingBytes_.store(pending.size());
      HandleRequests(&pending, false);
    } else if (fds[1].revents != 0) {
      break;  // the master side failed
    }
  }
}

void PtyDevice::HandleRequests(Bytes* pending, bool quiet) {
  while (!pending->empty()) {
    const std::size_t length = std::min(FrameLength(*pending, quiet), pending->size());
    if (length == 0) break;
    Bytes request(pending->begin(), pending->begin() + static_cast<std::ptrdiff_t>(length));
    pending->erase(pending->begin(), pending->begin() + static_cast<std::ptrdiff_t>(length));
    pendingBytes_.store(pending->size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Logged before the reply is built, so WaitForRequests can return while the reply is still
      // to come.
      requests_.push_back(request);
    }
    changed_.notify_all();

    const Bytes reply = Answer(request);
    Ms delay;
    bool silent;
    std::size_t first;
    Ms gap;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      delay = replyDelay_;
      silent = silent_;
      first = splitFirst_;
      gap = splitGap_;
    }
    if (silent || reply.empty()) continue;
    if (delay.count() > 0 && !Pause(delay)) return;
    // A split of 3 sends an 8-byte reply as 3 and 5 bytes; 0, or 8 and more, sends it whole.
    if (first > 0 && first < reply.size()) {
      SendPieces({Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(first)),
                  Bytes(reply.begin() + static_cast<std::ptrdiff_t>(first), reply.end())},
                 gap);
    } else {
      Send(reply);
    }
  }
}

bool PtyDevice::WriteAll(const std::uint8_t* data, std::size_t size) {
  // One deadline covers the whole call, however many partial writes it takes. A full buffer waits
  // for room, and Stop ends that wait.
  const auto limit = std::chrono::steady_clock::now() + kWriteLimit;
  std::size_t done = 0;
  while (done < size) {
    if (master_ < 0) return false;
    const ssize_t n = ::write(master_, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const auto left = std::chrono::duration_cast<Ms>(limit - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{master_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left)) > 0 && fds[1].revents != 0) return false;
  }
  return true;
}

// True when the full time passed, false once Stop was called. New requests also notify changed_,
// but the predicate sends the wait back to sleep.
bool PtyDevice::Pause(Ms duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

}  // namespace sim
