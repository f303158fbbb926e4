#pragma once
// The exchanges of the device and channel dialogs with the devices themselves (no widgets): frame
// builders and reply checkers for the QX310 configuration registers (Modbus RTU on a serial line,
// or the same body behind a six-byte header with a CRC tail on the network), the QX2450 range
// commands (ASCII) and the QX530_TH logger (parameters, clock, file headers and files); the port
// openers with their failure texts, and the send-and-read steps on a serial port or a socket.
//
// Every wait of these exchanges is a field of DExchangeWaits, so tests run them in milliseconds.

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class CSerial;

namespace platform {
class TcpSocket;
}

using Bytes = std::vector<std::uint8_t>;

// The waits of the exchanges, in milliseconds.
struct DExchangeWaits {
  int serialReplyMs = 500;   // QX310 serial request until the reply is read
  int asciiReadMs = 200;     // QX2450 range read
  int asciiWriteMs = 500;    // QX2450 range write
  int loggerStepMs = 200;    // logger parameter read or write
  int loggerClockMs = 1000;  // logger clock
  int headerWaitMs = 500;    // logger file header request until the reply is read
  int headerTries = 22;      // requests of one file header before it counts as failed
  int pollMs = 10;           // file download: completeness test period
  int silenceMs = 3000;      // file download: silence that abandons it
  int connectMs = 3000;      // QX310 network connect
  int receiveMs = 3000;      // QX310 network reply
};
DExchangeWaits ExchangeWaits();
void SetExchangeWaits(const DExchangeWaits& waits);

// ---------------------------------------------------------------------------------------------
// Addresses

// The Modbus unit of a device: the whole number of its serial number (digits at its start), of
// which the transports send the lowest 8 bits. `deviceKey` carries the two-digit type code first.
int SerialNumberValue(const QString& serialNum);
int UnitAddressOfDeviceKey(const QString& deviceKey);
// The QX2450 address "AA": the serial number as a whole number 0-99, written "%02d"; false for
// any other text (a longer number would address another device).
bool Qx2450AddressText(const QString& serialNum, QString* aa);

// ---------------------------------------------------------------------------------------------
// Modbus frames (CRC-16 low byte first)

void AppendCrc16(Bytes* frame);
bool CrcTailMatches(const std::uint8_t* bytes, std::size_t size);  // size > 2 and the last two are the CRC
// unit, 03, register, count (no CRC).
Bytes ModbusReadBody(int unit, int reg, int count);
// unit, 10, register, count, 2 x count, the values high byte first (no CRC).
Bytes ModbusWriteBody(int unit, int reg, const std::vector<std::uint16_t>& values);
// The body with its CRC: a serial request.
Bytes SerialFrame(Bytes body);
// The QX310 network form: 00 01 00 00 00 06, the body, CRC over all of it.
Bytes Qx310NetFrame(const Bytes& body);

// QX310 registers of channel n (1-based); the device and sheet serve channels 1-50.
inline constexpr int kQx310MaxConfigChannel = 50;
inline constexpr int kQx310CommitRegister = 0x01B3;
inline int Qx310UpperRegister(int channel) { return 233 + 2 * channel; }
inline int Qx310LowerRegister(int channel) { return 333 + 2 * channel; }

// QX310 reply checks. Reads give the two registers (temperature, humidity).
bool CheckQx310SerialRead(const Bytes& reply, int unit, std::uint16_t* first, std::uint16_t* second);
bool CheckQx310NetRead(const Bytes& reply, int unit, std::uint16_t* first, std::uint16_t* second);
bool CheckQx310SerialWrite(const Bytes& reply, int unit, int reg, int count);
// A network write reply is 12 bytes; `whole` checks register and count too (the commit).
bool CheckQx310NetWrite(const Bytes& reply, int unit, int reg, int count, bool whole);
inline constexpr std::size_t kQx310NetReadReplySize = 13;
inline constexpr std::size_t kQx310NetWriteReplySize = 12;

// A limit as the registers carry it: truncated toward zero, low 16 bits. False when the value
// does not fit 16 bits (below -32768 or above 65535).
bool LimitToRegister(double value, std::uint16_t* reg);

// ---------------------------------------------------------------------------------------------
// QX2450 range commands

Bytes Qx2450ReadRangeCommand(const QString& aa, int channel);                        // "$AA8Cc\r"
Bytes Qx2450WriteRangeCommand(const QString& aa, int channel, const QString& code);  // "$AA7CcRrr\r"
// "!AACcRrr\r": the code, "0D" taken as "03".
bool ParseQx2450RangeReply(const Bytes& reply, const QString& aa, int channel, QString* code);
bool CheckQx2450WriteReply(const Bytes& reply, const QString& aa);  // exactly "!AA\r"

// ---------------------------------------------------------------------------------------------
// QX530_TH logger

