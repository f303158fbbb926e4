#pragma once
// The download of a QX310 recorder's own stored history: over a Modbus-TCP control connection the
// recorder is asked to export a period into HardDisk/data.csv, the program waits until the export
// is finished, fetches the file over FTP into a private temporary file, hands it to the import and
// puts the recorder back to ready. No widgets: status texts go through a sink; the caller shows
// the error text of a failed download in a box captioned "读历史数据".
//
// Control frames: transaction 0, protocol 0, length 6, unit 1, no CRC. Registers: 0x4000 the
// export state (0 ready, 1 start, 3 finished), 0x4001-0x4002 a progress counter (high word first),
// 2000 onward the request text "MCGSSTR:<start>,<end>,data.csv".

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include "platform/ftp/ftp_client.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {
class TcpSocket;
}

// The control exchanges' frames and reply checks.
QByteArray RecorderExportText(int64_t start, int64_t end);  // narrow code page
QByteArray RecorderReadStateFrame();
QByteArray RecorderWriteStateFrame(int state);
QByteArray RecorderWriteTextFrame(const QByteArray& text);
QByteArray RecorderWriteStateReply();
QByteArray RecorderWriteTextReply(const QByteArray& text);
// A read-state reply: exactly 15 bytes, unit 1, function 3, byte count 6.
bool ParseRecorderState(const QByteArray& reply, int& state, uint32_t& counter);
// The failure of an exported file larger than the download takes.
QString RecorderFileTooLargeError(long long maxBytes);

// Every wait of the download; tests shorten them and give their own clock.
struct DRecorderDownloadTiming {
  int connectTimeoutMs = 3000;
  int tryPauseMs = 500;         // before each of the three tries of an exchange
  int receiveTimeoutMs = 3000;  // one reply
  int pollPauseMs = 1000;       // between two state reads while the recorder exports
  int waitDeadlineMs = 60000;   // the export must end within this, counted from the start of waiting
  int extensionMs = 5000;       // a moving progress counter puts the deadline this much later
  int ftpConnectTimeoutMs = 10000;
  int ftpStallMs = 30000;
  long long ftpMaxBytes = platform::kMaxFtpDownloadBytes;  // the largest file fetched
  std::function<int64_t()> clockMs;  // a monotonic clock; empty: the steady clock
};

struct DRecorderDownloadRequest {
  QHostAddress address;  // IPv4, parsed from the dialog's address field
  int controlPort = 502;
  int ftpPort = 21;  // [Settings] RecorderFtpPort
  int64_t start = 0, end = 0;
  QString tempFolder;  // where the fetched file is kept while it is imported
  DRecorderDownloadTiming timing;
};

class IRecorderDownloadSink {
 public:
  virtual ~IRecorderDownloadSink() = default;
  virtual void SetStatus(const QString& text) = 0;
};

struct DRecorderDownloadResult {
  enum End { kDone, kConnectFailed, kFailed, kStopped };
  End end = kFailed;
  QString error;  // the box text of kFailed
};

class CRecorderDownload {
 public:
  // Runs the import of the fetched file on the download's thread.
  using Import = std::function<void(const QString& path)>;

  CRecorderDownload();
  ~CRecorderDownload();
  CRecorderDownload(const CRecorderDownload&) = delete;
  CRecorderDownload& operator=(const CRecorderDownload&) = delete;

  // Connects, exports, fetches, imports. Blocks; run it on a thread of its own.
  DRecorderDownloadResult Run(const DRecorderDownloadRequest& request, IRecorderDownloadSink& sink, const Import& import);
  // Any thread: ends a running download at its next step, wait or transfer.
  void Stop();
  bool StopRequested() const { return m_stop.load(); }
  const std::atomic<bool>& StopFlag() const { return m_stop; }

 private:
  bool Pause(int ms);
  // Up to three tries, each after the pause: send the frame, receive one reply. Empty on failure.
  QByteArray Exchange(const QByteArray& frame, std::size_t replyLength);
  bool ReadState(int& state, uint32_t& counter);
  bool WriteState(int state);

  std::unique_ptr<platform::TcpSocket> m_socket;
  std::atomic<bool> m_stop{false};
  DRecorderDownloadTiming m_timing;
};
