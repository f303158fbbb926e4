/*
 * Makes a recorder export a period of its history and brings the resulting file to the caller's
 * import. Free functions build the request frames and the replies expected for them, and
 * ParseRecorderState takes a state reply apart; ReadState and WriteState pass these through
 * Exchange, which does the sending, waiting and retrying. Run puts the exchanges in their required
 * order: check the state, write the period, start, poll, fetch, import, reset. The stop flag is
 * shared with Stop, which another thread may call, and it breaks off pauses, exchanges and the
 * transfer.
 */
#include "devconfig/import/recorder_download.h"

#include "core/korb/helpers.h"
#include "platform/ftp/ftp_client.h"
#include "platform/net/tcp_socket.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Takes ints so that computed values such as quantity >> 8 can stand in the braces without a
// narrowing error; each is cut to its low byte.
QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

const QByteArray kHeader = Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01});

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The times are written as local time. With four-digit years the text is 8 + 19 + 1 + 19 + 1 + 8 =
// 56 bytes long.
QByteArray RecorderExportText(int64_t start, int64_t end) {
  const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
  const QString text = QStringLiteral("MCGSSTR:%1,%2,data.csv")
                           .arg(QDateTime::fromSecsSinceEpoch(start).toString(format),
                                QDateTime::fromSecsSinceEpoch(end).toString(format));
  return WideToAnsi(text);
}

// Three registers come back as 6 data bytes, so the reply is 7 header bytes + function + byte
// count + 6 = 15 bytes, the length ReadState waits for.
QByteArray RecorderReadStateFrame() { return kHeader + Bytes({0x03, 0x40, 0x00, 0x00, 0x03}); }

QByteArray RecorderWriteStateFrame(int state) {
  return kHeader + Bytes({0x10, 0x40, 0x00, 0x00, 0x01, 0x02, 0x00, state & 0xFF});
}

// A write is answered with function, address and register count but no data: 7 + 5 = 12 bytes, the
// same for whatever state was written.
QByteArray RecorderWriteStateReply() { return kHeader + Bytes({0x10, 0x40, 0x00, 0x00, 0x01}); }

QByteArray RecorderWriteTextFrame(const QByteArray& text) {
  // Two bytes fill one register: the usual 56 bytes give 28 registers, sent as 0x00 0x1C and
  // followed by the byte count 0x38.
  const int quantity = static_cast<int>((text.size() + 1) / 2);
  return kHeader + Bytes({0x10, 0x07, 0xD0, (quantity >> 8) & 0xFF, quantity & 0xFF, static_cast<int>(text.size() & 0xFF)}) +
         text;
}

QByteArray RecorderWriteTextReply(const QByteArray& text) {
  const int quantity = static_cast<int>((text.size() + 1) / 2);
  return kHeader + Bytes({0x10, 0x07, 0xD0, (quantity >> 8) & 0xFF, quantity & 0xFF});
}

QString RecorderFileTooLargeError(long long maxBytes) {
  return QStringLiteral("导出错误, 文件超过 %1 字节").arg(maxBytes);
}

bool ParseRecorderState(const QByteArray& reply, int& state, uint32_t& counter) {
  if (reply.size() != 15) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(reply.constData());
  if (b[6] != 0x01 || b[7] != 0x03 || b[8] != 0x06) return false;
  // The state is the low byte of the first register. The counter joins the next two, so 0x0001 and
  // 0x0002 give 65538.
  state = b[10];
  counter = (uint32_t(b[11]) << 24) | (uint32_t(b[12]) << 16) | (uint32_t(b[13]) << 8) | uint32_t(b[14]);
  return true;
}

CRecorderDownload::CRecorderDownload() : m_socket(std::make_unique<platform::TcpSocket>()) {}
CRecorderDownload::~CRecorderDownload() = default;

// The flag is set before the interrupt so that a socket call broken off by it finds m_stop set and
// is not tried again. Nothing clears the flag, so a stopped object cannot run another download.
void CRecorderDownload::Stop() {
  m_stop = true;
  m_socket->Interrupt();
}

