/*
 * Builds the request frames of the device dialogs, moves them over a serial port or a TCP socket
 * and checks the replies before values are taken from them. Builders and checkers work on plain
 * byte vectors and touch no port, so an exchange is a builder, one send-and-read step and the
 * checker of the same protocol. The check has to come first because ReplyRegister and FileRecord
 * index the reply without a bounds test. The waits and the acquisition probe are shared state,
 * each behind its own mutex and copied out before use.
 */
#include "devconfig/device_exchange.h"

#include "acquisition/manager/drive_manager.h"
#include "core/korb/crc16.h"
#include "core/korb/singleton.h"
#include "platform/net/tcp_socket.h"
#include "platform/serial/serial.h"
#include "platform/serial/serial_errors.h"

#include <QDate>
#include <QTime>

#include <arpa/inet.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

std::mutex g_waitsMutex;
DExchangeWaits g_waits;

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void PutWord(Bytes* frame, int value) {
  frame->push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  frame->push_back(static_cast<std::uint8_t>(value & 0xFF));
}

int Word(const Bytes& bytes, std::size_t at) { return (bytes[at] << 8) | bytes[at + 1]; }

Bytes Ascii(const QString& text) {
  const QByteArray latin = text.toLatin1();
  return Bytes(latin.begin(), latin.end());
}

// In Modbus TCP terms: transaction 1, protocol 0 and a length of 6 for unit, function, register
// and count. CheckQx310NetWrite expects the same six bytes in front of its reply.
const std::uint8_t kNetHeader[6] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06};

}  // namespace

DExchangeWaits ExchangeWaits() {
  std::lock_guard lock(g_waitsMutex);
  return g_waits;
}

void SetExchangeWaits(const DExchangeWaits& waits) {
  std::lock_guard lock(g_waitsMutex);
  g_waits = waits;
}

// ---------------------------------------------------------------------------------------------
// Addresses

int SerialNumberValue(const QString& serialNum) {
  // As atoi reads it: blanks, a sign, digits.
  const QString text = serialNum.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) negative = text[i++] == QLatin1Char('-');
  long long value = 0;
  // isDigit also accepts digits of other scripts, for which subtracting '0' would give a wrong
  // value, hence the limit to ASCII.
  for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i) {
    value = value * 10 + (text[i].unicode() - '0');
    if (value > 0x7FFFFFFF) break;
  }
  return static_cast<int>(negative ? -value : value);
}

// mid(2) skips the type code, and the mask leaves what fits the unit byte: a serial number of 300
// becomes 44. A key with nothing after the code gives 0.
int UnitAddressOfDeviceKey(const QString& deviceKey) { return SerialNumberValue(deviceKey.mid(2)) & 0xFF; }

