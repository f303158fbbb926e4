/*
 * Runs one serial port and one worker thread per driver, either asking devices in turn or
 * listening to what they push. In the polled path the thread builds a request list, sends each
 * request, collects the answer in m_reply, hands it to the model's Parse and pauses for the rest
 * of the interval. In the pushed path the port posts notifications to a queue, and the worker
 * wakes to read and parse. Both share the m_lineDown flag: once a port is lost it is closed, and
 * the worker tries to open it again until it succeeds or is stopped. Stopping joins the worker
 * before the port is closed.
 */
#include "acquisition/drivers/drive_serial.h"

#include "platform/messages.h"
#include "platform/prompt.h"
#include "platform/serial/serial_errors.h"
#include "platform/serial/serial_message.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

namespace se = platform::serial_error;

// ---------------------------------------------------------------------------------------------
// CDriveSerial

QString CDriveSerial::PortInUseText(int port) {
  return QStringLiteral("打开串口失败，串口:%1 被占用！").arg(port);
}

QString CDriveSerial::PortInvalidText(int port) {
  return QStringLiteral("打开串口失败，串口:%1 无效！").arg(port);
}

QString CDriveSerial::UnknownErrorText() { return QStringLiteral("打开串口失败，未知错误！"); }

QString CDriveSerial::PortLostText(int port, const QString& reason) {
  // The port number is filled in first and the reason last, so a percent sign followed by a digit
  // in the system's text is not taken for a placeholder.
  return QStringLiteral("设备串口COM%1已断开, 该串口上的设备读不到数据: %2。串口接回后自动重新打开").arg(port).arg(reason);
}

QString CDriveSerial::PortBackText(int port) {
  return QStringLiteral("设备串口COM%1已恢复, 该串口上的设备继续采集").arg(port);
}

// Number and rate are stored before the attempt, because the worker's later attempts to open the
// port read them back through PortNumber and PortBaud. A negative rate is never passed to Setup;
// like a refused one it ends in the unknown-error text.
bool CDriveSerial::OpenPort(int port, int baud, bool quiet) {
  m_portNumber = port;
  m_baud = baud;
  long result = m_port.Open(port, kQueueSize, kQueueSize);
  if (result == se::kSuccess) {
    // A rate the port refuses leaves the port unusable for the devices: the start fails.
    if (baud >= 0 && m_port.Setup(static_cast<unsigned long>(baud), 8, CSerial::kParityNone, CSerial::kStopOne) ==
                        se::kSuccess) {
      return true;
    }
    result = se::kInvalidParameter;
  }
  QString text;
  if (result == se::kAccessDenied) {
    text = PortInUseText(port);
  } else if (result == se::kFileNotFound || result == se::kInvalidHandle) {
    text = PortInvalidText(port);
  } else {
    text = UnknownErrorText();
  }
  // Closed before the message is shown, so a port that opened but refused its rate is not held
  // while the user reads.
  ClosePort();
  if (!quiet) platform::Prompt::Message(text);
  return false;
}

void CDriveSerial::ClosePort() {
  if (m_port.IsOpen()) m_port.Close();
}

void CDriveSerial::ForgetLineDown() { m_lineDown.store(false); }

// A closed port counts as not lost, so a port already marked down is not reported twice. The
// hang-up is asked first; the path is compared after it, which catches an adapter that was
// unplugged and replaced by another device under the same name. `reason` is written only when the
// result is true.
bool CDriveSerial::LineLost(QString* reason) {
  if (!m_port.IsOpen()) return false;
  if (m_port.CheckHungUp()) {
    *reason = QString::fromLocal8Bit(m_port.GetHangUpText());
    return true;
  }
  if (m_port.IsPathCurrent()) return false;
  const std::string path = m_port.GetPath();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *reason = QString::fromLocal8Bit(path) + QStringLiteral(": ") + QString::fromLocal8Bit(CSerial::SystemErrorText(errno));
  } else {
    *reason = QStringLiteral("%1 已是另一个设备").arg(QString::fromLocal8Bit(path));
  }
  return true;
}

