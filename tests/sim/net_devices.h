#pragma once
// Loopback TCP simulators of the network models (plain POSIX sockets, 127.0.0.1 only).
//
//   LoopbackServer  a listening socket and its connections served by one thread: what each
//                   connection sends is recorded and handed to the subclass; the server can drop
//                   its connections, stop listening and listen again on the same port.
//   QX310TcpDevice  a QX310 answering Modbus-TCP reads (12-byte requests) of the recorders it was
//                   given: the reply is the 6-byte prefix, the address, 3, the byte count and two
//                   big-endian floats per channel. It can stay silent, answer with unit identifier
//                   1, send the reply in two pieces, close the connection instead of answering, or
//                   send one byte more a moment after the reply.
//   RelayServer     a relay server for QX530_G sensors: records what clients send (the log-on
//                   text, "Exit") and pushes record text to every client.

#include "tests/sim/pty_device.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class LoopbackServer {
 public:
  using Ms = std::chrono::milliseconds;

  LoopbackServer();
  virtual ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // Connections accepted since the start.
  int Connections() const;
  bool WaitForConnections(int count, Ms timeout) const;
  // Connections open now.
  int OpenConnections() const;
  // Everything each connection sent, in the order they were accepted.
  std::vector<std::string> Received() const;
  // Waits until some connection has sent text containing `text`.
  bool WaitForText(const std::string& text, Ms timeout) const;

  // Closes every connection (the listener stays).
  void DropConnections();
  // Closes the listener and every connection: a connect is refused.
  void StopListening();
  // Listens again on the same port.
  bool Restart();

 protected:
  // Starts the thread (the subclass's constructor, at its end) and ends it (its destructor).
  void Start();
  void Stop();
  // Bytes of connection `id` arrived (its whole text so far in `all`); runs on the server thread
  // without the lock held.
  virtual void OnReceived(int id, const std::string& all) {}
  // Sends to one connection or to every one; false when a send failed.
  bool SendTo(int id, const std::string& bytes);
  bool SendToAll(const std::string& bytes);
  void CloseConnection(int id);

 private:
  struct Connection {
    int fd = -1;
    std::string received;
  };
  bool Listen();
  void Loop();
  void Wake();

  std::uint16_t port_ = 0;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<int, Connection> open_;  // by id
  // Sockets shut down by another thread, closed by the serving thread (which may be reading them).
  std::vector<int> closing_;
  std::vector<std::string> received_;  // by id (ids count from 0)
  int accepted_ = 0;
};

class QX310TcpDevice : public LoopbackServer {
 public:
  static constexpr int kChannels = 128;
  enum class Mode { kAnswer, kSilent, kWrongUnit, kSplit, kClose, kTrailingByte };

  QX310TcpDevice();
  ~QX310TcpDevice() override;
  void AddDevice(int address);
  void SetChannel(int address, int channel, float value1, float value2);
  void SetMode(Mode mode);
  // 12-byte requests received so far.
  std::vector<Bytes> Requests() const;
  bool WaitForRequests(std::size_t count, Ms timeout) const;
  // The reply to a request, as the device in mode kAnswer gives it (empty for none).
  Bytes Reply(const Bytes& request);

 protected:
  void OnReceived(int id, const std::string& all) override;

 private:
  mutable std::mutex deviceMutex_;
  mutable std::condition_variable requested_;
  std::map<int, std::array<float, 2 * kChannels>> devices_;
  Mode mode_ = Mode::kAnswer;
  std::vector<Bytes> requests_;
  std::map<int, std::size_t> taken_;  // bytes of each connection already cut into requests
};

class RelayServer : public LoopbackServer {
 public:
  RelayServer();
  ~RelayServer() override;
  // Pushes text to every client.
  bool Push(const std::string& text) { return SendToAll(text); }
  // A record "id,type,v1,...,v6" ending in CR LF.
  static std::string Record(const std::string& id, int type, const std::array<double, 6>& values);
};

}  // namespace sim