bool Qx2450AddressText(const QString& serialNum, QString* aa) {
  const QString text = serialNum.trimmed();
  if (text.isEmpty() || text.size() > 2) return false;
  for (QChar c : text) {
    if (c.unicode() < '0' || c.unicode() > '9') return false;
  }
  *aa = QStringLiteral("%1").arg(text.toInt(), 2, 10, QLatin1Char('0'));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Modbus frames

void AppendCrc16(Bytes* frame) {
  // The CRC covers what the frame holds now, so this has to be the last step of building it. A CRC
  // of 0x1234 is appended as 34 12.
  const std::uint16_t crc = CalcCrc16(frame->size(), frame->data());
  frame->push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame->push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool CrcTailMatches(const std::uint8_t* bytes, std::size_t size) { return size > 2 && CheckCrc16(size, bytes); }

Bytes ModbusReadBody(int unit, int reg, int count) {
  Bytes body{static_cast<std::uint8_t>(unit & 0xFF), 0x03};
  PutWord(&body, reg);
  PutWord(&body, count);
  return body;
}

Bytes ModbusWriteBody(int unit, int reg, const std::vector<std::uint16_t>& values) {
  Bytes body{static_cast<std::uint8_t>(unit & 0xFF), 0x10};
  PutWord(&body, reg);
  PutWord(&body, static_cast<int>(values.size()));
  body.push_back(static_cast<std::uint8_t>(2 * values.size()));
  for (std::uint16_t v : values) PutWord(&body, v);
  return body;
}

Bytes SerialFrame(Bytes body) {
  AppendCrc16(&body);
  return body;
}

Bytes Qx310NetFrame(const Bytes& body) {
  Bytes frame;
  frame.reserve(sizeof kNetHeader + body.size() + 2);
  for (std::uint8_t b : kNetHeader) frame.push_back(b);
  for (std::uint8_t b : body) frame.push_back(b);
  AppendCrc16(&frame);
  return frame;
}

bool CheckQx310SerialRead(const Bytes& reply, int unit, std::uint16_t* first, std::uint16_t* second) {
  // The length is tested first because the other tests index the reply. The unit is masked because
  // the request carried just its low byte.
  if (reply.size() != 9 || reply[0] != (unit & 0xFF) || reply[1] != 0x03 || reply[2] != 0x04) return false;
  if (!CrcTailMatches(reply.data(), reply.size())) return false;
  *first = static_cast<std::uint16_t>(Word(reply, 3));
  *second = static_cast<std::uint16_t>(Word(reply, 5));
  return true;
}

bool CheckQx310NetRead(const Bytes& reply, int unit, std::uint16_t* first, std::uint16_t* second) {
  // Unlike the request header this one ends in 07, the length of what follows: unit, function,
  // byte count 4 and two registers. That fills the 13 bytes, so there is no CRC to test, and the
  // registers sit six bytes later than in the serial form.
  static const std::uint8_t head[6] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x07};
  if (reply.size() != kQx310NetReadReplySize || !std::equal(std::begin(head), std::end(head), reply.begin())) return false;
  if (reply[6] != (unit & 0xFF) || reply[7] != 0x03 || reply[8] != 0x04) return false;
  *first = static_cast<std::uint16_t>(Word(reply, 9));
  *second = static_cast<std::uint16_t>(Word(reply, 11));
  return true;
}

bool CheckQx310SerialWrite(const Bytes& reply, int unit, int reg, int count) {
  return reply.size() == 8 && reply[0] == (unit & 0xFF) && reply[1] == 0x10 && Word(reply, 2) == reg &&
         Word(reply, 4) == count && CrcTailMatches(reply.data(), reply.size());
}

bool CheckQx310NetWrite(const Bytes& reply, int unit, int reg, int count, bool whole) {
  if (reply.size() != kQx310NetWriteReplySize || !std::equal(std::begin(kNetHeader), std::end(kNetHeader), reply.begin())) {
    return false;
  }
  if (reply[6] != (unit & 0xFF) || reply[7] != 0x10) return false;
  return !whole || (Word(reply, 8) == reg && Word(reply, 10) == count);
}

bool LimitToRegister(double value, std::uint16_t* reg) {
  // NaN would slip through the range test below, since comparisons with it are false, and
  // converting it to an integer is undefined.
  if (!std::isfinite(value)) return false;
  // Truncating before the range test lets 65535.9 through as 65535. Negative values keep their
  // two's complement: -1.5 becomes -1 and is stored as 0xFFFF.
  const double whole = std::trunc(value);
  if (whole < -32768 || whole > 65535) return false;
  *reg = static_cast<std::uint16_t>(static_cast<std::int32_t>(whole) & 0xFFFF);
  return true;
}

// ---------------------------------------------------------------------------------------------
// QX2450

Bytes Qx2450ReadRangeCommand(const QString& aa, int channel) {
  return Ascii(QLatin1Char('$') + aa + QStringLiteral("8C") + QChar('0' + channel) + QLatin1Char('\r'));
}

Bytes Qx2450WriteRangeCommand(const QString& aa, int channel, const QString& code) {
  return Ascii(QLatin1Char('$') + aa + QStringLiteral("7C") + QChar('0' + channel) + QLatin1Char('R') + code +
               QLatin1Char('\r'));
}

bool ParseQx2450RangeReply(const Bytes& reply, const QString& aa, int channel, QString* code) {
  // With a two-character `aa`, as Qx2450AddressText gives it, the head is six characters long, so
  // the code sits at 6 and 7 and the carriage return at 8.
  const Bytes head = Ascii(QLatin1Char('!') + aa + QLatin1Char('C') + QChar('0' + channel) + QLatin1Char('R'));
  if (reply.size() != 9 || !std::equal(head.begin(), head.end(), reply.begin()) || reply[8] != '\r') return false;
  QString rr = QString::fromLatin1(reinterpret_cast<const char*>(&reply[6]), 2);
  if (rr == QLatin1String("0D")) rr = QStringLiteral("03");
  *code = rr;
  return true;
}

bool CheckQx2450WriteReply(const Bytes& reply, const QString& aa) {
  return reply == Ascii(QLatin1Char('!') + aa + QLatin1Char('\r'));
}

// ---------------------------------------------------------------------------------------------
// Logger

std::vector<std::uint16_t> LoggerClockValues(const QDateTime& time) {
  const QDate d = time.date();
  const QTime t = time.time();
  const int weekday = d.dayOfWeek() % 7;  // Qt: Monday 1 ... Sunday 7
  // For the 6th of May, a Monday, at 14:30:05 the last three values are 1541 (6 x 256 + 5), 7694
  // (30 x 256 + 14) and 261 (1 x 256 + 5).
  return {static_cast<std::uint16_t>(d.year()), static_cast<std::uint16_t>(d.day() * 256 + d.month()),
          static_cast<std::uint16_t>(t.minute() * 256 + t.hour()), static_cast<std::uint16_t>(weekday * 256 + t.second())};
}

bool CheckLoggerReply(const Bytes& reply, int address, int function, int readCount) {
  // The address is compared unmasked although a request carries its low byte: 300 is sent as 44,
  // and a reply from 44 is refused. An exception reply has the top bit of the function set, 0x83
  // for 0x03, and so differs too.
  if (reply.size() <= 2 || reply[0] != address || reply[1] != function) return false;
  if (readCount > 0 && (reply.size() != static_cast<std::size_t>(5 + 2 * readCount) || reply[2] != 2 * readCount)) {
    return false;
  }
  return CrcTailMatches(reply.data(), reply.size());
}

std::uint16_t ReplyRegister(const Bytes& reply, int i) {
  return static_cast<std::uint16_t>(Word(reply, 3 + 2 * static_cast<std::size_t>(i)));
}

// Headers lie ten registers apart from 256 on, so file 19 starts at 446.
Bytes LoggerHeaderRequest(int address, int file) { return SerialFrame(ModbusReadBody(address, 256 + 10 * file, 10)); }

Bytes LoggerFileRequest(int address, int file) {
  return SerialFrame({static_cast<std::uint8_t>(address & 0xFF), 0x13, 0x00, static_cast<std::uint8_t>(file), 0x00, 0x00});
}

std::int64_t LoggerHeaderTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1900 || year > 3000 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return 0;
  }
  const QDate date(year, month, day);
  if (!date.isValid()) return 0;
  return QDateTime(date, QTime(hour, minute, second)).toSecsSinceEpoch();
}

