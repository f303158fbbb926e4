/*
 * Talks to a logger over the serial port and turns its stored files into history rows. Parameters
 * and the clock go through LoggerRequest, one register block at a time, while file headers and
 * file contents are read from the port directly because their waits must react to a stop flag. A
 * file passes through three calls in order: ReadLoggerHeader gives its start, interval and record
 * count, ReceiveLoggerFile collects the reply for that count, and StoreLoggerFile checks the bytes
 * against the same header before it touches the database.
 */
#include "devconfig/logger_exchange.h"

#include "acquisition/manager/drive_manager.h"
#include "core/korb/crc16.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device.h"
#include "core/storage/basic_db.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/prompt.h"
#include "platform/serial/serial.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace {

// Both bounds are inclusive, and `value` is left alone on failure. Parsing in 64 bits lets a
// number too large for int fail the range test instead of wrapping.
bool WholeNumberIn(const QString& text, int low, int high, int* value) {
  if (!IsNumber(text)) return false;
  bool ok = false;
  const long long v = text.trimmed().toLongLong(&ok);
  if (!ok || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

// Negative limits become their two's complement: -50 is sent as 65486 (0xFFCE), and reading the
// register back gives 65486, not -50.
std::uint16_t Low16(int value) { return static_cast<std::uint16_t>(value & 0xFFFF); }

QString TimeText(std::int64_t t) {
  return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

// The values are gathered in a local copy, so `out` is unchanged unless the whole list passes.
QString CheckLoggerParameters(const QStringList& texts, DLoggerParameters* out) {
  if (texts.size() != 9) return QStringLiteral("保存间隔入有误!");
  DLoggerParameters p;
  if (!WholeNumberIn(texts[0], 0, 65535, &p.saveInterval)) return QStringLiteral("保存间隔入有误!");
  if (!WholeNumberIn(texts[1], 1, 3, &p.channelCount)) return QStringLiteral("通道数输入有误!");
  // Channel c has its upper limit at 2 + 2c and its lower at 3 + 2c, so channel 3 uses texts 6 and
  // 7 and the report time follows at 8. All three channels are checked even when the channel count
  // is lower, because all three are written.
  for (int c = 0; c < 3; ++c) {
    const QString n = QString::number(c + 1);
    if (!WholeNumberIn(texts[2 + 2 * c], -32768, 65535, &p.upper[c])) return QStringLiteral("通道%1上限输入有误!").arg(n);
    if (!WholeNumberIn(texts[3 + 2 * c], -32768, 65535, &p.lower[c])) return QStringLiteral("通道%1下限输入有误!").arg(n);
    if (p.lower[c] >= p.upper[c]) return QStringLiteral("通道%1下限应该小于上限").arg(n);
  }
  if (!WholeNumberIn(texts[8], 0, 65535, &p.reportTime)) return QStringLiteral("上报时间输入有误!");
  *out = p;
  return QString();
}

// Fields are filled as their reads succeed. After a failure `steps` tells which ones are new: with
// 2, the save interval and channel count were read and the limits and report time still hold what
// the caller had put there.
QString ReadLoggerParameters(CSerial& port, int address, DLoggerParameters* out, int* steps) {
  const DExchangeWaits waits = ExchangeWaits();
  Bytes reply;
  auto read = [&](int reg, int count) {
    return LoggerRequest(port, SerialFrame(ModbusReadBody(address, reg, count)), 116, waits.loggerStepMs, address, 0x03,
                         count, &reply);
  };
  *steps = 0;
  if (!read(kLoggerSaveRegister, 1)) return QStringLiteral("读取保存间隔失败!");
  out->saveInterval = ReplyRegister(reply, 0);
  ++*steps;
  if (!read(kLoggerCountRegister, 1)) return QStringLiteral("读取通道数失败!");
  // The count sits in the high byte: 0x0304 gives 3. WriteLoggerParameters builds the same form, 3
  // * 256 + 4 = 772 = 0x0304.
  out->channelCount = ReplyRegister(reply, 0) >> 8;
  ++*steps;
  if (!read(kLoggerUpperRegister, 3)) return QStringLiteral("读取上限报警值失败!");
  for (int c = 0; c < 3; ++c) out->upper[c] = ReplyRegister(reply, c);
  ++*steps;
  if (!read(kLoggerLowerRegister, 3)) return QStringLiteral("读取下限报警值失败!");
  for (int c = 0; c < 3; ++c) out->lower[c] = ReplyRegister(reply, c);
  ++*steps;
  if (!read(kLoggerReportRegister, 1)) return QStringLiteral("读取上报时间失败!");
  out->reportTime = ReplyRegister(reply, 0);
  ++*steps;
  return QString();
}

bool WriteLoggerParameters(CSerial& port, int address, const DLoggerParameters& p) {
  const int wait = ExchangeWaits().loggerStepMs;
  Bytes reply;
  auto write = [&](int reg, const std::vector<std::uint16_t>& values) {
    const int timeout = values.size() == 1 ? 122 : 130;
    return LoggerRequest(port, SerialFrame(ModbusWriteBody(address, reg, values)), timeout, wait, address, 0x10, 0, &reply);
  };
  // The && chain sends a block only after the one before it was confirmed. Blocks already written
  // stay in the logger when a later one fails, so false can mean a partly changed set.
  return write(kLoggerSaveRegister, {Low16(p.saveInterval)}) &&
         write(kLoggerCountRegister, {Low16(p.channelCount * 256 + 4)}) &&
         write(kLoggerUpperRegister, {Low16(p.upper[0]), Low16(p.upper[1]), Low16(p.upper[2])}) &&
         write(kLoggerLowerRegister, {Low16(p.lower[0]), Low16(p.lower[1]), Low16(p.lower[2])}) &&
         write(kLoggerReportRegister, {Low16(p.reportTime)});
}

bool SetLoggerClock(CSerial& port, int address, const QDateTime& now) {
  Bytes reply;
  return LoggerRequest(port, SerialFrame(ModbusWriteBody(address, kLoggerClockRegister, LoggerClockValues(now))), 134,
                       ExchangeWaits().loggerClockMs, address, 0x10, 0, &reply);
}

// `info` is reset first, so each failing return leaves the default values and not those of a file
// read earlier.
bool ReadLoggerHeader(CSerial& port, int address, int file, DLoggerFileInfo* info, const std::atomic<bool>& stop) {
  *info = DLoggerFileInfo{};
  const DExchangeWaits waits = ExchangeWaits();
  const Bytes request = LoggerHeaderRequest(address, file);
  for (int attempt = 0; attempt < waits.headerTries; ++attempt) {
    if (stop) return false;
    // Late replies are dropped; a request written before goes out whole (the line may still be
    // sending it when the wait is short).
    port.PurgeRead();
    port.Write(request.data(), request.size(), nullptr, 116);
    // The wait ends early when closing, and once a whole header reply has come: it is cut into
    // steps that look at the stop flag and at what has arrived.
    unsigned long waiting = 0;
    // The last step is shortened to fit: a wait of 25 ms sleeps 10, 10 and 5.
    for (int waited = 0; waited < waits.headerWaitMs && !stop; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, waits.headerWaitMs - waited)));
      if (port.GetInputCount(&waiting) == 0 && waiting >= kLoggerHeaderReplyBytes) break;
    }
    if (stop) return false;
    waiting = 0;
    // Another try is made only when no byte has come. Even a partial reply is read and parsed, and
    // if the parser refuses it the function ends.
    if (port.GetInputCount(&waiting) != 0 || waiting == 0) continue;
    Bytes reply(waiting);
    unsigned long got = 0;
    port.Read(reply.data(), waiting, &got, 2 * waiting + 100);
    // The read may bring fewer bytes than were waiting; the unused zero bytes must not reach the
    // parser.
    reply.resize(got);
    DLoggerFileInfo parsed;
    if (!ParseLoggerHeader(reply, address, &parsed)) return false;
    *info = parsed;
    return true;
  }
  return false;
}

