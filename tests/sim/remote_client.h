#pragma once
// A client program of the desktop program's client server, written from the wire protocol alone
// (it shares no code with the server): its own chunk framing with acknowledgements, its own
// archive integers and strings. Loopback only. Used by the tests and the benchmark.
//
// Records travel in chunks of one flag byte (0: more follow, 1: the last) and 1 to 1024 bytes;
// the receiver answers each chunk with 8 bytes, the first 3. Strings are 0xFF, 0xFFFE, the length
// in UTF-16 units (one byte below 255, else 0xFF and 16 bits, else 0xFF 0xFFFF and 32 bits), then
// the units little-endian.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// Builds one record.
class ClientRecord {
 public:
  ClientRecord& Int(int32_t value);
  ClientRecord& Float(float value);
  ClientRecord& String(const QString& text);
  const std::string& Bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// Reads one record; a read past the end sets Failed() and gives zero values.
class ClientReader {
 public:
  explicit ClientReader(std::string bytes) : m_bytes(std::move(bytes)) {}
  int32_t Int();
  float Float();
  QString String();
  // An array's element count: 16 bits, or 0xFFFF and 32 bits.
  uint32_t Count();
  std::string Raw(size_t size);
  size_t Left() const { return m_failed ? 0 : m_bytes.size() - m_position; }
  size_t Position() const { return m_position; }
  bool Failed() const { return m_failed; }

 private:
  bool Take(void* out, size_t size);
  std::string m_bytes;
  size_t m_position = 0;
  bool m_failed = false;
};

class RemoteClient {
 public:
  RemoteClient() = default;
  ~RemoteClient();
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  bool Connect(uint16_t port, int timeoutMs = 5000);
  // All later connections of this client leave from this loopback address (dotted text, e.g.
  // "127.0.0.2"; empty: the system's choice), so that one process plays several peers.
  void SetLocalAddress(const std::string& address) { m_local = address; }
  void Close();
  int Fd() const { return m_fd; }
  // Hands the descriptor over (the client no longer closes it).
  int Release();

  // Sends a record in chunks, waiting for each acknowledgement.
  bool SendRecord(const std::string& record, int timeoutMs = 5000);
  // Sends bytes as they are, no framing.
  bool SendRaw(const void* data, size_t size);
  // Receives one chunk-framed record, acknowledging each chunk with `ackByte`.
  bool ReceiveRecord(std::string& record, int timeoutMs = 5000, uint8_t ackByte = 3);
  // Receives exactly `size` bytes without framing.
  bool ReceiveRaw(std::string& bytes, size_t size, int timeoutMs = 5000);
  bool SendAck(uint8_t first = 3);
  // Receives an 8-byte acknowledgement; true when it came and starts with 3.
  bool ReceiveAck(int timeoutMs = 5000);
  // True when the server closed the connection within the time (bytes that come first are read
  // and dropped).
  bool WaitClosed(int timeoutMs = 5000);

  // Request 7 on a new connection: the answer's two integers.
  bool Login(uint16_t port, const QString& user, const QString& password, int32_t& code, int32_t& userId);

 private:
  bool WaitFor(short events, int timeoutMs);
  int m_fd = -1;
  std::string m_local;
};

// Request records.
std::string SqlRequest(const QString& sql);
std::string LoginRequest(const QString& user, const QString& password);
std::string LayoutRequest(const QString& area, int32_t userId);
std::string BackgroundRequest(const QString& area);
std::string ColumnsRequest(const QString& sql, int32_t columns);

// Many logged-in connections read by one polling thread, which acknowledges every chunk and
// hands each whole record to the callback (client index, record). A client may be told to stop
// reading; it then neither reads nor acknowledges.
class ClientSwarm {
 public:
  using OnRecord = std::function<void(size_t client, const std::string& record)>;
  explicit ClientSwarm(OnRecord onRecord) : m_onRecord(std::move(onRecord)) {}
  ~ClientSwarm();
  // Takes over a connected client (before Start).
  void Add(RemoteClient& client);
  // When `ack` is false the swarm drains without acknowledging (a plain stream of bytes).
  void Start(bool ack = true);
  void Stop();
  void StopReading(size_t client);
  size_t Size() const { return m_fds.size(); }
  // Bytes received by all clients (counted in either mode).
  uint64_t BytesReceived() const { return m_bytes.load(); }
  // Whether the server closed this client's connection.
  bool Closed(size_t client) const;

 private:
  void Run();
  OnRecord m_onRecord;
  bool m_ack = true;
  std::vector<int> m_fds;
  std::vector<std::string> m_partial;
  std::unique_ptr<std::atomic<bool>[]> m_stopped;
  std::unique_ptr<std::atomic<bool>[]> m_closed;
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_bytes{0};
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
};

}  // namespace sim