bool ParseLoggerHeader(const Bytes& reply, int address, DLoggerFileInfo* info) {
  if (!CheckLoggerReply(reply, address, 0x03, 10)) return false;
  *info = DLoggerFileInfo{};
  info->readFailed = 0;
  info->flag = ReplyRegister(reply, 0);
  info->interval = ReplyRegister(reply, 1);
  const int year = ReplyRegister(reply, 2);
  const int r3 = ReplyRegister(reply, 3), r4 = ReplyRegister(reply, 4), r5 = ReplyRegister(reply, 5);
  info->start = LoggerHeaderTime(year, r3 & 0xFF, r3 >> 8, r4 & 0xFF, r4 >> 8, r5 & 0xFF);
  info->value = ReplyRegister(reply, 6) | (static_cast<std::uint32_t>(ReplyRegister(reply, 7)) << 16);
  // The 32-bit numbers come low word first: registers 8 and 9 holding 0x1000 and 1 make a count of
  // 69632.
  info->count = ReplyRegister(reply, 8) | (static_cast<std::uint32_t>(ReplyRegister(reply, 9)) << 16);
  // An unusable header is still an accepted reply: the result is true and `valid` is 0, which
  // tells an empty file from a failed request.
  info->valid = info->flag != 0 && info->count != 0 && info->start != 0 ? 1 : 0;
  return true;
}