// Sleeps in slices of at most 20 ms so that a stop is noticed soon; false means stopped, true that
// the whole time has passed.
bool CRecorderDownload::Pause(int ms) {
  const int64_t until = SteadyMs() + ms;
  while (!m_stop.load()) {
    const int64_t left = until - SteadyMs();
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 20)));
  }
  return false;
}

// Only the length is judged here. A reply of the right length with wrong content is returned
// without another try, and the callers compare or parse it.
QByteArray CRecorderDownload::Exchange(const QByteArray& frame, std::size_t replyLength) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!Pause(m_timing.tryPauseMs)) return {};
    // What a late reply of an earlier try left behind is not this try's reply.
    char stale[256];
    std::size_t got = 0;
    while (m_socket->Receive(stale, sizeof stale, &got, 0) == 0 && got > 0) {
    }
    std::size_t sent = 0;
    if (m_socket->Send(frame.constData(), static_cast<std::size_t>(frame.size()), &sent, m_timing.receiveTimeoutMs) != 0) {
      continue;
    }
    // One reply: what arrives until the expected length or the time-out (a reply split over
    // two segments is still one reply); more than expected is no valid reply either.
    QByteArray reply;
    // One deadline covers the whole reply, so pieces that trickle in do not prolong the wait.
    const int64_t deadline = SteadyMs() + m_timing.receiveTimeoutMs;
    while (static_cast<std::size_t>(reply.size()) < replyLength && !m_stop.load()) {
      const int64_t left = deadline - SteadyMs();
      if (left <= 0) break;
      char buffer[512];
      std::size_t received = 0;
      if (m_socket->Receive(buffer, sizeof buffer, &received, static_cast<int>(left)) != 0 || received == 0) break;
      reply.append(buffer, static_cast<qsizetype>(received));
    }
    if (m_stop.load()) return {};
    if (static_cast<std::size_t>(reply.size()) == replyLength) return reply;
  }
  return {};
}

bool CRecorderDownload::ReadState(int& state, uint32_t& counter) {
  return ParseRecorderState(Exchange(RecorderReadStateFrame(), 15), state, counter);
}

bool CRecorderDownload::WriteState(int state) {
  // A failed exchange gives an empty array, which cannot equal the 12 expected bytes, so it counts
  // as a failed write.
  return Exchange(RecorderWriteStateFrame(state), 12) == RecorderWriteStateReply();
}

