#pragma once
// The QX530_TH logger's own parameters, its clock and its stored files (no widgets): the checks
// of typed parameters, the read and write sequences, the clock, the file headers, the receipt of a
// file and the storing of its records as history rows.

#include "devconfig/device_exchange.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

class CBasicDb;
class CDevice;
class CSerial;

struct DLoggerParameters {
  int saveInterval = 0;
  int channelCount = 0;  // the count register's high byte
  int upper[3] = {0, 0, 0};
  int lower[3] = {0, 0, 0};
  int reportTime = 0;
};

// The texts of the boxes in order: save interval, channel count, channel 1 upper and lower,
// channel 2 upper and lower, channel 3 upper and lower, report time (nine). Empty when all are valid
// (`out` filled), else the message of the first failure.
QString CheckLoggerParameters(const QStringList& texts, DLoggerParameters* out);

// Reads save interval, channel count, upper limits, lower limits and report time in this order;
// stops at the first failure and returns its message (empty when all were read). `steps` tells
// how many of the five were read; values are unsigned 16-bit numbers.
QString ReadLoggerParameters(CSerial& port, int address, DLoggerParameters* out, int* steps);
// Writes save interval, channel count (count x 256 + 4), upper limits, lower limits and report
// time, stopping at the first failure. The values must have passed CheckLoggerParameters.
bool WriteLoggerParameters(CSerial& port, int address, const DLoggerParameters& parameters);
bool SetLoggerClock(CSerial& port, int address, const QDateTime& now);

// Reads the header of file `file` (0-19) into `info`, sending the request up to the header tries
// while nothing answers; a rejected reply is not retried. False leaves `info` marked read failed.
bool ReadLoggerHeader(CSerial& port, int address, int file, DLoggerFileInfo* info, const std::atomic<bool>& stop);

// The most records a stored file may announce: its reply (16 bytes a record and 8) is held whole
// in memory before it is stored.
inline constexpr std::uint32_t kMaxLoggerFileRecords = 1u << 20;
// A file header's reply: address, function, byte count, ten registers and the CRC.
inline constexpr unsigned long kLoggerHeaderReplyBytes = 5 + 2 * 10;

// The reply of a stored file as it arrives. It is complete once it holds at least count x 16 + 8
// bytes and ends with the CRC of all the bytes before it: a logger that went on recording after
// its header was read sends more records than the header announced, and the first `count` of them
// are stored. It never holds more than the reply of kMaxLoggerFileRecords records; a reply that
// reaches that size without being complete is refused. The CRC is carried along as the bytes
// arrive, so the test after each arrival costs only the new bytes.
class CLoggerFileReply {
 public:
  static constexpr std::size_t kMaxBytes = static_cast<std::size_t>(kMaxLoggerFileRecords) * 16 + 8;

  explicit CLoggerFileReply(std::uint32_t count);
  std::size_t Room() const { return kMaxBytes - m_bytes.size(); }  // bytes it may still take
  void Append(const std::uint8_t* bytes, std::size_t size);         // at most Room() bytes
  bool Complete() const;
  bool Full() const { return m_bytes.size() >= kMaxBytes; }
  bool HoldsAnnounced() const { return m_bytes.size() >= m_announced; }  // count x 16 + 8 bytes or more
  const Bytes& Data() const { return m_bytes; }
  Bytes Take() { return std::move(m_bytes); }

 private:
  std::size_t m_announced;
  Bytes m_bytes;
  std::uint16_t m_crc = 0xFFFF;  // over the first m_crcEnd bytes
  std::size_t m_crcEnd = 0;
};

// Requests file `file` and collects its reply (CLoggerFileReply) until it is complete, the line
// has been silent for the silence wait, or `stop` is set. Silence after at least the announced
// length without a right CRC is damaged; a reply that reaches the bound without a right CRC is too
// long, and bytes after it are left to the port's purge. A count above kMaxLoggerFileRecords is
// too large and nothing is requested. `received` is told the buffer size after each arrival.
enum class EFileReceipt { kComplete, kSilent, kStopped, kDamaged, kTooLarge, kTooLong };
// The message of a damaged, too large or too long file.
QString FileReceiptError(EFileReceipt receipt, std::uint32_t count);
EFileReceipt ReceiveLoggerFile(CSerial& port, int address, int file, std::uint32_t count, Bytes* buffer,
                               const std::atomic<bool>& stop, const std::function<void(std::size_t)>& received);

// What the overwrite question was answered (platform::Prompt's answers).
using OverwriteQuestion = std::function<int()>;
struct DStoreResult {
  bool parsed = false;  // the reply was a whole file of the device
  int stored = 0;       // rows stored
};
// Parses the reply and stores its records as history rows of the device's channels 1-3 on `db`,
// in one transaction. When rows of the period exist, `ask` decides: Yes deletes them first, No
// adds the rows that are missing, Cancel stores nothing. `progress` is told the rows stored before
// each row.
DStoreResult StoreLoggerFile(CBasicDb& db, CDevice& device, const DLoggerFileInfo& info, const Bytes& reply,
                             const OverwriteQuestion& ask, const std::atomic<bool>& stop,
                             const std::function<void(int)>& progress);
