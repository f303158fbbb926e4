/*
 * Supplies both ends of a Linkhub test: the listener handed to the library and the TCP device it
 * talks to. A test fills a ListenerConfig, wraps it in a RecordingListener and adds that to the
 * library, which reads the settings through the getters and delivers bytes to OnReceive. TcpDevice
 * accepts connections on one thread and serves each on another, recording requests and sending
 * answers or pushed data. Test and worker threads meet in both classes, so each guards its
 * changing state with its own mutex and runs hooks and reply functions outside it. Devices and
 * listeners must outlive the library's use of them.
 */
#pragma once
// Helpers of the Linkhub tests: a listener that records what it receives, a loopback TCP device that
// answers requests or pushes data, and the serial port names of the library (LINKHUB_COM<n>).

#include "linkhub/include/linkhub.h"
#include "platform/net/tcp_listener.h"
#include "platform/net/tcp_socket.h"
#include "tests/platform/serial/test_device.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lhtest {

using Bytes = sim::Bytes;
using serialtest::B;
using serialtest::S;
using serialtest::WaitUntil;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Serial port `port` of the library opens `path`.
inline void SetComPath(int port, const std::string& path) {
  ::setenv(("LINKHUB_COM" + std::to_string(port)).c_str(), path.c_str(), 1);
}

// Removes every listener of the library when it goes: declared after a test's devices and
// listeners, it ends the library's use of them before they go.
struct RemoveAllAtExit {
  ~RemoveAllAtExit() { LHRemoveAllListener(); }
};

// The defaults describe a serial listener in request mode at 9600 baud. A TCP listener must clear
// `serial`, and a push listener must clear `request`.
struct ListenerConfig {
  bool serial = true;
  bool request = true;
  int comPort = 0;
  unsigned long baud = 9600;
  std::string host = "127.0.0.1";
  unsigned short netPort = 0;
  unsigned long interval = 1000;
  std::string request_data;
  bool fixedLength = false;
  unsigned short replyLength = 0;
};

class RecordingListener : public CListener {
 public:
  struct Delivery {
    std::string data;
    Clock::time_point at;
  };

  explicit RecordingListener(ListenerConfig config) : config_(std::move(config)) {}

  bool IsSerialPort() override { return config_.serial; }
  bool IsRequestMode() override { return config_.request; }
  int GetComPort() override { return config_.comPort; }
  unsigned long GetBaudRate() override { return config_.baud; }
  unsigned short GetNetPort() override { return config_.netPort; }
  std::string GetHostAddress() override { return config_.host; }
  unsigned long GetPollInterval() override { return config_.interval; }
  // The pointer leads into config_, which does not change after construction, so it stays valid as
  // long as the listener lives.
  const unsigned char* GetRequestData() override {
    return reinterpret_cast<const unsigned char*>(config_.request_data.data());
  }
  // The cast keeps the low 16 bits, so a request must stay below 65536 bytes; one of exactly that
  // size would report 0.
  unsigned short GetRequestLength() override { return static_cast<unsigned short>(config_.request_data.size()); }
  bool IsReplyLengthFixed() override { return config_.fixedLength; }
  unsigned short GetReplyLength() override { return config_.replyLength; }

  // The bytes are copied, as the buffer belongs to the caller. The hook is copied under the lock
  // but called after it is released, so it may use Count() or SetHook(), which would deadlock on
  // the mutex otherwise. A hook copied just before SetHook(nullptr) can therefore still run
  // afterwards.
  void OnReceive(const unsigned char* data, int count) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      deliveries_.push_back({std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count)),
                             Clock::now()});
      hook = hook_;
      // Waiters may wake before the hook has run, so having seen a delivery does not prove that
      // its hook has finished.
      changed_.notify_all();
    }
    if (hook) hook();
  }

  // Runs on the worker thread after each delivery is recorded.
  void SetHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

  // Returns a copy, so callers can iterate while further deliveries arrive.
  std::vector<Delivery> Deliveries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& d : Deliveries()) texts.push_back(d.data);
    return texts;
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_.size();
  }
  // `count` is the total since construction, not the number of new deliveries: after two,
  // WaitFor(2) returns at once. The result is false when the time runs out.
  bool WaitFor(std::size_t count, Ms timeout = Ms(5000)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return deliveries_.size() >= count; });
  }

 private:
  ListenerConfig config_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
  std::function<void()> hook_;
};

// A device on a loopback TCP port. Each connection gets its own thread; requests are cut by a fixed
// size or by 5 ms of silence and answered through the reply function (default: "re:" + request).
// Replies can be delayed or sent in two pieces; Push sends to every open connection.
class TcpDevice {
 public:
  using Reply = std::function<Bytes(const Bytes&)>;

