/*
 * Plays the recorder's side of a history export: one thread accepts a connection, cuts the stream
 * into frames and sends back what Answer returns. Answer is the state machine: a write of state 1
 * starts an export, the state reads that follow move it on, and the last of them writes the file
 * and turns the state to 3. No clock is involved, so progress depends only on how often the client
 * asks. Settings and results are shared with the test under mutex_.
 */
#include "tests/sim/recorder_export.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace sim {

RecorderExport::RecorderExport(std::string folder) : folder_(std::move(folder)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 4) != 0) {
    throw std::runtime_error("recorder export: cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

// The connection loop wakes at least every 50 ms to check stop_, so the join does not depend on
// the client closing. The descriptor is closed only after the join, when the thread can no longer
// poll it.
RecorderExport::~RecorderExport() {
  stop_ = true;
  ::shutdown(listen_, SHUT_RDWR);
  thread_.join();
  ::close(listen_);
}

// Changes the state alone. Unlike a state 1 written by the client, it does not reset the read
// count or the progress counter.
void RecorderExport::SetState(int state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}
int RecorderExport::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}
void RecorderExport::SetReadsUntilFinished(int reads) {
  std::lock_guard lock(mutex_);
  readsUntilFinished_ = reads;
}
void RecorderExport::SetCounterMoves(bool moves) {
  std::lock_guard lock(mutex_);
  counterMoves_ = moves;
}
void RecorderExport::SetFileContent(std::string content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
}
void RecorderExport::SetSilent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}
std::vector<RecorderExport::Bytes> RecorderExport::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}
std::string RecorderExport::RequestText() const {
  std::lock_guard lock(mutex_);
  return requestText_;
}
bool RecorderExport::RequestFrameValid() const {
  std::lock_guard lock(mutex_);
  return requestValid_;
}
int RecorderExport::StateReads() const {
  std::lock_guard lock(mutex_);
  return stateReads_;
}

void RecorderExport::Run() {
  while (!stop_) {
    pollfd waitListen{listen_, POLLIN, 0};
    if (::poll(&waitListen, 1, 50) <= 0) continue;
    const int client = ::accept(listen_, nullptr, nullptr);
    if (client < 0) continue;
    Bytes pending;
    while (!stop_) {
      pollfd waitClient{client, POLLIN, 0};
      if (::poll(&waitClient, 1, 50) <= 0) continue;
      std::uint8_t buffer[1024];
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.insert(pending.end(), buffer, buffer + n);
      // A frame is complete once its header and, for a text write, its byte count have arrived.
      while (pending.size() >= 12) {
        std::size_t size = 12;
        // A text write is 13 bytes up to its byte count, plus the data. With just 12 bytes there,
        // the count has not arrived yet, and SIZE_MAX marks the size as unknown.
        if (pending[7] == 0x10) size = pending.size() >= 13 ? 13 + pending[12] : SIZE_MAX;
        if (size == SIZE_MAX || pending.size() < size) break;
        const Bytes frame(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        const Bytes reply = Answer(frame);
        if (!reply.empty()) ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    ::close(client);
  }
}

// Runs on the server thread with mutex_ held throughout, so the test sees either none or all of a
// frame's effects. Run passes frames of at least 12 bytes, which the indexing below relies on. An
// empty result means no reply.
RecorderExport::Bytes RecorderExport::Answer(const Bytes& f) {
  std::lock_guard lock(mutex_);
  // Recorded before any check, so Frames() also holds the frames that stay unanswered.
  frames_.push_back(f);
  if (silent_) return {};
  // The length field has to be 6 for writes as well, although their frames are longer.
  const Bytes header = {0, 0, 0, 0, 0, 6, 1};
  if (!std::equal(header.begin(), header.end(), f.begin())) return {};
  const int address = (f[8] << 8) | f[9];
  if (f[7] == 0x03 && address == 0x4000) {
    ++stateReads_;
    if (state_ == 1) {
      ++readsInExport_;
      if (counterMoves_) ++counter_;
      // With 2 reads set, the first read after the start still returns state 1 and the second
      // returns 3.
      if (readsUntilFinished_ > 0 && readsInExport_ >= readsUntilFinished_) {
        state_ = 3;
        // The file is written and closed before the reply with state 3 is sent, so a client that
        // sees the export finished finds it complete. mkdir makes only the last level: folder_
        // itself must exist, and a HardDisk folder already there is no problem.
        if (!content_.empty()) {
          const std::string dir = folder_ + "/HardDisk";
          ::mkdir(dir.c_str(), 0755);
          if (FILE* file = std::fopen((dir + "/data.csv").c_str(), "wb")) {
            std::fwrite(content_.data(), 1, content_.size(), file);
            std::fclose(file);
          }
        }
      }
    }
    // Three registers whatever quantity was asked for: the state, then the counter with its high
    // word first. The length 9 covers unit, function, byte count and 6 data bytes.
    return {0, 0, 0, 0, 0, 9, 1, 3, 6, 0, static_cast<std::uint8_t>(state_), static_cast<std::uint8_t>(counter_ >> 24),
            static_cast<std::uint8_t>(counter_ >> 16), static_cast<std::uint8_t>(counter_ >> 8),
            static_cast<std::uint8_t>(counter_)};
  }
  // Accepts exactly one register: 13 bytes plus 2 of data. The state is taken from the low byte,
  // f[14].
  if (f[7] == 0x10 && address == 0x4000 && f.size() == 15 && f[10] == 0 && f[11] == 1 && f[12] == 2) {
    state_ = f[14];
    if (state_ == 1) {
      readsInExport_ = 0;
      counter_ = 0;
    }
    return Bytes(f.begin(), f.begin() + 12);
  }
  if (f[7] == 0x10 && address == 2000) {
    const int quantity = (f[10] << 8) | f[11];
    const int count = f[12];
    requestText_.assign(f.begin() + 13, f.end());
    // Two characters fill a register and an odd one takes a whole register: 5 bytes need a
    // quantity of 3. The reply is the same either way, so the test has to ask RequestFrameValid().
    requestValid_ = quantity == (count + 1) / 2 && static_cast<int>(requestText_.size()) == count;
    return Bytes(f.begin(), f.begin() + 12);
  }
  return {};
}

}  // namespace sim
