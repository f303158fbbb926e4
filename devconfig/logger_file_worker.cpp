/*
 * Runs the slow serial work for a logger on one thread, fed by a message queue. ReadFileList and
 * ReadFile only post a request; ThreadMain takes it, opens the port, does the exchange, closes the
 * port and reports through signals. A download takes its record count from the list read before
 * it, so the list comes first. m_mutex guards the file list and the end flag, while the stop flag
 * and the stored count are atomics. Stop ends the queue and waits for the thread.
 */
#include "devconfig/logger_file_worker.h"

#include "core/korb/singleton.h"
#include "core/model/device.h"
#include "core/storage/basic_db.h"
#include "core/storage/database_manager.h"
#include "platform/messages.h"
#include "platform/prompt.h"
#include "platform/serial/serial.h"

namespace {

// Guards g_factory, which SetConnectionFactory may replace while a worker thread is copying it.
std::mutex g_factoryMutex;
CLoggerFileWorker::ConnectionFactory g_factory;

// 24 hours are 86,400,000 ms, which fits a 32-bit int; about 24.8 days would be the limit.
constexpr int kQuestionWaitMs = 24 * 3600 * 1000;  // the user's answer; closing cancels it sooner

}  // namespace

// The address is the low byte of the serial number's value: a value of 300 (0x12C) gives 0x2C, or
// 44. Without a device it is 0.
CLoggerFileWorker::CLoggerFileWorker(CDevice* device, int port, int baud, QObject* parent)
    : QObject(parent),
      m_device(device),
      m_port(port),
      m_baud(baud),
      m_address(device ? SerialNumberValue(device->GetSerialNum()) & 0xFF : 0),
      m_queue(std::make_unique<platform::ThreadQueue>()) {}

// A std::thread destroyed while still joinable terminates the program, so the thread is joined or
// detached here. After an earlier Stop this returns at once.
CLoggerFileWorker::~CLoggerFileWorker() { Stop(); }

void CLoggerFileWorker::SetConnectionFactory(ConnectionFactory factory) {
  std::lock_guard lock(g_factoryMutex);
  g_factory = std::move(factory);
}

void CLoggerFileWorker::Start() {
  // A second Start is ignored, because assigning to a joinable std::thread would terminate the
  // program.
  if (m_thread.joinable()) return;
  m_thread = std::thread([this] { ThreadMain(); });
}

void CLoggerFileWorker::ReadFileList() { m_queue->Post(platform::WM_READ_FILE_LIST); }

void CLoggerFileWorker::ReadFile(int index) {
  // DoReadFile indexes the file array without a check of its own, so an index outside 0 to
  // kLoggerFiles - 1 is dropped here, without a signal.
  if (index >= 0 && index < kLoggerFiles) m_queue->Post(platform::WM_READ_DEVICE_FILE, 0, index);
}

bool CLoggerFileWorker::Stop(int boundMs) {
  // The flag goes up before the queue ends, so that work in progress sees it as well as the wait
  // in ThreadMain.
  m_stop = true;
  m_queue->Stop();
  if (!m_thread.joinable()) return true;
  {
    // std::thread has no timed join, so the wait is on m_ended. The predicate also covers a thread
    // that ended before this wait began.
    std::unique_lock lock(m_mutex);
    if (!m_endedCv.wait_for(lock, std::chrono::milliseconds(boundMs), [this] { return m_ended; })) {
      // Every wait of the worker is bounded, so this is not expected; the thread is let go
      // rather than hanging the interface.
      m_thread.detach();
      return false;
    }
  }
  // The worker sets m_ended as its last act, so this join is short.
  m_thread.join();
  return true;
}

CLoggerFileWorker::Files CLoggerFileWorker::GetFiles() const {
  // The caller gets a copy taken under the lock and can read it while the worker goes on filling
  // m_files.
  std::lock_guard lock(m_mutex);
  return m_files;
}

void CLoggerFileWorker::ThreadMain() {
  platform::ThreadMessage message;
  // Any result other than a message leaves the loop, which is how ending the queue ends the
  // thread.
  while (m_queue->Wait(message, -1) == platform::ThreadQueue::kMessage) {
    if (message.message == platform::WM_READ_FILE_LIST) DoReadFileList();
    else if (message.message == platform::WM_READ_DEVICE_FILE) DoReadFile(static_cast<int>(message.lParam));
  }
  std::lock_guard lock(m_mutex);
  // Set under the mutex, so Stop cannot miss the change between testing the flag and going to
  // sleep.
  m_ended = true;
  m_endedCv.notify_all();
}