void CDriveSerial::MarkLineDown(const QString& reason) {
  // The path is taken while the port is still open, for the line on standard error below.
  const std::string path = m_port.GetPath();
  if (m_port.IsOpen()) m_port.Close();
  // The worker's alone: told before the flag shows it.
  if (m_lineDown.load()) return;
  std::fprintf(stderr, "serial port COM%d (%s) lost: %s; it is opened again once it can be\n", m_portNumber,
               path.c_str(), reason.toLocal8Bit().constData());
  platform::Prompt::Status(PortLostText(m_portNumber, reason));
  m_lineDown.store(true);
}

// Does nothing unless a loss was told before, so each return message pairs with a loss message.
// The flag is cleared last, after the user has been told.
void CDriveSerial::MarkLineUp() {
  if (!m_lineDown.load()) return;
  std::fprintf(stderr, "serial port COM%d (%s) opened again\n", m_portNumber, m_port.GetPath().c_str());
  platform::Prompt::Status(PortBackText(m_portNumber));
  m_lineDown.store(false);
}

// The bytes live in a local buffer that ends with this call, so a parser that needs them for a
// later frame has to copy them.
int CDriveSerial::ReadPort(const DPollRequest* request) {
  if (!m_port.IsOpen()) return 0;
  unsigned long waiting = 0;
  if (m_port.GetInputCount(&waiting) != se::kSuccess || waiting == 0) return 0;
  uint8_t stackBuffer[kStackBufferSize];
  std::vector<uint8_t> heapBuffer;
  uint8_t* buffer = stackBuffer;
  if (waiting > kStackBufferSize) {
    heapBuffer.resize(waiting);
    buffer = heapBuffer.data();
  }
  unsigned long got = 0;
  // The time-out grows with the amount: 20 waiting bytes allow 300 ms. Whatever arrived by then is
  // parsed, even if it is less than was announced.
  m_port.Read(buffer, waiting, &got, 10 * waiting + 100);
  if (got == 0) return 0;
  return Parse(buffer, got, request);
}

// ---------------------------------------------------------------------------------------------
// CDriveSerialReq

CDriveSerialReq::~CDriveSerialReq() { StopWorker(); }

int CDriveSerialReq::AddDevice(const DDeviceInfo& info) {
  const std::optional<QString> holder = AddDeviceUnlessAddressTaken(info);
  if (!holder) return 1;
  platform::Prompt::Message(AddressTakenText(*holder, info.deviceId, AddressByte(info.deviceId)));
  return 0;
}

QString CDriveSerialReq::AddressTakenText(const QString& registered, const QString& refused, int address) {
  // All three texts are filled in one pass, so an identifier that itself contains a percent
  // placeholder is not expanded again; the refused device appears twice.
  return QStringLiteral("设备地址冲突：同一串口上的设备“%1”与设备“%2”使用同一通讯地址 %3，设备“%2”不能采集！")
      .arg(registered, refused, QString::number(address));
}

bool CDriveSerialReq::IsRunning() const { return m_worker.joinable(); }

bool CDriveSerialReq::OpenForPolling(int port, int baud, bool quiet) {
  if (!OpenPort(port, baud, quiet)) return false;
  // The polling thread alone reads the port and nobody is told of arrivals: without the port's
  // listener a reply wait wakes straight from the line instead of from a hand-over by another
  // thread.
  m_port.StopListener(CSerial::kInfinite);
  m_port.SetupReadTimeouts(CSerial::kReadTimeoutBlocking);
  m_silenceUs = ReplySilenceUs(baud);
  // A freshly opened line owes no silence; a time left from before the loss must not delay the
  // first request.
  m_quietUntil = {};
  m_port.Purge();
  m_port.SetMask(5);
  return true;
}

bool CDriveSerialReq::StartSerial(int port, int baud, int intervalSeconds) {
  if (m_worker.joinable()) return false;
  if (!OpenForPolling(port, baud)) return false;
  m_interval.store(intervalSeconds);
  {
    // Both stop marks are reset before the thread exists. The signalled mark stays set after a
    // stop, so without this the new thread's waits would return at once.
    std::lock_guard lock(m_stopMutex);
    m_stopSignalled = false;
  }
  m_stop.store(false);
  try {
    m_worker = std::thread(&CDriveSerialReq::SerialPollThread, this);
  } catch (const std::system_error&) {
    ClosePort();
    platform::Prompt::Message(UnknownErrorText());
    return false;
  }
  return true;
}

void CDriveSerialReq::StopSerial() {
  StopWorker();
  ClearRecords();
}

