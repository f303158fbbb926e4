#include "acquisition/drivers/drive_serial.h"

#include "platform/messages.h"
#include "platform/prompt.h"
#include "platform/serial/serial_errors.h"
#include "platform/serial/serial_message.h"

#include <algorithm>
#include <chrono>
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

bool CDriveSerial::OpenPort(int port, int baud) {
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
  ClosePort();
  platform::Prompt::Message(text);
  return false;
}

void CDriveSerial::ClosePort() {
  if (m_port.IsOpen()) m_port.Close();
}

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
  return QStringLiteral("设备地址冲突：同一串口上的设备“%1”与设备“%2”使用同一通讯地址 %3，设备“%2”不能采集！")
      .arg(registered, refused, QString::number(address));
}

bool CDriveSerialReq::IsRunning() const { return m_worker.joinable(); }

bool CDriveSerialReq::StartSerial(int port, int baud, int intervalSeconds) {
  if (m_worker.joinable()) return false;
  if (!OpenPort(port, baud)) return false;
  m_interval.store(intervalSeconds);
  m_port.Purge();
  m_port.SetMask(5);
  {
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
}

int CDriveSerialReq::EffectiveReplyWait() const {
  const int wait = m_replyWaitOverride.load();
  return wait >= 0 ? wait : GetReplyWait();
}

int CDriveSerialReq::CyclePauseMs(int intervalSeconds, long long elapsedMs, int minimumMs) {
  const long long pause = std::max<long long>(static_cast<long long>(intervalSeconds) * 1000 - elapsedMs, minimumMs);
  return static_cast<int>(std::min<long long>(pause, 0x7FFFFFFF));
}

bool CDriveSerialReq::WriteRequest(CSerialWnd& port, const uint8_t* bytes, std::size_t size) {
  if (!port.IsOpen()) return false;
  port.Purge();
  unsigned long written = 0;
  return port.Write(bytes, size, &written, static_cast<unsigned long>(2 * size + 100)) == se::kSuccess;
}

bool CDriveSerialReq::WaitStop(int milliseconds) {
  std::unique_lock lock(m_stopMutex);
  m_stopEvent.wait_for(lock, std::chrono::milliseconds(std::max(milliseconds, 0)), [this] { return m_stopSignalled; });
  return m_stop.load();
}

void CDriveSerialReq::SerialPollThread() {
  while (!m_stop.load()) {
    const std::vector<DPollRequest> requests = BuildRequestList();
    long long elapsed = 0;
    for (const DPollRequest& request : requests) {
      SendRequest(m_port, request);
      const int wait = EffectiveReplyWait();
      if (WaitStop(wait)) return;
      // Whatever arrived during the wait is this request's reply; a later one is purged by the
      // next request.
      ReadPort(&request);
      elapsed += wait;
    }
    if (WaitStop(CyclePauseMs(m_interval.load(), elapsed, m_minimumPause.load()))) return;
  }
}

// ---------------------------------------------------------------------------------------------
// CDriveSerialPst

// Hands the port's notifications to the worker's queue.
class CDriveSerialPst::QueueTarget : public platform::SerialMessageTarget {
 public:
  explicit QueueTarget(platform::ThreadQueue* queue) : m_queue(queue) {}
  bool PostSerialMessage(const platform::SerialMessage& message) override {
    return m_queue->Post(static_cast<int>(message.message), message.wParam, message.lParam);
  }

 private:
  platform::ThreadQueue* m_queue;
};

CDriveSerialPst::CDriveSerialPst() = default;

CDriveSerialPst::~CDriveSerialPst() { StopWorker(); }

bool CDriveSerialPst::IsRunning() const { return m_worker.joinable(); }

bool CDriveSerialPst::StartSerial(int port, int baud, int intervalSeconds) {
  if (m_worker.joinable()) return false;
  if (!OpenPort(port, baud)) return false;
  m_interval.store(intervalSeconds);
  m_port.Purge();
  OnOpened(m_port);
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
    m_stop.store(true);
    // Once the setter returns the port posts nothing more to the queue.
    m_port.SetThreadMessage(nullptr, 0, 0, false);
    m_queue->Stop();
    m_worker.join();
  }
  m_stop.store(false);
  m_target.reset();
  m_queue.reset();
  ClosePort();
}

void CDriveSerialPst::WorkerThread(platform::ThreadQueue* queue) {
  platform::ThreadMessage message;
  while (!m_stop.load()) {
    if (queue->Wait(message, -1) != platform::ThreadQueue::kMessage) break;
    if (m_stop.load()) break;
    if (message.message == platform::WM_COMM_DATA_ARRIVED) ReadPort(nullptr);
  }
}