// 100 records announce 1608 bytes. The count is widened before the multiplication.
CLoggerFileReply::CLoggerFileReply(std::uint32_t count)
    : m_announced(static_cast<std::size_t>(count) * 16 + 8) {}

// Bytes beyond Room() are dropped, which keeps the buffer within kMaxBytes whatever size is
// passed.
void CLoggerFileReply::Append(const std::uint8_t* bytes, std::size_t size) {
  m_bytes.insert(m_bytes.end(), bytes, bytes + std::min(size, Room()));
  // The CRC covers every byte but the last two of what has arrived so far.
  for (; m_crcEnd + 2 < m_bytes.size(); ++m_crcEnd) m_crc = UpdateCrc16(m_crc, m_bytes[m_crcEnd]);
}

bool CLoggerFileReply::Complete() const {
  const std::size_t size = m_bytes.size();
  // The CRC is expected low byte first. At least 3 bytes are required so that it covers one byte
  // or more and the indexes stay valid.
  return size >= 3 && HoldsAnnounced() && m_bytes[size - 2] == (m_crc & 0xFF) && m_bytes[size - 1] == (m_crc >> 8);
}

EFileReceipt ReceiveLoggerFile(CSerial& port, int address, int file, std::uint32_t count, Bytes* buffer,
                               const std::atomic<bool>& stop, const std::function<void(std::size_t)>& received) {
  using Clock = std::chrono::steady_clock;
  const DExchangeWaits waits = ExchangeWaits();
  buffer->clear();
  if (count > kMaxLoggerFileRecords) return EFileReceipt::kTooLarge;
  CLoggerFileReply reply(count);
  port.Purge();
  const Bytes request = LoggerFileRequest(address, file);
  port.Write(request.data(), request.size(), nullptr, 116);
  // The silence is counted from the request until the first byte arrives, then from the latest
  // arrival, so a long file has no limit on its total time.
  Clock::time_point lastByte = Clock::now();
  std::vector<std::uint8_t> chunk;
  auto finish = [&](EFileReceipt receipt) {
    *buffer = reply.Take();
    return receipt;
  };
  for (;;) {
    if (stop) return finish(EFileReceipt::kStopped);
    unsigned long waiting = 0;
    bool arrived = false;
    if (port.GetInputCount(&waiting) == 0 && waiting > 0) {
      // Room is at least 1 here, because a full buffer has already ended the loop in the round
      // before.
      waiting = std::min<unsigned long>(waiting, static_cast<unsigned long>(reply.Room()));
      chunk.resize(waiting);
      unsigned long got = 0;
      port.Read(chunk.data(), waiting, &got, 5 * waiting + 100);
      if (got > 0) {
        reply.Append(chunk.data(), got);
        arrived = true;
        lastByte = Clock::now();
        if (received) received(reply.Data().size());
      }
    }
    // Tested before Full, so a reply that fills the buffer exactly and has a right CRC is
    // accepted.
    if (reply.Complete()) return finish(EFileReceipt::kComplete);
    if (reply.Full()) return finish(EFileReceipt::kTooLong);
    if (Clock::now() - lastByte >= std::chrono::milliseconds(waits.silenceMs)) {
      return finish(reply.HoldsAnnounced() ? EFileReceipt::kDamaged : EFileReceipt::kSilent);
    }
    // The pause is skipped after an arrival, so waiting bytes are drained without delay.
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(waits.pollMs));
  }
}

