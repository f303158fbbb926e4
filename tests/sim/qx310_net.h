#pragma once
// The QX310's network configuration service as a loopback TCP responder: requests are the Modbus
// body behind the header 00 01 00 00 00 06 with a CRC tail over everything (a wrong CRC gets no
// answer); replies are the header with the body's length (7 or 11 for reads, 6 for writes) and the
// body, no CRC. The registers are a QX310ConfigRegisters, possibly shared with a serial simulator.
// Replies can be withheld, delayed, split into two segments, lengthened by a byte or given a
// wrong length field.

#include "tests/sim/polled_devices.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

class QX310NetResponder {
 public:
  enum class NetFault { kNone, kExtraByte, kLengthField, kSilent };

  explicit QX310NetResponder(QX310ConfigRegisters& registers);
  ~QX310NetResponder();
  QX310NetResponder(const QX310NetResponder&) = delete;
  QX310NetResponder& operator=(const QX310NetResponder&) = delete;

  int Port() const { return port_; }
  void SetFault(NetFault fault);
  // The reply goes out as `first` bytes, then the rest after `gap` (0: one segment).
  void SetSplit(std::size_t first, std::chrono::milliseconds gap);
  std::vector<Bytes> Requests() const;

 private:
  void Main();
  void Serve(int fd);

  QX310ConfigRegisters& registers_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  NetFault fault_ = NetFault::kNone;
  std::size_t splitFirst_ = 0;
  std::chrono::milliseconds splitGap_{0};
  std::vector<Bytes> requests_;
};

}  // namespace sim