// The flag is set before the event is signalled, so a waiter woken by the event also reads m_stop
// as true. Changing the mark under the mutex keeps a waiter from missing it between its check and
// its sleep. The port is closed after the join because the thread uses it without a lock.
void CDriveSerialReq::StopWorker() {
  if (m_worker.joinable()) {
    m_stop.store(true);
    {
      std::lock_guard lock(m_stopMutex);
      m_stopSignalled = true;
    }
    m_stopEvent.notify_all();
    m_worker.join();
  }
  m_stop.store(false);
  ClosePort();
  ForgetLineDown();
}

// Zero is a valid override and means no waiting at all; only a negative value falls back to the
// model's own wait.
int CDriveSerialReq::EffectiveReplyWait() const {
  const int wait = m_replyWaitOverride.load();
  return wait >= 0 ? wait : GetReplyWait();
}

bool CDriveSerialReq::IsCompleteReply(const uint8_t*, std::size_t, const DPollRequest&) const { return false; }

// Rounded up, so the silence is never shorter than 3.5 characters. At 9600 baud 38500000 / 9600
// gives 4010.4, hence 4011 microseconds; at 115200 it is 335. A rate of zero or less gives no
// silence.
long long CDriveSerialReq::ReplySilenceUs(int baud) {
  if (baud <= 0) return 0;
  const long long bitsUs = 35LL * kCharacterBits * 100000;  // 3.5 characters, in bit-microseconds
  return (bitsUs + baud - 1) / baud;
}