inline constexpr int kLoggerUpperRegister = 0x1B;
inline constexpr int kLoggerLowerRegister = 0x23;
inline constexpr int kLoggerReportRegister = 0x2B;
inline constexpr int kLoggerSaveRegister = 0x2C;
inline constexpr int kLoggerClockRegister = 0x2D;
inline constexpr int kLoggerCountRegister = 0x31;
inline constexpr int kLoggerFiles = 20;

// The clock registers of a local time: year, day x 256 + month, minute x 256 + hour, weekday
// (Sunday 0) x 256 + second.
std::vector<std::uint16_t> LoggerClockValues(const QDateTime& time);
// A logger reply: address (whole number), the request's function (an exception reply fails) and
// CRC; a read of n registers needs the byte count 2n and 5 + 2n bytes (`readCount` 0: a write).
bool CheckLoggerReply(const Bytes& reply, int address, int function, int readCount);
// Register i of a read reply.
std::uint16_t ReplyRegister(const Bytes& reply, int i);

// A stored file of the logger as its header describes it.
struct DLoggerFileInfo {
  std::uint16_t flag = 0;      // 0: no data
  std::uint16_t interval = 0;  // seconds between records
  std::int64_t start = 0;      // local time of the first record, seconds since 1970; 0 when not a date
  std::uint32_t value = 0;     // registers 6-7, not used
  std::uint32_t count = 0;     // records
  int valid = 0;               // flag, count and start all usable
  int readFailed = 1;          // no header reply accepted yet
  std::int64_t End() const { return start + static_cast<std::int64_t>(interval) * count; }
};

Bytes LoggerHeaderRequest(int address, int file);  // file 0-19
Bytes LoggerFileRequest(int address, int file);
// Accepts a header reply (address, function 3, byte count 20, 25 bytes, CRC) into `info`.
bool ParseLoggerHeader(const Bytes& reply, int address, DLoggerFileInfo* info);
// The time of a header's date, or 0 when the calendar has no such date and time.
std::int64_t LoggerHeaderTime(int year, int month, int day, int hour, int minute, int second);
// Whether the file's period and the filter's overlap (ends included).
bool FileOverlapsFilter(const DLoggerFileInfo& file, std::int64_t filterStart, std::int64_t filterEnd);
// A file reply is complete when it holds count x 16 + 8 bytes and its CRC is right; the CRC is
// computed only once the length is reached, so polling stays linear in the bytes received.
bool IsFileReplyComplete(const std::uint8_t* bytes, std::size_t size, std::uint32_t count);
// The whole reply: complete as above, address and function 0x13.
bool CheckFileReply(const Bytes& reply, int address, std::uint32_t count);

// One 16-byte record: channels 1-3, temperature and humidity in tenths.
struct DLoggerRecord {
  std::int16_t temperature[3];
  std::uint16_t humidity[3];
};
DLoggerRecord FileRecord(const Bytes& reply, std::uint32_t index);

// ---------------------------------------------------------------------------------------------
// Ports and sockets

// The message of a failed serial open result (2 or 6, 5, any other).
QString SerialOpenFailureText(long result);
// Opens the port with queues of 4096 bytes and sets 8N1 at `baud`; a set-up failure is silent.
// Empty on success, else the message.
QString OpenDeviceSerialPort(CSerial& port, int portNo, int baud);
// Opens the port with queues of 10240 bytes, 8N1 at `baud`, purges it; a set-up failure closes
// it again with the unknown-error text. Empty on success, else the message.
QString OpenLoggerPort(CSerial& port, int portNo, int baud);

// Purges the port, writes the request (time-out 2 x length + 100 ms), waits `waitMs` and reads
// what is waiting (time-out 2 x count + 100 ms). Returns the bytes read.
std::size_t SerialSendAndRead(CSerial& port, const Bytes& request, Bytes* reply, int waitMs);
// Purges the port, writes the request with the wait as time-out (a short or failed write gives
// 0), waits, then reads up to 9 bytes with the wait as time-out. Returns the bytes read.
std::size_t AsciiSendAndRead(CSerial& port, int waitMs, const Bytes& request, Bytes* reply);
// Reads what is waiting (time-out 2 x count + 100 ms) and checks it as CheckLoggerReply does.
bool ReadLoggerReply(CSerial& port, int address, int function, int readCount, Bytes* reply);
// Purge, write (time-out `writeTimeoutMs`), wait, ReadLoggerReply.
bool LoggerRequest(CSerial& port, const Bytes& request, int writeTimeoutMs, int waitMs, int address, int function,
                   int readCount, Bytes* reply);

// Connects to a dotted IPv4 address (names are not resolved) within the connect wait; false
// closes the socket.
bool ConnectDevice(platform::TcpSocket& socket, const QString& address, int port);
// Sends the request once and collects the reply until `expected` bytes or the receive wait
// (from the send); false when the send fails or nothing arrives.
bool NetSendAndCollect(platform::TcpSocket& socket, const Bytes& request, std::size_t expected, Bytes* reply);

// Whether any acquisition driver runs (the device's port may then be held by it). Tests may
// install their own answer; null restores the driver manager's.
bool IsAcquisitionRunning();
void SetAcquisitionProbe(std::function<bool()> probe);
