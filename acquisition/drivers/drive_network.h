#pragma once
// Network transport drivers: TCP clients on platform::TcpSocket, one socket and one worker thread
// shared by every device of a model at one address and port.
//
//   CDriveNetworkPst  keeps one connection to a relay server: after every connect it logs on with
//                     the identifiers of its devices ("Start:" + "%s\r\n" each), then parses what
//                     the server pushes. A failed attempt is retried after a pause; a dropped
//                     connection is restored and logged on again.
//   CDriveNetworkReq  polls: per device address and channel range a request and its reply, taken
//                     as soon as it is complete (the model's reply wait bounds a device that does
//                     not answer), then parsed. A missing or rejected reply makes the next request
//                     go out on a new connection.
//
// The first failed connection of a start is told to the user once (ConnectFailed, a notice the
// worker does not wait for). Start and stop run on the interface thread; the worker alone sends,
// receives and parses. Stopping ends every wait of the worker at once.

#include "acquisition/drivers/drive_ext.h"
#include "platform/net/tcp_socket.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

// What both network transports share: address, stop event, worker and the waits.
class CDriveNetwork : public CDriveExt {
 public:
  static constexpr int kConnectTimeoutMs = 3000;
  static constexpr int kRetryWaitMs = 3000;

  bool StartSerial(int, int, int) override { return false; }
  void StopSerial() override {}

  // Deletes the latest-value records.
  virtual void ClearRecords() = 0;
  // Tells the user that the first connection of a start failed.
  virtual void ConnectFailed() = 0;

  CDriveNetwork();

  // The waits that new drivers start with, for tests and tools: the reply wait of the polling
  // class (negative: the model's own), the pause between connection attempts and the connect
  // time-out. Calls without arguments restore the defaults.
  static void SetDefaultWaits(int responseWaitMs = -1, int retryWaitMs = kRetryWaitMs,
                              int connectTimeoutMs = kConnectTimeoutMs);

  bool IsRunning() const { return m_worker.joinable(); }
  // Waits, for tests and tools; take effect from the next wait on.
  void SetConnectTimeout(int milliseconds) { m_connectTimeout.store(milliseconds); }
  void SetRetryWait(int milliseconds) { m_retryWait.store(milliseconds); }
  // Connection attempts since the start (made or failed).
  int GetConnectAttempts() const { return m_attempts.load(); }

 protected:
  // Keeps address and port and starts `body` on the worker; false when a worker runs.
  bool StartWorker(const QString& address, int port, int intervalSeconds, std::function<void()> body);
  // Sets the stop flag, runs `beforeInterrupt` (may be empty), wakes the worker, waits for it and
  // closes the socket.
  void StopThread(const std::function<void()>& beforeInterrupt);
  // Waits on the stop event; true when the driver is stopping.
  bool WaitStop(int milliseconds);
  bool Stopping() const { return m_stop.load(); }
  // Connects the socket (closing what it held) with the connect time-out.
  bool Connect();

  platform::TcpSocket m_socket;
  std::atomic<int> m_connectTimeout{kConnectTimeoutMs};
  std::atomic<int> m_retryWait{kRetryWaitMs};
  static std::atomic<int> s_responseWait;
  static std::atomic<int> s_retryWait;
  static std::atomic<int> s_connectTimeout;

 private:
  std::string m_address;  // the worker's once started
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::mutex m_stopMutex;
  std::condition_variable m_stopEvent;
  bool m_stopSignalled = false;  // under m_stopMutex
  std::thread m_worker;
  std::atomic<int> m_attempts{0};
};

class CDriveNetworkPst : public CDriveNetwork {
 public:
  static constexpr std::size_t kReceiveSize = 4096;

  ~CDriveNetworkPst() override;

  // Starts the worker, which connects and logs on; true unless a worker runs.
  bool StartNetwork(const QString& address, int port, int intervalSeconds) override;
  // Sends "Exit" when connected, closes the connection, ends the worker and clears the records.
  void StopNetwork() override;

  // Non-zero when a reading was taken.
  virtual int Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) = 0;
  // "Start:" followed by every registered identifier with CR LF, in the code page.
  QByteArray LogOnText();
  // A new identifier while connected makes the worker connect and log on again, so the relay
  // learns it (a log-on goes out only right after a connect).
  int AddDevice(const DDeviceInfo& info) override;
  // How often the worker looks for a new identifier while it waits for data.
  static constexpr int kLogOnCheckMs = 250;

 protected:
  void StopWorker();

 private:
  void NetworkPushThread();
  bool ConnectAndLogOn();
  void Disconnect();

  std::atomic<bool> m_logOnAgain{false};

  std::mutex m_connectionLock;  // orders the worker's connection changes against the "Exit" of a stop
  bool m_connected = false;  // under m_connectionLock
};

class CDriveNetworkReq : public CDriveNetwork {
 public:
  static constexpr std::size_t kReceiveSize = 2048;
  static constexpr int kMinimumCyclePauseMs = 200;

  ~CDriveNetworkReq() override;

  bool StartNetwork(const QString& address, int port, int intervalSeconds) override;
  // Closes the connection, ends the worker and clears the records.
  void StopNetwork() override;

  // Milliseconds the model's devices need to answer.
  virtual int ResponseWaitMs() const = 0;
  // Sends the request; true when all of it was sent.
  virtual bool SendRequest(platform::TcpSocket& socket, const DPollRequest& request) = 0;
  // True when the reply was accepted.
  virtual bool ParseResponse(const uint8_t* bytes, std::size_t count, const DPollRequest& request) = 0;
  // Whether `bytes`, everything received since `request` went out, are already a complete reply
  // to it that ParseResponse accepts: the reply wait then ends. By default never.
  virtual bool IsCompleteReply(const uint8_t* bytes, std::size_t count, const DPollRequest& request) const;

  // One round trip on `socket`: the request, then its reply as soon as it is complete, or what has
  // come when the reply wait ends (a closed connection waits it out as well), parsed. True when the
  // reply was accepted and the connection stays usable; false also when the driver is stopping.
  // Adds the milliseconds spent on the reply to `waitedMs`. The polling thread's (or, while none
  // runs, a caller's).
  bool PollRequest(platform::TcpSocket& socket, const DPollRequest& request, long long& waitedMs);
  // Whether nothing waits on `socket`: no bytes beyond the last reply and no close.
  static bool IsQuiet(platform::TcpSocket& socket);

  // The reply wait for tests and tools (negative: the model's own).
  void SetResponseWait(int milliseconds) { m_responseWaitOverride.store(milliseconds); }
  int EffectiveResponseWait() const;

 protected:
  void StopWorker();

 private:
  void NetworkPollThread();

  std::atomic<int> m_responseWaitOverride{s_responseWait.load()};
  std::vector<uint8_t> m_reply;  // PollRequest's
};
