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
//
// A lost device is told in the status bar as a lost serial adapter is (no box): a connection that
// cannot be made (refused, unreachable, timed out), or one that has received nothing for
// kSilentIntervals sample intervals (a device that stops answering without closing, a relay server
// that sends nothing); the silent connection is closed and made again. Every connection has TCP
// keepalive on, so one whose far machine went off without closing it ends within about
// kKeepAliveIdleS + kKeepAliveProbes x kKeepAliveIntervalS seconds even while nothing is sent. The
// first bytes received after a loss tell the return. The latest values stay meanwhile, so storage
// and the offline alarm treat the devices as silent.

#include "acquisition/drivers/drive_ext.h"
#include "platform/net/tcp_socket.h"

#include <atomic>
#include <chrono>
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
  // A connection that has received nothing for this many sample intervals (intervals under a second
  // count as one second) is taken as lost: told, closed and made again.
  static constexpr int kSilentIntervals = 3;
  // TCP keepalive of every connection: the first probe after this many idle seconds, then one
  // every kKeepAliveIntervalS seconds; kKeepAliveProbes unanswered probes end the connection.
  static constexpr int kKeepAliveIdleS = 10;
  static constexpr int kKeepAliveIntervalS = 5;
  static constexpr int kKeepAliveProbes = 3;
  // Data sent and not acknowledged for this long ends the connection as well (TCP_USER_TIMEOUT;
  // the same span as the keepalive's).
  static constexpr int kUnacknowledgedMs = (kKeepAliveIdleS + kKeepAliveProbes * kKeepAliveIntervalS) * 1000;

  // Status-bar texts of a lost device ("%1" address:port, "%2" the reason) and of its return.
  static QString LinkLostText(const QString& peer, const QString& reason);
  static QString LinkBackText(const QString& peer);
  // The reason of a connection that has received nothing for `seconds`.
  static QString SilenceText(int seconds);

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
  // Whether the device is lost (told) and has not been heard from since.
  bool IsLinkDown() const { return m_linkDown.load(); }
  // How long a connection may receive nothing before it is taken as lost: kSilentIntervals sample
  // intervals, and at least MinimumSilenceMs. SetSilenceLimit sets it for tests and tools (negative:
  // that rule), from the next check on.
  int SilenceLimitMs() const;
  void SetSilenceLimit(int milliseconds) { m_silenceOverride.store(milliseconds); }
  // "address:port" as the user entered them.
  QString PeerText() const;

 protected:
  // Keeps address and port and starts `body` on the worker; false when a worker runs.
  bool StartWorker(const QString& address, int port, int intervalSeconds, std::function<void()> body);
  // Sets the stop flag, runs `beforeInterrupt` (may be empty), wakes the worker, waits for it and
  // closes the socket.
  void StopThread(const std::function<void()>& beforeInterrupt);
  // Waits on the stop event; true when the driver is stopping.
  bool WaitStop(int milliseconds);
  bool Stopping() const { return m_stop.load(); }
  // Connects the socket (closing what it held) with the connect time-out, and turns keepalive on.
  // On failure ConnectError tells why in the system's words.
  bool Connect();
  QString ConnectError() const;
  // The shortest silence of a connection that counts as a loss (the polling class: its reply waits).
  virtual int MinimumSilenceMs() const { return 0; }

  // The worker's: bytes were received (a lost device is back), silence is counted from now on.
  void Heard();
  // The worker's: silence is counted from now on (a connection just made).
  void RestartSilence();
  // The worker's: the connection has received nothing for longer than SilenceLimitMs.
  bool SilentTooLong() const;
  // The worker's: tells the loss once (status bar, one line on standard error).
  void MarkLinkDown(const QString& reason);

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
  QString m_peer;  // "address:port", the worker's once started
  int m_lastError = 0;  // of the last failed Connect, the worker's
  std::atomic<bool> m_linkDown{false};
  std::atomic<int> m_silenceOverride{-1};
  std::chrono::steady_clock::time_point m_heard{};  // the worker's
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
  // `failure`: why it failed, in the system's words.
  bool ConnectAndLogOn(QString* failure);
  void Disconnect();

  std::atomic<bool> m_logOnAgain{false};

  std::mutex m_connectionLock;  // orders the worker's connection changes against the "Exit" of a stop
  bool m_connected = false;  // under m_connectionLock
};

class CDriveNetworkReq : public CDriveNetwork {
 public:
  static constexpr std::size_t kReceiveSize = 2048;
  static constexpr int kMinimumCyclePauseMs = 200;
  // While the worker pauses between two cycles it looks this often whether the far end closed the
  // connection.
  static constexpr int kLinkCheckMs = 500;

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
  // A device gets kSilentIntervals whole reply waits before its silence counts as a loss.
  int MinimumSilenceMs() const override;

 private:
  void NetworkPollThread();
  // The pause between two cycles; a connection the far end closed meanwhile is made again at once
  // (`last` tells whether it stands). True when the driver is stopping.
  bool PauseCycle(int milliseconds, bool& last);

  std::atomic<int> m_responseWaitOverride{s_responseWait.load()};
  std::vector<uint8_t> m_reply;  // PollRequest's
  std::size_t m_replyBytes = 0;  // what the last PollRequest received
};