bool FileOverlapsFilter(const DLoggerFileInfo& file, std::int64_t filterStart, std::int64_t filterEnd) {
  const std::int64_t start = file.start, end = file.End();
  auto within = [](std::int64_t t, std::int64_t a, std::int64_t b) { return t >= a && t <= b; };
  // The first two tests alone would miss a filter that lies inside the file: for a file of 100-500
  // and a filter of 200-300 just the last two hold. End() is one interval past the last record, so
  // a filter starting within that interval still matches.
  return within(start, filterStart, filterEnd) || within(end, filterStart, filterEnd) ||
         within(filterStart, start, end) || within(filterEnd, start, end);
}

bool IsFileReplyComplete(const std::uint8_t* bytes, std::size_t size, std::uint32_t count) {
  // In 32 bits a count of 0x10000000 would wrap to a need of 8 bytes. The 8 are the six bytes
  // ahead of the first record and the CRC.
  const std::uint64_t needed = static_cast<std::uint64_t>(count) * 16 + 8;
  return size >= needed && CrcTailMatches(bytes, size);
}

bool CheckFileReply(const Bytes& reply, int address, std::uint32_t count) {
  return reply.size() >= 3 && reply[0] == address && reply[1] == 0x13 &&
         IsFileReplyComplete(reply.data(), reply.size(), count);
}

DLoggerRecord FileRecord(const Bytes& reply, std::uint32_t index) {
  // Record 2 starts at byte 38. CheckFileReply must have accepted the reply with a count above
  // `index`.
  const std::size_t at = 6 + 16 * static_cast<std::size_t>(index);
  auto le = [&](std::size_t offset) { return static_cast<std::uint16_t>(reply[at + offset] | (reply[at + offset + 1] << 8)); };
  DLoggerRecord record{};
  for (int c = 0; c < 3; ++c) {
    // Each channel takes four bytes, low byte first within a value, so 12 of the 16 are read.
    // Temperatures are signed: 9C FF is -100 tenths, or -10.0.
    record.temperature[c] = static_cast<std::int16_t>(le(4 * static_cast<std::size_t>(c)));
    record.humidity[c] = le(4 * static_cast<std::size_t>(c) + 2);
  }
  return record;
}

// ---------------------------------------------------------------------------------------------
// Ports and sockets

QString SerialOpenFailureText(long result) {
  using namespace platform::serial_error;
  if (result == kFileNotFound || result == kInvalidHandle) return QStringLiteral("打开串口失败，串口无效！");
  if (result == kAccessDenied) return QStringLiteral("打开串口失败，串口被占用！");
  return QStringLiteral("打开串口失败，未知错误！");
}

QString OpenDeviceSerialPort(CSerial& port, int portNo, int baud) {
  if (port.IsOpen()) port.Close();
  const long result = port.Open(portNo, false);
  if (result != 0) return SerialOpenFailureText(result);
  port.SetupComm(4096, 4096);
  port.Setup(static_cast<unsigned long>(baud), 8, CSerial::kParityNone, CSerial::kStopOne);
  return QString();
}

QString OpenLoggerPort(CSerial& port, int portNo, int baud) {
  if (port.IsOpen()) port.Close();
  const long result = port.Open(portNo, false);
  if (result != 0) return SerialOpenFailureText(result);
  port.SetupComm(10240, 10240);
  if (port.Setup(static_cast<unsigned long>(baud), 8, CSerial::kParityNone, CSerial::kStopOne) != 0 ||
      port.SetMask(CSerial::kEventRecv) != 0) {
    port.Close();
    return SerialOpenFailureText(-1);
  }
  port.Purge();
  return QString();
}

std::size_t SerialSendAndRead(CSerial& port, const Bytes& request, Bytes* reply, int waitMs) {
  reply->clear();
  // Drops late bytes of an earlier exchange, which would stand ahead of this reply and spoil its
  // length.
  port.Purge();
  port.Write(request.data(), request.size(), nullptr, static_cast<unsigned long>(2 * request.size() + 100));
  SleepMs(waitMs);
  unsigned long waiting = 0;
  if (port.GetInputCount(&waiting) != 0 || waiting == 0) return 0;
  reply->resize(waiting);
  unsigned long got = 0;
  port.Read(reply->data(), waiting, &got, 2 * waiting + 100);
  reply->resize(got);
  return got;
}

