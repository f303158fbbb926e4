#include "acquisition/drivers/drive_network.h"

#include "platform/codepage.h"
#include "platform/prompt.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

QString SystemText(int error) {
  char buffer[256] = {};
  return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

// Keepalive and the limit for unacknowledged data on a connected socket; false when the system
// refused one of them.
bool KeepAlive(int fd) {
  const int on = 1;
  const int idle = CDriveNetwork::kKeepAliveIdleS;
  const int interval = CDriveNetwork::kKeepAliveIntervalS;
  const int probes = CDriveNetwork::kKeepAliveProbes;
  const unsigned int unacknowledged = CDriveNetwork::kUnacknowledgedMs;
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CDriveNetwork

std::atomic<int> CDriveNetwork::s_responseWait{-1};
std::atomic<int> CDriveNetwork::s_retryWait{CDriveNetwork::kRetryWaitMs};
std::atomic<int> CDriveNetwork::s_connectTimeout{CDriveNetwork::kConnectTimeoutMs};

CDriveNetwork::CDriveNetwork() : m_connectTimeout(s_connectTimeout.load()), m_retryWait(s_retryWait.load()) {}

void CDriveNetwork::SetDefaultWaits(int responseWaitMs, int retryWaitMs, int connectTimeoutMs) {
  s_responseWait.store(responseWaitMs);
  s_retryWait.store(retryWaitMs);
  s_connectTimeout.store(connectTimeoutMs);
}

QString CDriveNetwork::LinkLostText(const QString& peer, const QString& reason) {
  return QStringLiteral("网络设备%1已断开, 该连接上的设备读不到数据: %2。连接恢复后自动继续采集").arg(peer, reason);
}

QString CDriveNetwork::LinkBackText(const QString& peer) {
  return QStringLiteral("网络设备%1已恢复, 该连接上的设备继续采集").arg(peer);
}

QString CDriveNetwork::SilenceText(int seconds) {
  return QStringLiteral("连接上 %1 秒没有收到数据, 已重新连接").arg(seconds);
}

QString CDriveNetwork::PeerText() const { return m_peer; }

int CDriveNetwork::SilenceLimitMs() const {
  const int set = m_silenceOverride.load();
  if (set >= 0) return set;
  const long long intervals =
      static_cast<long long>(kSilentIntervals) * std::max(m_interval.load(), 1) * 1000;
  return static_cast<int>(std::min<long long>(std::max<long long>(intervals, MinimumSilenceMs()), 0x7FFFFFFF));
}

void CDriveNetwork::Heard() {
  m_heard = Clock::now();
  if (!m_linkDown.load()) return;
  std::fprintf(stderr, "network device %s: data received again\n", m_peer.toLocal8Bit().constData());
  platform::Prompt::Status(LinkBackText(m_peer));
  m_linkDown.store(false);
}

void CDriveNetwork::RestartSilence() { m_heard = Clock::now(); }

bool CDriveNetwork::SilentTooLong() const {
  return Clock::now() - m_heard >= std::chrono::milliseconds(SilenceLimitMs());
}

void CDriveNetwork::MarkLinkDown(const QString& reason) {
  // Told before the flag shows it.
  if (m_linkDown.load()) return;
  std::fprintf(stderr, "network device %s lost: %s; it is connected to again every %d ms\n",
               m_peer.toLocal8Bit().constData(), reason.toLocal8Bit().constData(), m_retryWait.load());
  platform::Prompt::Status(LinkLostText(m_peer, reason));
  m_linkDown.store(true);
}

QString CDriveNetwork::ConnectError() const {
  // The socket's answer for an address that gives no IPv4 address.
  if (m_lastError == EINVAL) return QStringLiteral("地址无法解析");
  return SystemText(m_lastError);
}

bool CDriveNetwork::StartWorker(const QString& address, int port, int intervalSeconds, std::function<void()> body) {
  if (m_worker.joinable()) return false;
  m_address = platform::codepage::FromUnicode(address.trimmed()).toStdString();
  m_port = static_cast<uint16_t>(port);
  m_peer = QStringLiteral("%1:%2").arg(address.trimmed()).arg(port);
  m_interval.store(intervalSeconds);
  m_linkDown.store(false);
  m_heard = Clock::now();
  {
    std::lock_guard lock(m_stopMutex);
    m_stopSignalled = false;
  }
  m_stop.store(false);
  m_attempts.store(0);
  m_socket.ClearInterrupt();
  try {
    m_worker = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CDriveNetwork::StopThread(const std::function<void()>& beforeInterrupt) {
  if (m_worker.joinable()) {
    m_stop.store(true);
    {
      std::lock_guard lock(m_stopMutex);
      m_stopSignalled = true;
    }
    m_stopEvent.notify_all();
    if (beforeInterrupt) beforeInterrupt();
    m_socket.Interrupt();
    m_worker.join();
  }
  m_stop.store(false);
  m_socket.Close();
  m_socket.ClearInterrupt();
  // A stopped driver has no lost device to tell of.
  m_linkDown.store(false);
}

bool CDriveNetwork::WaitStop(int milliseconds) {
  std::unique_lock lock(m_stopMutex);
  m_stopEvent.wait_for(lock, std::chrono::milliseconds(std::max(milliseconds, 0)), [this] { return m_stopSignalled; });
  return m_stop.load();
}

bool CDriveNetwork::Connect() {
  m_attempts.fetch_add(1);
  m_socket.Close();
  m_lastError = m_socket.Connect(m_address, m_port, m_connectTimeout.load());
  if (m_lastError != 0) return false;
  if (!KeepAlive(m_socket.Handle())) {
    std::fprintf(stderr, "network device %s: keepalive not set: %s\n", m_peer.toLocal8Bit().constData(),
                 SystemText(errno).toLocal8Bit().constData());
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// CDriveNetworkPst

CDriveNetworkPst::~CDriveNetworkPst() { StopWorker(); }

bool CDriveNetworkPst::StartNetwork(const QString& address, int port, int intervalSeconds) {
  return StartWorker(address, port, intervalSeconds, [this] { NetworkPushThread(); });
}

void CDriveNetworkPst::StopNetwork() {
  StopWorker();
  ClearRecords();
}

void CDriveNetworkPst::StopWorker() {
  StopThread([this] {
    std::lock_guard lock(m_connectionLock);
    if (m_connected) {
      static constexpr char kExit[] = "Exit";
      m_socket.Send(kExit, 4, nullptr, 500);
    }
  });
  std::lock_guard lock(m_connectionLock);
  m_connected = false;
}

QByteArray CDriveNetworkPst::LogOnText() {
  QString text = QStringLiteral("Start:");
  for (const QString& id : GetDeviceIds()) text += id + QStringLiteral("\r\n");
  return platform::codepage::FromUnicode(text);
}

int CDriveNetworkPst::AddDevice(const DDeviceInfo& info) {
  bool known = false;
  for (const QString& id : GetDeviceIds()) known = known || id == info.deviceId;
  const int added = CDriveNetwork::AddDevice(info);
  if (added && !known) m_logOnAgain = true;
  return added;
}

bool CDriveNetworkPst::ConnectAndLogOn(QString* failure) {
  if (!Connect()) {
    *failure = ConnectError();
    return false;
  }
  // The text holds every identifier registered up to here.
  m_logOnAgain = false;
  const QByteArray text = LogOnText();
  std::lock_guard lock(m_connectionLock);
  if (Stopping()) return false;
  const int rc = m_socket.Send(text.constData(), static_cast<std::size_t>(text.size()), nullptr, m_connectTimeout.load());
  if (rc != 0) {
    char buffer[256] = {};
    *failure = QStringLiteral("登录未发出 (%1)").arg(QString::fromLocal8Bit(strerror_r(rc, buffer, sizeof buffer)));
    return false;
  }
  m_connected = true;
  return true;
}

void CDriveNetworkPst::Disconnect() {
  std::lock_guard lock(m_connectionLock);
  m_connected = false;
  m_socket.Close();
}

void CDriveNetworkPst::NetworkPushThread() {
  bool connected = false;
  bool first = true;
  std::vector<uint8_t> buffer(kReceiveSize);
  while (!Stopping()) {
    if (!connected) {
      QString failure;
      connected = ConnectAndLogOn(&failure);
      if (!connected) {
        Disconnect();
        if (Stopping()) return;
        if (first) ConnectFailed();
        first = false;
        MarkLinkDown(failure);
        // A refused port fails at once: the pause keeps the retries from spinning.
        if (WaitStop(m_retryWait.load())) return;
        continue;
      }
      first = false;
      // A new connection has its whole silence limit before it counts as lost.
      RestartSilence();
    }
    if (m_logOnAgain.load()) {
      // A device joined after the log-on: a new connection logs on with every identifier.
      Disconnect();
      connected = false;
      continue;
    }
    std::size_t received = 0;
    const int rc = m_socket.Receive(buffer.data(), buffer.size(), &received, kLogOnCheckMs);
    if (Stopping()) return;
    // A connection that keepalive found dead also ends with ETIMEDOUT, but shows as closed.
    if (rc == ETIMEDOUT && !m_socket.PeerClosed()) {
      if (SilentTooLong()) {
        // Nothing for too long (a relay server stuck, or gone without closing): a new connection.
        MarkLinkDown(SilenceText((SilenceLimitMs() + 999) / 1000));
        Disconnect();
        connected = false;
      }
      continue;
    }
    if (rc != 0 || received == 0) {
      // The server closed or dropped the connection: connect and log on again at once.
      Disconnect();
      connected = false;
      continue;
    }
    Heard();
    Parse(buffer.data(), received, nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// CDriveNetworkReq

CDriveNetworkReq::~CDriveNetworkReq() { StopWorker(); }

bool CDriveNetworkReq::StartNetwork(const QString& address, int port, int intervalSeconds) {
  return StartWorker(address, port, intervalSeconds, [this] { NetworkPollThread(); });
}

void CDriveNetworkReq::StopNetwork() {
  StopWorker();
  ClearRecords();
}

void CDriveNetworkReq::StopWorker() { StopThread({}); }

int CDriveNetworkReq::MinimumSilenceMs() const {
  return static_cast<int>(std::min<long long>(static_cast<long long>(kSilentIntervals) * EffectiveResponseWait(), 0x7FFFFFFF));
}

int CDriveNetworkReq::EffectiveResponseWait() const {
  const int wait = m_responseWaitOverride.load();
  return wait >= 0 ? wait : ResponseWaitMs();
}

bool CDriveNetworkReq::IsCompleteReply(const uint8_t*, std::size_t, const DPollRequest&) const { return false; }

bool CDriveNetworkReq::PollRequest(platform::TcpSocket& socket, const DPollRequest& request, long long& waitedMs) {
  m_replyBytes = 0;
  if (m_reply.size() != kReceiveSize) m_reply.resize(kReceiveSize);
  SendRequest(socket, request);
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(EffectiveResponseWait());
  const auto left = [&] {
    return static_cast<int>(
        std::max<long long>(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0));
  };
  // What arrives within the wait is the reply (several segments are joined). It is taken as soon
  // as it is complete; otherwise the wait is waited out and what has come by then is parsed.
  std::size_t got = 0;
  bool closed = false;
  while (got < m_reply.size()) {
    std::size_t n = 0;
    const int rc = socket.Receive(m_reply.data() + got, m_reply.size() - got, &n, left());
    if (Stopping()) return false;
    if (rc == ETIMEDOUT) break;
    if (rc != 0 || n == 0) {
      // Closed or broken: nothing more comes; the wait is waited out as it is.
      closed = true;
      if (WaitStop(left())) return false;
      break;
    }
    got += n;
    if (IsCompleteReply(m_reply.data(), got, request)) break;
  }
  waitedMs += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  m_replyBytes = got;
  return got > 0 && ParseResponse(m_reply.data(), got, request) && !closed;
}

bool CDriveNetworkReq::IsQuiet(platform::TcpSocket& socket) {
  uint8_t byte = 0;
  std::size_t n = 0;
  // A connection that keepalive found dead ends its receive with ETIMEDOUT too.
  return socket.Receive(&byte, 1, &n, 0) == ETIMEDOUT && !socket.PeerClosed();
}

void CDriveNetworkReq::NetworkPollThread() {
  bool last = Connect();
  if (!last) {
    if (Stopping()) return;
    ConnectFailed();
    MarkLinkDown(ConnectError());
  }
  while (!Stopping()) {
    const std::vector<DPollRequest> requests = BuildRequestList();
    long long elapsed = 0;
    for (const DPollRequest& request : requests) {
      // Bytes beyond the last reply, or a peer that has closed: as after a bad reply.
      if (last && !IsQuiet(m_socket)) last = false;
      if (!last) {
        // A missing or rejected reply, or no connection: the request goes out on a new one.
        while (!Connect()) {
          if (Stopping()) return;
          MarkLinkDown(ConnectError());
          if (WaitStop(m_retryWait.load())) return;
        }
      }
      last = PollRequest(m_socket, request, elapsed);
      if (Stopping()) return;
      if (m_replyBytes > 0) {
        Heard();
      } else if (SilentTooLong()) {
        // Connections made and asked, and nothing comes back: the next request goes out on a new one.
        MarkLinkDown(SilenceText((SilenceLimitMs() + 999) / 1000));
      }
    }
    const long long pause =
        std::max<long long>(static_cast<long long>(m_interval.load()) * 1000 - elapsed, kMinimumCyclePauseMs);
    if (PauseCycle(static_cast<int>(std::min<long long>(pause, 0x7FFFFFFF)), last)) return;
  }
}

bool CDriveNetworkReq::PauseCycle(int milliseconds, bool& last) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const long long left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    if (WaitStop(static_cast<int>(std::min<long long>(left, kLinkCheckMs)))) return true;
    if (!last || !m_socket.PeerClosed()) continue;
    // Closed by the far end (the device stopped or restarted): connected to again now, so a device
    // that is gone is told at once; the polling keeps its pace.
    last = Connect();
    if (!last) {
      if (Stopping()) return true;
      MarkLinkDown(ConnectError());
    }
  }
}