void CLoggerFileWorker::DoReadFileList() {
  m_stored = 0;
  {
    // Cleared before the port is opened: if that fails, GetFiles returns empty entries and not
    // those of an earlier read.
    std::lock_guard lock(m_mutex);
    m_files.fill(DLoggerFileInfo{});
  }
  platform::EmitFromWorker(this, [&] { emit enableControls(false); });
  CSerial port;
  const QString error = OpenLoggerPort(port, m_port, m_baud);
  if (!error.isEmpty()) {
    platform::EmitFromWorker(this, [&] { emit failed(error); });
  } else {
    bool all = true;
    for (int n = 0; n < kLoggerFiles; ++n) {
      // Checked before each header. A list cut short is not announced with fileListReady, though
      // the headers read so far stay in m_files.
      if (m_stop) {
        all = false;
        break;
      }
      const QString text = QStringLiteral("正在读取文件%1信息......").arg(n + 1);
      m_statusCall.Set(text);
      DLoggerFileInfo info;
      ReadLoggerHeader(port, m_address, n, &info, m_stop);
      // The header is read into a local first and the lock is taken only to store it, so GetFiles
      // never waits for the serial line.
      std::lock_guard lock(m_mutex);
      m_files[static_cast<std::size_t>(n)] = info;
    }
    if (all) platform::EmitFromWorker(this, [&] { emit fileListReady(); });
    port.Close();
  }
  // Reached after success, a failed open and a stop alike, so the controls disabled at the start
  // are enabled again.
  m_statusCall.Set(QStringLiteral("已停止......."));
  platform::EmitFromWorker(this, [&] { emit enableControls(true); });
}

int CLoggerFileWorker::AskOverwrite() {
  // The answer is shared with the closure, not kept on this stack: when the wait ends by timeout
  // or stop, the question may still be open and store its answer later. It starts as Cancel.
  auto answer = std::make_shared<std::atomic<int>>(platform::Prompt::kAnswerCancel);
  QObject* context = parent() ? parent() : this;
  const bool answered = platform::UiCall(
      context,
      [answer] {
        answer->store(platform::Prompt::Message(QStringLiteral("该段时间已存在历史数据,是否覆盖现有历史数据"),
                                                platform::Prompt::kWarning, platform::Prompt::kYesNoCancel,
                                                QStringLiteral("读历史数据")));
      },
      kQuestionWaitMs, &m_stop);
  return answered ? answer->load() : platform::Prompt::kAnswerCancel;
}

void CLoggerFileWorker::DoReadFile(int index) {
  m_stored = 0;
  // A copy of the entry from the last list read; its count is passed to the receive and to the
  // error text below.
  const DLoggerFileInfo info = GetFiles()[static_cast<std::size_t>(index)];
  CSerial port;
  const QString error = OpenLoggerPort(port, m_port, m_baud);
  if (!error.isEmpty()) {
    platform::EmitFromWorker(this, [&] { emit failed(error); });
    // The failed open sends the same closing signals, in the same order, as the end of this
    // method.
    platform::EmitFromWorker(this, [&] { emit fileListReady(); });
    platform::EmitFromWorker(this, [&] { emit enableControls(true); });
    return;
  }
  Bytes reply;
  const EFileReceipt receipt = ReceiveLoggerFile(port, m_address, index, info.count, &reply, m_stop, [this](std::size_t size) {
    const QString text = QStringLiteral("已接收 %1 字节......").arg(size);
    m_statusCall.Set(text);
  });
  port.Purge();
  // The port is released before parsing and storing, so neither the database work nor the
  // overwrite question holds it.
  port.Close();
  // A stopped receive leaves here: nothing is parsed or stored and no signal is sent.
  if (receipt == EFileReceipt::kStopped) return;

  m_statusCall.Set(QStringLiteral("正在解析数据......"));
  DStoreResult result;
  // Only a complete file with a device to store it under goes on; otherwise result keeps its
  // initial values and the checks below choose the message.
  if (receipt == EFileReceipt::kComplete && m_device) {
    ConnectionFactory factory;
    {
      // The factory is copied under the lock and called outside it, so opening a connection does
      // not block SetConnectionFactory.
      std::lock_guard lock(g_factoryMutex);
      factory = g_factory;
    }
    std::unique_ptr<CBasicDb> db =
        factory ? factory() : korb::singleton<CDataBaseManager>::Instance()->OpenSecondConnection();
    if (db) {
      result = StoreLoggerFile(*db, *m_device, info, reply, [this] { return AskOverwrite(); }, m_stop,
                               [this](int stored) {
                                 // Updated as rows are stored, so GetStoredCount can follow the
                                 // progress from another thread.
                                 m_stored = stored;
                                 const QString text = QStringLiteral("正在保存第 %1 条数据......").arg(stored);
                                 m_statusCall.Set(text);
                               });
    }
  }
  // These three outcomes have a text of their own; any other failure shows up as a result that was
  // not parsed.
  if (receipt == EFileReceipt::kDamaged || receipt == EFileReceipt::kTooLarge || receipt == EFileReceipt::kTooLong) {
    const QString text = FileReceiptError(receipt, info.count);
    platform::EmitFromWorker(this, [&] { emit failed(text); });
  } else if (!result.parsed) {
    platform::EmitFromWorker(this, [&] { emit failed(QStringLiteral("读取数据失败!")); });
  } else {
    m_stored = result.stored;
    const QString text = QStringLiteral("已停止,共保存 %1 条数据......").arg(result.stored);
    m_statusCall.Set(text);
  }
  // The file buttons come back before the other controls, as after the list is read: once the
  // dialog's controls are enabled, the whole dialog takes the next command.
  platform::EmitFromWorker(this, [&] { emit fileListReady(); });
  platform::EmitFromWorker(this, [&] { emit enableControls(true); });
}