  // Port 0 gives each device a free port of its own. The accept thread starts last, when all
  // members it uses are initialised.
  TcpDevice() {
    if (listener_.Listen("127.0.0.1", 0, 16) != 0) throw std::runtime_error("no loopback port");
    acceptor_ = std::thread(&TcpDevice::AcceptMain, this);
  }
  // The accept thread is joined first so that connections_ can no longer grow. The connection
  // threads are joined without the mutex, because Serve and Answer need it to finish.
  ~TcpDevice() {
    listener_.Interrupt();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::shared_ptr<Connection>> connections;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connections = connections_;
    }
    for (auto& c : connections) c->socket.Interrupt();
    for (auto& c : connections) {
      if (c->thread.joinable()) c->thread.join();
    }
  }
  TcpDevice(const TcpDevice&) = delete;
  TcpDevice& operator=(const TcpDevice&) = delete;

  unsigned short Port() const { return listener_.Port(); }

  // The function runs on connection threads, so whatever it captures must outlive the device's use
  // of it. An empty answer sends nothing.
  void SetReply(Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }
  void SetFrameSize(std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    frameSize_ = size;
  }
  void SetReplyDelay(Ms delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    replyDelay_ = delay;
  }
  // The split applies only when `first` is above 0 and below the answer's length; other answers go
  // out whole.
  void SetSplitReply(std::size_t first, Ms gap) {
    std::lock_guard<std::mutex> lock(mutex_);
    splitFirst_ = first;
    splitGap_ = gap;
  }

  // Connections accepted so far, and those still open.
  std::size_t Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
  }
  std::size_t OpenConnections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t open = 0;
    for (const auto& c : connections_) open += c->open.load() ? 1 : 0;
    return open;
  }
  std::vector<Bytes> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::size_t RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
  }

  // Sends to every open connection, in pieces with `gap` between them.
  void PushPieces(const std::vector<Bytes>& pieces, Ms gap = Ms(0)) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(gap);
      // Open() is asked again for each piece, so a connection that ended during the gap is left
      // out. Sending happens without the mutex, and the shared pointers keep the connections alive
      // meanwhile.
      for (auto& c : Open()) c->socket.Send(pieces[i].data(), pieces[i].size(), nullptr, 1000);
    }
  }
  void Push(const Bytes& bytes) { PushPieces({bytes}); }

  // The device closes every open connection (its threads end).
  void CloseConnections() {
    for (auto& c : Open()) c->socket.Interrupt();
    // Each Serve thread clears its own flag, so the close is complete only when all have done so.
    // Called from a reply function, this would wait for its own thread.
    WaitUntil([&] { return OpenConnections() == 0; });
  }

 private:
  struct Connection {
    platform::TcpSocket socket;
    std::thread thread;
    std::atomic<bool> open{true};
  };

  std::vector<std::shared_ptr<Connection>> Open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<Connection>> open;
    for (const auto& c : connections_) {
      if (c->open.load()) open.push_back(c);
    }
    return open;
  }

  void AcceptMain() {
    for (;;) {
      auto connection = std::make_shared<Connection>();
      if (listener_.Accept(&connection->socket, platform::TcpSocket::kInfinite) != 0) return;
      // The lock is held until the connection is listed, so its thread cannot record a request
      // before Connections() counts it.
      std::lock_guard<std::mutex> lock(mutex_);
      connection->thread = std::thread(&TcpDevice::Serve, this, connection.get());
      connections_.push_back(connection);
    }
  }

  void Serve(Connection* connection) {
    Bytes pending;
    unsigned char buffer[1024];
    for (;;) {
      std::size_t n = 0;
      // The 5 ms limit applies only while bytes are pending, because silence can end a request
      // only once one has begun.
      const int rc = connection->socket.Receive(buffer, sizeof buffer, &n, pending.empty() ? -1 : 5);
      if (rc == 0 && n == 0) break;  // the peer closed
      if (rc != 0 && rc != ETIMEDOUT) break;
      pending.insert(pending.end(), buffer, buffer + n);
      const bool quiet = rc == ETIMEDOUT;
      // One receive may hold several requests: with a frame size of 2, "A?B?C" yields "A?" and
      // "B?", and "C" stays pending. With a size set, silence never cuts a request.
      for (;;) {
        std::size_t size;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          size = frameSize_;
        }
        std::size_t take = 0;
        if (size > 0) {
          take = pending.size() >= size ? size : 0;
        } else if (quiet) {
          take = pending.size();
        }
        if (take == 0) break;
        Bytes request(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(take));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(take));
        // Runs on this connection's thread, so a reply delay also holds back its later requests
        // and answers keep their order.
        Answer(*connection, request);
      }
    }
    connection->socket.Interrupt();  // shut down (the peer sees the close); closed with the device
    connection->open.store(false);
  }

  void Answer(Connection& connection, const Bytes& request) {
    Reply reply;
    Ms delay, gap;
    std::size_t first;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before anything is sent, so a test that has seen a reply also finds its request.
      requests_.push_back(request);
      reply = reply_;
      delay = replyDelay_;
      first = splitFirst_;
      gap = splitGap_;
    }
    Bytes answer;
    if (reply) {
      answer = reply(request);
    } else {
      answer = B("re:");
      answer.insert(answer.end(), request.begin(), request.end());
    }
    if (answer.empty()) return;
    std::this_thread::sleep_for(delay);
    if (first > 0 && first < answer.size()) {
      connection.socket.Send(answer.data(), first, nullptr, 1000);
      std::this_thread::sleep_for(gap);
      connection.socket.Send(answer.data() + first, answer.size() - first, nullptr, 1000);
    } else {
      connection.socket.Send(answer.data(), answer.size(), nullptr, 1000);
    }
  }

  platform::TcpListener listener_;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  // Entries are never removed while the device lives, which keeps the raw pointer given to Serve
  // valid.
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<Bytes> requests_;
  Reply reply_;
  std::size_t frameSize_ = 0;
  Ms replyDelay_{0};
  std::size_t splitFirst_ = 0;
  Ms splitGap_{0};
};

}  // namespace lhtest
