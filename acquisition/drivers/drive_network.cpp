#include "acquisition/drivers/drive_network.h"

#include <cerrno>

#include "platform/codepage.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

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

bool CDriveNetwork::StartWorker(const QString& address, int port, int intervalSeconds, std::function<void()> body) {
  if (m_worker.joinable()) return false;
  m_address = platform::codepage::FromUnicode(address.trimmed()).toStdString();
  m_port = static_cast<uint16_t>(port);
  m_interval.store(intervalSeconds);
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
}

bool CDriveNetwork::WaitStop(int milliseconds) {
  std::unique_lock lock(m_stopMutex);
  m_stopEvent.wait_for(lock, std::chrono::milliseconds(std::max(milliseconds, 0)), [this] { return m_stopSignalled; });
  return m_stop.load();
}

bool CDriveNetwork::Connect() {
  m_attempts.fetch_add(1);
  m_socket.Close();
  return m_socket.Connect(m_address, m_port, m_connectTimeout.load()) == 0;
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

bool CDriveNetworkPst::ConnectAndLogOn() {
  if (!Connect()) return false;
  // The text holds every identifier registered up to here.
  m_logOnAgain = false;
  const QByteArray text = LogOnText();
  std::lock_guard lock(m_connectionLock);
  if (Stopping()) return false;
  if (m_socket.Send(text.constData(), static_cast<std::size_t>(text.size()), nullptr, m_connectTimeout.load()) != 0) {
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
      connected = ConnectAndLogOn();
      if (!connected) {
        Disconnect();
        if (Stopping()) return;
        if (first) ConnectFailed();
        first = false;
        // A refused port fails at once: the pause keeps the retries from spinning.
        if (WaitStop(m_retryWait.load())) return;
        continue;
      }
      first = false;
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
    if (rc == ETIMEDOUT) continue;
    if (rc != 0 || received == 0) {
      // The server closed or dropped the connection: connect and log on again at once.
      Disconnect();
      connected = false;
      continue;
    }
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

int CDriveNetworkReq::EffectiveResponseWait() const {
  const int wait = m_responseWaitOverride.load();
  return wait >= 0 ? wait : ResponseWaitMs();
}

bool CDriveNetworkReq::IsCompleteReply(const uint8_t*, std::size_t, const DPollRequest&) const { return false; }

bool CDriveNetworkReq::PollRequest(platform::TcpSocket& socket, const DPollRequest& request, long long& waitedMs) {
  using Clock = std::chrono::steady_clock;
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
  return got > 0 && ParseResponse(m_reply.data(), got, request) && !closed;
}

bool CDriveNetworkReq::IsQuiet(platform::TcpSocket& socket) {
  uint8_t byte = 0;
  std::size_t n = 0;
  return socket.Receive(&byte, 1, &n, 0) == ETIMEDOUT;
}

void CDriveNetworkReq::NetworkPollThread() {
  bool last = Connect();
  if (!last) {
    if (Stopping()) return;
    ConnectFailed();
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
          if (WaitStop(m_retryWait.load())) return;
        }
      }
      last = PollRequest(m_socket, request, elapsed);
      if (Stopping()) return;
    }
    const long long pause =
        std::max<long long>(static_cast<long long>(m_interval.load()) * 1000 - elapsed, kMinimumCyclePauseMs);
    if (WaitStop(static_cast<int>(std::min<long long>(pause, 0x7FFFFFFF)))) return;
  }
}