void CDriveSerialReq::WaitSilence(std::chrono::steady_clock::time_point until) {
  constexpr auto kSpin = std::chrono::microseconds(150);
  if (std::chrono::steady_clock::now() + kSpin < until) std::this_thread::sleep_until(until - kSpin);
  while (std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

// With a 10 s interval, a cycle that took 3200 ms is followed by 6800 ms; one that took 9900 ms
// leaves 100, which a minimum of 200 raises to 200. The sum is done in 64 bits and capped to fit
// an int.
int CDriveSerialReq::CyclePauseMs(int intervalSeconds, long long elapsedMs, int minimumMs) {
  const long long pause = std::max<long long>(static_cast<long long>(intervalSeconds) * 1000 - elapsedMs, minimumMs);
  return static_cast<int>(std::min<long long>(pause, 0x7FFFFFFF));
}

bool CDriveSerialReq::WriteRequest(CSerialWnd& port, const uint8_t* bytes, std::size_t size) {
  if (!port.IsOpen()) return false;
  // Bytes of an earlier, late reply are thrown away here; otherwise the next wait would take them
  // for the answer to this request.
  port.Purge();
  unsigned long written = 0;
  return port.Write(bytes, size, &written, static_cast<unsigned long>(2 * size + 100)) == se::kSuccess;
}

bool CDriveSerialReq::WaitStop(int milliseconds) {
  std::unique_lock lock(m_stopMutex);
  m_stopEvent.wait_for(lock, std::chrono::milliseconds(std::max(milliseconds, 0)), [this] { return m_stopSignalled; });
  return m_stop.load();
}

// The pause is cut into slices so that the port is looked at in between: 1200 ms become 500, 500
// and 200. On a lost port it returns false, not true, so the polling loop goes round and finds the
// line down.
bool CDriveSerialReq::PauseCycle(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  QString reason;
  for (;;) {
    // Rounded up so that a rest below one millisecond still sleeps instead of turning the loop
    // into a busy one.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return m_stop.load();
    if (WaitStop(static_cast<int>(std::min<long long>(left, kLineCheckMs)))) return true;
    if (LineLost(&reason)) {
      MarkLineDown(reason);
      return false;
    }
  }
}

bool CDriveSerialReq::WaitStopUntil(std::chrono::steady_clock::time_point until) {
  if (std::chrono::steady_clock::now() >= until) return m_stop.load();
  std::unique_lock lock(m_stopMutex);
  m_stopEvent.wait_until(lock, until, [this] { return m_stopSignalled; });
  return m_stop.load();
}

// The deadline is fixed at the start and arriving bytes do not extend it. True means only that the
// wait is over: m_reply may be empty, partial or complete. A wait of zero goes straight to the
// last read.
bool CDriveSerialReq::AwaitReply(const DPollRequest& request, int waitMs) {
  using Clock = std::chrono::steady_clock;
  // A stop is seen within this long while bytes are awaited.
  constexpr long long kStopSliceMs = 20;
  // Bytes taken per read; more wait for the next.
  constexpr std::size_t kChunk = 512;
  m_reply.clear();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  for (;;) {
    if (m_stop.load()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      // What came in since the last read still belongs to the wait.
      unsigned long waiting = 0;
      if (m_port.GetInputCount(&waiting) == se::kSuccess && waiting > 0) {
        const std::size_t had = m_reply.size();
        m_reply.resize(had + waiting);
        unsigned long got = 0;
        m_port.Read(m_reply.data() + had, waiting, &got, 10 * waiting + 100);
        m_reply.resize(had + got);
      }
      return true;
    }
    const long long left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // Whatever arrives, as soon as it does, all at once.
    const std::size_t had = m_reply.size();
    // The buffer grows by a whole chunk and is cut back to what came: 5 bytes become 517, and
    // after 3 more arrive 8 remain. The model is then asked about everything collected so far, so
    // a reply may come in pieces.
    m_reply.resize(had + kChunk);
    unsigned long got = 0;
    const long result =
        m_port.ReadSome(m_reply.data() + had, kChunk, &got, static_cast<unsigned long>(std::min(left, kStopSliceMs)));
    m_reply.resize(had + got);
    if (got > 0) {
      if (IsCompleteReply(m_reply.data(), m_reply.size(), request)) {
        m_quietUntil = Clock::now() + std::chrono::microseconds(m_silenceUs);
        return true;
      }
    } else if (result != se::kTimeout && result != se::kSuccess) {
      // A closed or hung-up line brings nothing more: the wait is waited out as it is.
      return !WaitStopUntil(deadline);
    }
  }
}

// The result of the write is not looked at: a failed write shows as an empty reply, which makes
// the cycle check the line.
bool CDriveSerialReq::PollRequest(const DPollRequest& request) {
  SendRequest(m_port, request);
  if (!AwaitReply(request, EffectiveReplyWait())) return false;
  // What arrived within the wait is this request's reply; a later one is purged by the next
  // request.
  if (!m_reply.empty()) Parse(m_reply.data(), m_reply.size(), &request);
  return true;
}

bool CDriveSerialReq::PollCycle(const std::vector<DPollRequest>& requests) {
  // The silences are a few hundred microseconds at high rates: this thread's timed waits end when
  // due, not up to the system's default 50 us later.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  QString reason;
  for (const DPollRequest& request : requests) {
    WaitSilence(m_quietUntil);  // a few milliseconds at most: a stop is seen right after
    if (m_stop.load()) return false;
    if (!PollRequest(request)) return false;
    // A device that answered proves the line; a missing reply may be a lost port.
    if (m_reply.empty() && LineLost(&reason)) {
      MarkLineDown(reason);
      return true;
    }
  }
  // Catches a port lost after devices had answered, and it is the one check made when the request
  // list is empty. The result is still true, since false is kept for a stop; the caller reads the
  // loss from IsLineDown.
  if (LineLost(&reason)) MarkLineDown(reason);
  return true;
}

void CDriveSerialReq::SerialPollThread() {
  while (!m_stop.load()) {
    if (IsLineDown()) {
      // A lost port: looked for again after each wait, polled again once it opens.
      if (WaitStop(ReopenWait())) return;
      // A failed attempt leaves the line marked down, so the loop comes back to the wait above. It
      // is quiet because a message box would hold up this thread.
      if (!OpenForPolling(PortNumber(), PortBaud(), true)) continue;
      MarkLineUp();
    }
    // Built anew for each cycle, so a change in what the model returns takes effect from the next
    // cycle on.
    const std::vector<DPollRequest> requests = BuildRequestList();
    const auto start = std::chrono::steady_clock::now();
    if (!PollCycle(requests)) return;
    if (IsLineDown()) continue;
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (PauseCycle(CyclePauseMs(m_interval.load(), elapsed, m_minimumPause.load()))) return;
  }
}

// ---------------------------------------------------------------------------------------------
// CDriveSerialPst

// Hands the port's notifications to the worker's queue.
class CDriveSerialPst::QueueTarget : public platform::SerialMessageTarget {
 public:
  // The queue is borrowed and has to outlive this object, which is why the owner releases the
  // target before the queue.
  explicit QueueTarget(platform::ThreadQueue* queue) : m_queue(queue) {}
  bool PostSerialMessage(const platform::SerialMessage& message) override {
    return m_queue->Post(static_cast<int>(message.message), message.wParam, message.lParam);
  }

 private:
  platform::ThreadQueue* m_queue;
};

CDriveSerialPst::CDriveSerialPst() = default;

CDriveSerialPst::~CDriveSerialPst() { StopWorker(); }

int CDriveSerialPst::AddDeviceByAddress(const DDeviceInfo& info) {
  const std::optional<QString> holder = AddDeviceUnlessAddressTaken(info);
  if (!holder) return 1;
  platform::Prompt::Message(CDriveSerialReq::AddressTakenText(*holder, info.deviceId, DeviceAddress(info.deviceId)));
  return 0;
}

bool CDriveSerialPst::IsRunning() const { return m_worker.joinable(); }

bool CDriveSerialPst::StartSerial(int port, int baud, int intervalSeconds) {
  if (m_worker.joinable()) return false;
  if (!OpenPort(port, baud)) return false;
  m_interval.store(intervalSeconds);
  m_port.Purge();
  OnOpened(m_port);
  // Queue and target exist before the thread, and the port is given the target only after the
  // thread has started. If the thread cannot be created, both can thus be dropped without the port
  // knowing them.
  m_queue = std::make_unique<platform::ThreadQueue>();
  m_target = std::make_unique<QueueTarget>(m_queue.get());
  m_stop.store(false);
  try {
    m_worker = std::thread(&CDriveSerialPst::WorkerThread, this, m_queue.get());
  } catch (const std::system_error&) {
    m_target.reset();
    m_queue.reset();
    ClosePort();
    platform::Prompt::Message(UnknownErrorText());
    return false;
  }
  m_port.SetThreadMessage(m_target.get(), platform::WM_COMM_DATA_ARRIVED, 0, true);
  return true;
}

void CDriveSerialPst::StopSerial() {
  StopWorker();
  OnClosed();
}

void CDriveSerialPst::StopWorker() {
  if (m_worker.joinable()) {
    {
      // A port the worker opens again meanwhile is handed no queue after this.
      std::lock_guard lock(m_lineMutex);
      m_stop.store(true);
      // Once the setter returns the port posts nothing more to the queue.
      m_port.SetThreadMessage(nullptr, 0, 0, false);
    }
    // Wakes a worker that sleeps in Wait, which then reports kStopped. The target and queue are
    // released only after the join, because the worker may still use both.
    m_queue->Stop();
    m_worker.join();
  }
  m_stop.store(false);
  m_target.reset();
  m_queue.reset();
  ClosePort();
  ForgetLineDown();
}

// The stop flag is read under the lock. Either the reopening finishes first and the stop then
// detaches the queue again, or the stop comes first and nothing is opened.
bool CDriveSerialPst::ReopenPort() {
  std::lock_guard lock(m_lineMutex);
  if (m_stop.load()) return false;
  if (!OpenPort(PortNumber(), PortBaud(), true)) return false;
  m_port.Purge();
  OnOpened(m_port);
  m_port.SetThreadMessage(m_target.get(), platform::WM_COMM_DATA_ARRIVED, 0, true);
  return true;
}

void CDriveSerialPst::WorkerThread(platform::ThreadQueue* queue) {
  platform::ThreadMessage message;
  QString reason;
  while (!m_stop.load()) {
    // The time-out doubles as a timer: a silent but healthy port is checked at this pace, while a
    // lost one is looked for at the reopening pace.
    const platform::ThreadQueue::WaitResult waited = queue->Wait(message, IsLineDown() ? ReopenWait() : kLineCheckMs);
    if (waited == platform::ThreadQueue::kStopped || m_stop.load()) break;
    if (IsLineDown()) {
      // Notifications of the lost port are stale; the port is looked for once per wait.
      if (waited == platform::ThreadQueue::kTimeout && ReopenPort()) MarkLineUp();
      continue;
    }
    if (waited == platform::ThreadQueue::kMessage && message.message == platform::WM_COMM_DATA_ARRIVED) {
      ReadPort(nullptr);
    }
    if (LineLost(&reason)) {
      // Detached before the port is closed, so the lost port no longer holds the target;
      // ReopenPort hands it over again.
      m_port.SetThreadMessage(nullptr, 0, 0, false);
      MarkLineDown(reason);
    }
  }
}