std::size_t AsciiSendAndRead(CSerial& port, int waitMs, const Bytes& request, Bytes* reply) {
  reply->clear();
  port.Purge();
  unsigned long written = 0;
  if (port.Write(request.data(), request.size(), &written, static_cast<unsigned long>(waitMs)) != 0 ||
      written != request.size()) {
    return 0;
  }
  SleepMs(waitMs);
  // A reply longer than the longest expected one shows as 9 bytes, which no check accepts.
  std::uint8_t buffer[9];
  unsigned long got = 0;
  // Blocking makes Read wait for nine bytes or the time-out. The setting belongs to the port, so
  // it is put back before the result is looked at, whatever that is.
  port.SetupReadTimeouts(CSerial::kReadTimeoutBlocking);
  const long result = port.Read(buffer, sizeof buffer, &got, static_cast<unsigned long>(waitMs));
  port.SetupReadTimeouts(CSerial::kReadTimeoutNonblocking);
  // A time-out is the normal end for the four-byte write answer, which never fills the buffer; the
  // bytes read so far still count.
  if (result != 0 && result != platform::serial_error::kTimeout) return 0;
  reply->assign(buffer, buffer + got);
  return got;
}

bool ReadLoggerReply(CSerial& port, int address, int function, int readCount, Bytes* reply) {
  reply->clear();
  unsigned long waiting = 0;
  if (port.GetInputCount(&waiting) != 0 || waiting == 0) return false;
  reply->resize(waiting);
  unsigned long got = 0;
  port.Read(reply->data(), waiting, &got, 2 * waiting + 100);
  reply->resize(got);
  return CheckLoggerReply(*reply, address, function, readCount);
}

bool LoggerRequest(CSerial& port, const Bytes& request, int writeTimeoutMs, int waitMs, int address, int function,
                   int readCount, Bytes* reply) {
  // A read reply does not say which registers it carries, so an old one of the same length with a
  // right CRC would pass as the answer to this request.
  port.Purge();
  port.Write(request.data(), request.size(), nullptr, static_cast<unsigned long>(writeTimeoutMs));
  SleepMs(waitMs);
  return ReadLoggerReply(port, address, function, readCount, reply);
}

bool ConnectDevice(platform::TcpSocket& socket, const QString& address, int port) {
  in_addr parsed{};
  const QByteArray text = address.trimmed().toLatin1();
  // The port is tested before the cast, which would turn 65537 into 1. inet_pton serves as a test
  // of the form; Connect gets the text itself.
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, text.constData(), &parsed) != 1) {
    socket.Close();
    return false;
  }
  if (socket.Connect(text.toStdString(), static_cast<std::uint16_t>(port), ExchangeWaits().connectMs) != 0) {
    socket.Close();
    return false;
  }
  return true;
}

bool NetSendAndCollect(platform::TcpSocket& socket, const Bytes& request, std::size_t expected, Bytes* reply) {
  reply->clear();
  std::size_t sent = 0;
  const int waitMs = ExchangeWaits().receiveMs;
  if (socket.Send(request.data(), request.size(), &sent, waitMs) != 0 || sent != request.size()) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (reply->size() < expected) {
    // Each receive gets just the time left, so a reply arriving in small pieces cannot stretch the
    // wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::uint8_t buffer[64];
    std::size_t got = 0;
    if (socket.Receive(buffer, sizeof buffer, &got, static_cast<int>(left.count())) != 0 || got == 0) break;
    reply->insert(reply->end(), buffer, buffer + got);
  }
  // A partial reply counts as arrived, as does one longer than `expected`, since a receive may
  // bring up to 64 bytes; the length test of the checker decides.
  return !reply->empty();
}

namespace {
std::mutex g_probeMutex;
std::function<bool()> g_probe;
}  // namespace

bool IsAcquisitionRunning() {
  // The probe is called on a copy after the lock is gone, so it may take its time or call
  // SetAcquisitionProbe itself without a deadlock.
  std::function<bool()> probe;
  {
    std::lock_guard lock(g_probeMutex);
    probe = g_probe;
  }
  if (probe) return probe();
  return korb::singleton<CDriveManager>::Instance()->GetDriverCount() > 0;
}

void SetAcquisitionProbe(std::function<bool()> probe) {
  std::lock_guard lock(g_probeMutex);
  g_probe = std::move(probe);
}
