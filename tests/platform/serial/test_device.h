#pragma once
// A scriptable device for the serial-port tests: answers each request through a function the test
// sets (default: "re:" followed by the request), and small helpers for waiting and reading.

#include "platform/serial/serial.h"
#include "tests/sim/pty_device.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace serialtest {

inline constexpr int kPort = 7;

inline sim::Bytes B(const std::string& text) { return sim::Bytes(text.begin(), text.end()); }
inline std::string S(const sim::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class TestDevice : public sim::PtyDevice {
 public:
  using Reply = std::function<sim::Bytes(const sim::Bytes&)>;

  TestDevice() { Start(); }
  ~TestDevice() override { Stop(); }

  void SetReply(Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }
  // Requests of exactly this many bytes (0: everything before a silence).
  void SetFrameSize(std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    frameSize_ = size;
  }

 protected:
  std::size_t FrameLength(const sim::Bytes& pending, bool quiet) override {
    std::size_t size;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      size = frameSize_;
    }
    if (size == 0) return PtyDevice::FrameLength(pending, quiet);
    return pending.size() >= size ? size : 0;
  }

  sim::Bytes Answer(const sim::Bytes& request) override {
    Reply reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reply = reply_;
    }
    if (reply) return reply(request);
    sim::Bytes answer = B("re:");
    answer.insert(answer.end(), request.begin(), request.end());
    return answer;
  }

 private:
  std::mutex mutex_;
  Reply reply_;
  std::size_t frameSize_ = 0;
};

// Polls `done` until it holds or `timeout` passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline unsigned long InputCount(CSerial& port) {
  unsigned long count = 0;
  port.GetInputCount(&count);
  return count;
}

// Reads exactly `size` bytes (blocking reads, generous time-out); what arrived on failure.
inline std::string ReadExactly(CSerial& port, std::size_t size, long* result = nullptr) {
  port.SetupReadTimeouts(CSerial::kReadTimeoutBlocking);
  std::string buffer(size, '\0');
  unsigned long got = 0;
  const long rc = port.Read(buffer.data(), size, &got, 5000);
  if (result) *result = rc;
  buffer.resize(got);
  port.SetupReadTimeouts(CSerial::kReadTimeoutNonblocking);
  return buffer;
}

}  // namespace serialtest