DRecorderDownloadResult CRecorderDownload::Run(const DRecorderDownloadRequest& request, IRecorderDownloadSink& sink,
                                               const Import& import) {
  m_timing = request.timing;
  // A clock given by the caller rules only the export deadline; Pause and Exchange keep to the
  // steady clock.
  const auto now = [this] { return m_timing.clockMs ? m_timing.clockMs() : SteadyMs(); };
  DRecorderDownloadResult result;
  // Whatever step failed, a set stop flag turns the end into kStopped, because the stop may itself
  // have caused the failure.
  const auto fail = [&](const char* text) {
    result.end = m_stop.load() ? DRecorderDownloadResult::kStopped : DRecorderDownloadResult::kFailed;
    result.error = QString::fromUtf8(text);
    sink.SetStatus(QStringLiteral("已停止......"));
    m_socket->Close();
    return result;
  };

  const QString address = request.address.toString();
  sink.SetStatus(QStringLiteral("正在连接,请稍后......"));
  bool ipv4 = false;
  request.address.toIPv4Address(&ipv4);
  // The port range is tested before the cast, which would turn 70000 into 4464.
  if (!ipv4 || request.controlPort < 1 || request.controlPort > 65535 ||
      m_socket->Connect(address.toStdString(), static_cast<uint16_t>(request.controlPort), m_timing.connectTimeoutMs) != 0) {
    sink.SetStatus(QStringLiteral("连接到%1失败......").arg(address));
    result.end = m_stop.load() ? DRecorderDownloadResult::kStopped : DRecorderDownloadResult::kConnectFailed;
    m_socket->Close();
    return result;
  }
  sink.SetStatus(QStringLiteral("连接到%1成功......").arg(address));

  sink.SetStatus(QStringLiteral("正在检查设备状态......"));
  int state = 0;
  uint32_t counter = 0;
  if (!ReadState(state, counter)) return fail("导出错误, 与设备通讯失败");
  // State 3 is left behind when an earlier run ended before its final reset, since fail does not
  // write the state. It is put back to 0 here; states other than 0 and 3 are refused.
  if (state == 3) {
    if (!WriteState(0)) return fail("导出错误, 设置参数失败");
  } else if (state != 0) {
    return fail("导出错误, 设备不在准备状态");
  }
  sink.SetStatus(QStringLiteral("正在设置导出参数......"));
  const QByteArray text = RecorderExportText(request.start, request.end);
  if (Exchange(RecorderWriteTextFrame(text), 12) != RecorderWriteTextReply(text)) return fail("导出错误, 与设备通讯失败");
  sink.SetStatus(QStringLiteral("正在设置导出参数......"));
  if (!WriteState(1)) return fail("导出错误, 与设备通讯失败");

  // The export: done at state 3; a moving counter earns more time.
  const int64_t started = now();
  int64_t deadline = started + m_timing.waitDeadlineMs;
  uint32_t previous = 0;
  bool finished = false;
  for (int poll = 0; !finished; ++poll) {
    sink.SetStatus(QStringLiteral("正在查询历史数据[%1]").arg(previous) + QString(poll % 7, QLatin1Char('.')));
    if (!Pause(m_timing.pollPauseMs) || !ReadState(state, counter)) return fail("导出错误, 与设备通讯失败");
    if (state == 3) {
      finished = true;
      break;
    }
    // With the default times, a counter seen to change in three polls moves the limit from 60000
    // to 75000 ms after the start. The first nonzero counter already counts as a change.
    if (counter != previous) deadline += m_timing.extensionMs;
    previous = counter;
    if (now() >= deadline) return fail("导出错误, 与设备通讯失败");
  }

  // The file, into a private temporary file that is removed after the import.
  QTemporaryFile local(request.tempFolder + QStringLiteral("/recorder-XXXXXX.csv"));
  if (!local.open()) return fail("导出错误, 读取文件失败");
  // Closed so that the transfer can write to the path; the object still removes the file on each
  // return below.
  local.close();
  platform::FtpDownloadRequest ftp;
  ftp.server = request.address;
  ftp.port = request.ftpPort;
  ftp.remotePath = QStringLiteral("HardDisk/data.csv");
  ftp.localPath = local.fileName();
  ftp.connectTimeoutMs = m_timing.ftpConnectTimeoutMs;
  ftp.stallTimeoutMs = m_timing.ftpStallMs;
  ftp.cancel = &m_stop;
  ftp.maxBytes = m_timing.ftpMaxBytes;
  const platform::FtpDownloadResult fetched = platform::FtpDownload(ftp);
  if (fetched.status == platform::FtpDownloadResult::kTooLarge && !m_stop.load()) {
    // Called for its status text, end value and socket close; the message holds a number, so it is
    // set afterwards.
    fail("");
    result.error = RecorderFileTooLargeError(ftp.maxBytes);
    return result;
  }
  if (fetched.status != platform::FtpDownloadResult::kOk) return fail("导出错误, 读取文件失败");
  // A stop that came just as the transfer finished still keeps the import from starting.
  if (m_stop.load()) return fail("导出错误, 读取文件失败");

  // The import must be done with the file when it returns, as the file is removed next. It reports
  // nothing back, so the result is kDone whatever became of the rows.
  if (import) import(local.fileName());
  QFile::remove(local.fileName());
  WriteState(0);  // back to ready; the download has succeeded either way
  m_socket->Close();
  result.end = DRecorderDownloadResult::kDone;
  return result;
}
