/*
 * Answers configuration requests over TCP from one thread that accepts a connection, serves it
 * until the peer closes, and then takes the next. Serve collects the received bytes, cuts complete
 * requests off the front, records them and passes their inner part to the shared registers. The
 * fault and split settings are copied under mutex_ for each request, so a test can change them
 * while a connection is open.
 */
#include "tests/sim/qx310_net.h"

#include "core/korb/crc16.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace sim {

// Port 0 lets the system pick a free port, which getsockname then reads back, before the thread
// starts. `registers` is kept by reference and must outlive the responder.
QX310NetResponder::QX310NetResponder(QX310ConfigRegisters& registers) : registers_(registers) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 4) != 0) {
    throw std::runtime_error("loopback listener");
  }
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Main(); });
}

// Both loops poll for at most 20 ms and then look at stop_, so the join is short unless a split
// reply is in its pause. The listener is closed only after the thread has stopped using it.
QX310NetResponder::~QX310NetResponder() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
}

void QX310NetResponder::SetFault(NetFault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

void QX310NetResponder::SetSplit(std::size_t first, std::chrono::milliseconds gap) {
  std::lock_guard lock(mutex_);
  splitFirst_ = first;
  splitGap_ = gap;
}

std::vector<Bytes> QX310NetResponder::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void QX310NetResponder::Main() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    Serve(fd);
    ::close(fd);
  }
}

void QX310NetResponder::Serve(int fd) {
  Bytes pending;
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    std::uint8_t buffer[256];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    pending.insert(pending.end(), buffer, buffer + got);
    // One read can hold several requests or part of one; an incomplete rest stays in `pending` for
    // the next read.
    for (;;) {
      // header (6), unit, function, register, count, [byte count, data], CRC
      if (pending.size() < 14) break;
      std::size_t length = 14;
      // A write carries a byte count at offset 12: 13 bytes up to and including it, the data, and
      // 2 of CRC. Writing one register makes 15 + 2 = 17 bytes.
      if (pending[7] == 0x10) {
        if (pending.size() < 13) break;
        length = 15u + pending[12];
      }
      if (pending.size() < length) break;
      const Bytes request(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
      NetFault fault;
      std::size_t splitFirst;
      std::chrono::milliseconds gap;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        fault = fault_;
        splitFirst = splitFirst_;
        gap = splitGap_;
      }
      // The request is already recorded here, so Requests() also shows those that get no answer.
      if (!CheckCrc16(request.size(), request.data()) || fault == NetFault::kSilent) continue;
      bool handled = false;
      // Without the 6 header bytes and the 2 CRC bytes, this starts at the unit number.
      const Bytes body = registers_.AnswerBody(Bytes(request.begin() + 6, request.end() - 2), &handled);
      if (!handled || body.empty()) continue;
      Bytes reply{0x00, 0x01, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(body.size())};
      // Only the field is raised, the body stays as it is: a 7-byte body is announced as 8.
      if (fault == NetFault::kLengthField) reply[5] = static_cast<std::uint8_t>(reply[5] + 1);
      reply.insert(reply.end(), body.begin(), body.end());
      // The length field still gives the body's real size, so this byte lies beyond the announced
      // end.
      if (fault == NetFault::kExtraByte) reply.push_back(0x00);
      if (splitFirst > 0 && splitFirst < reply.size()) {
        ::send(fd, reply.data(), splitFirst, MSG_NOSIGNAL);
        std::this_thread::sleep_for(gap);
        ::send(fd, reply.data() + splitFirst, reply.size() - splitFirst, MSG_NOSIGNAL);
      } else {
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
  }
}

}  // namespace sim