QString FileReceiptError(EFileReceipt receipt, std::uint32_t count) {
  switch (receipt) {
    case EFileReceipt::kTooLarge:
      return QStringLiteral("读取数据失败! 文件的记录数 %1 超过上限 %2 条").arg(count).arg(kMaxLoggerFileRecords);
    case EFileReceipt::kTooLong:
      return QStringLiteral("读取数据失败! 回复超过 %1 条记录的上限, 校验不符").arg(kMaxLoggerFileRecords);
    case EFileReceipt::kDamaged:
      return QStringLiteral("读取数据失败! 已收到文件应有的 %1 字节, 校验不符")
          .arg(static_cast<qulonglong>(count) * 16 + 8);
    default:
      return QStringLiteral("读取数据失败!");
  }
}

// When `parsed` is false the reply was refused. True with 0 stored means that the question was
// cancelled, the commit failed or no row was added.
DStoreResult StoreLoggerFile(CBasicDb& db, CDevice& device, const DLoggerFileInfo& info, const Bytes& reply,
                             const OverwriteQuestion& ask, const std::atomic<bool>& stop,
                             const std::function<void(int)>& progress) {
  DStoreResult result;
  // The address is the low byte of the serial number: 300 gives 44.
  const int address = SerialNumberValue(device.GetSerialNum()) & 0xFF;
  // This check comes before FileRecord indexes the reply by record number up to info.count.
  if (!CheckFileReply(reply, address, info.count)) return result;
  result.parsed = true;

  std::map<int, CChannel*> channels;
  std::vector<CChannel*> list;
  device.GetChannels(list);
  // Keyed by channel number; if two channels share a number, the later one in the list takes the
  // rows.
  for (CChannel* channel : list) channels[channel->GetChannelNo()] = channel;

  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  const QString timeParam = areas->FormatTimeLiteral(&db);
  // Both %1 are filled by the one argument. The count and the delete share this condition and its
  // parameters, so Yes removes the rows of the period that was asked about.
  const QString where = QStringLiteral("reservoir_id = ? and device_id = ? and time between %1 and %1").arg(timeParam);
  const DbParams params{device.GetAreaId(), device.GetDeviceId(), TimeText(info.start), TimeText(info.End())};
  std::vector<QStringList> rows;
  int existing = 0;
  if (db.QueryRows(QStringLiteral("select count(*) from history where ") + where, rows, 1, params) && !rows.empty() &&
      !rows[0].isEmpty()) {
    existing = rows[0].value(0).toInt();
  }
  if (existing > 0) {
    // Without a question function the answer is Cancel, so existing rows are neither deleted nor
    // added to.
    const int answer = ask ? ask() : platform::Prompt::kAnswerCancel;
    if (answer == platform::Prompt::kAnswerCancel) return result;
    if (answer == platform::Prompt::kAnswerYes) db.Execute(QStringLiteral("delete from history where ") + where, params);
  }

  CDriveManager* manager = korb::singleton<CDriveManager>::Instance();
  const bool inTransaction = db.BeginTransaction();
  // A stop ends the loop but not the transaction: rows stored up to then are still committed and
  // counted.
  for (std::uint32_t r = 0; r < info.count && !stop; ++r) {
    const DLoggerRecord record = FileRecord(reply, r);
    DValuePair pair;
    // Times are computed from the header: with start 1000 and interval 60, record 3 gets 1000 + 3
    // * 60 = 1180.
    pair.time = info.start + static_cast<std::int64_t>(r) * info.interval;
    for (int c = 0; c < 3; ++c) {
      const auto it = channels.find(c + 1);
      // A record's values for a channel the device does not have are skipped, without a progress
      // call.
      if (it == channels.end()) continue;
      if (progress) progress(result.stored);
      // The records hold tenths: 253 becomes 25.3.
      pair.value1 = static_cast<float>(record.temperature[c]) / 10.0f;
      pair.value2 = static_cast<float>(record.humidity[c]) / 10.0f;
      result.stored += manager->SaveChannelHistory(it->second, pair, &db);
    }
  }
  if (inTransaction && !db.CommitTransaction()) {
    db.RollbackTransaction();
    // After a failed commit the rows are rolled back, so the count must not report them.
    result.stored = 0;
  }
  return result;
}
