#pragma once
// The worker of the logger's stored-file download: a thread with a message queue that reads the
// 20 file headers or downloads one file and stores its records, one request at a time. It reads
// the port itself, so no buffer is shared with the interface thread. What the dialog shows
// (status, enabling, the file list, a failure) reaches it by queued signals (of the status texts
// only the latest waits); the overwrite question runs on the interface thread through UiCall and
// counts as Cancel once the worker is told to stop.

#include "devconfig/logger_exchange.h"
#include "platform/latest_call.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CBasicDb;
class CDevice;

namespace platform {
class ThreadQueue;
}

class CLoggerFileWorker : public QObject {
  Q_OBJECT

 public:
  using Files = std::array<DLoggerFileInfo, kLoggerFiles>;
  using ConnectionFactory = std::function<std::unique_ptr<CBasicDb>()>;

  // `device` outlives the worker. Rows are stored on a connection of their own: the factory's,
  // or a second connection of the database manager.
  CLoggerFileWorker(CDevice* device, int port, int baud, QObject* parent = nullptr);
  ~CLoggerFileWorker() override;

  static void SetConnectionFactory(ConnectionFactory factory);

  void Start();
  // Posts the header pass or the download of file `index` (as listed).
  void ReadFileList();
  void ReadFile(int index);
  // Sets the stop flag, ends the queue and waits for the thread up to `boundMs`; true when it ended.
  bool Stop(int boundMs = 5000);

  Files GetFiles() const;
  int GetStoredCount() const { return m_stored.load(); }
  const std::atomic<bool>& StopFlag() const { return m_stop; }

 signals:
  void statusText(const QString& text);
  void enableControls(bool enable);
  void fileListReady();
  void failed(const QString& text);

 private:
  void ThreadMain();
  void DoReadFileList();
  void DoReadFile(int index);
  int AskOverwrite();

  CDevice* m_device;
  int m_port, m_baud;
  int m_address;
  std::unique_ptr<platform::ThreadQueue> m_queue;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_stored{0};
  mutable std::mutex m_mutex;
  Files m_files;
  std::condition_variable m_endedCv;
  bool m_ended = false;
  // The status texts (one per received block and per stored row): only the latest waits for the
  // interface thread.
  platform::LatestCall<QString> m_statusCall{this, [this](const QString& text) { emit statusText(text); }};
};
