/*
 * Finds binary frames in a byte stream by their CRC and turns each into up to three channels of
 * value pairs. Parse tries every 0x55 in the kept bytes with MatchFrame, passes a match to
 * TakeFrame and carries an unfinished tail to the next call. TakeFrame stores the values under the
 * decimal address, posts them with the lock released and only then marks the record as updated,
 * which GetValue waits for.
 */
#include "acquisition/drivers/drive_serial_pst_qx530th.h"

#include "acquisition/drivers/serial_frames.h"
#include "core/korb/crc16.h"

#include <algorithm>

namespace sf = serial_frames;

bool QX530THRecords::GetValue(const std::map<QString, QX530TH_RECORD>& records, const QString& deviceId,
                              int channelNo, DValuePair& value) {
  const auto it = records.find(deviceId);
  if (it == records.end() || !it->second.updated) return false;
  const QX530TH_RECORD& r = it->second;
  // Channel c lies at indices 2(c - 1) and 2(c - 1) + 1, so channel 3 reads values 4 and 5. The
  // range check keeps both within the six values.
  if (channelNo < 1 || channelNo > 3 || (channelNo > 1 && r.channelCount < channelNo)) return false;
  value.value1 = r.values[static_cast<std::size_t>(2 * (channelNo - 1))];
  value.value2 = r.values[static_cast<std::size_t>(2 * (channelNo - 1) + 1)];
  return true;
}

// The worker has to end here, before the members it works on are destroyed.
CDriveSerialPstQX530TH::~CDriveSerialPstQX530TH() { StopWorker(); }

CDriveSerialPstQX530TH::Match CDriveSerialPstQX530TH::MatchFrame(const uint8_t* p, std::size_t n,
                                                                std::size_t* length) {
  // The channel count at byte 11 can be read only once twelve bytes are there.
  if (n < kHeaderLength) return Match::kIncomplete;
  const int channels = p[11];
  // The shortest frame the count allows: the channels, status, address and CRC; a shorter one
  // whose CRC happens to match would be read with shifted values. A count out of range still
  // makes a frame, which resets its device.
  const std::size_t shortest =
      kHeaderLength + 4 * static_cast<std::size_t>(channels >= 1 && channels <= 3 ? channels : 0) + kTrailerLength;
  const std::size_t last = std::min(n, kMaxFrame);
  // The CRC of the bytes before each candidate end, computed as the frame grows.
  uint16_t crc = 0xFFFF;
  // At the comparison crc covers the bytes before i, and bytes i and i + 1 are the candidate CRC,
  // low byte first. With one channel the first candidate accepted is 12 + 4 + 4 = 20 bytes long.
  for (std::size_t i = 0; i + 2 <= last; ++i) {
    const std::size_t candidate = i + 2;
    if (candidate >= shortest && crc == static_cast<uint16_t>(p[i] | (p[i + 1] << 8))) {
      *length = candidate;
      return Match::kFrame;
    }
    crc = UpdateCrc16(crc, p[i]);
  }
  // Below 64 bytes a later byte may still complete the frame, so an incomplete start has at most
  // 63 bytes behind it.
  return n >= kMaxFrame ? Match::kNone : Match::kIncomplete;
}

int CDriveSerialPstQX530TH::Parse(const uint8_t* bytes, std::size_t count, const DPollRequest*) {
  m_kept.insert(m_kept.end(), bytes, bytes + count);
  const std::size_t size = m_kept.size();
  const uint8_t* data = m_kept.data();
  int result = 0;
  std::size_t pos = 0;
  std::size_t keep = size;  // the first start that may still complete
  for (std::size_t s = 0; s < size; ++s) {
    if (data[s] != 0x55) continue;
    std::size_t length = 0;
    const Match match = MatchFrame(data + s, size - s, &length);
    if (match == Match::kIncomplete) {
      // The scan goes on past an incomplete start, because this 0x55 may be garbage or data with a
      // whole frame after it. The earliest such start is remembered.
      keep = std::min(keep, s);
      continue;
    }
    if (match == Match::kNone) continue;
    if (TakeFrame(data + s, length)) result = 1;
    pos = s + length;
    // A matched frame settles everything before its end, so earlier incomplete starts are given
    // up. The loop's increment then moves s from pos - 1 to pos.
    keep = size;
    s = pos - 1;
  }
  std::size_t from = std::min(keep, size);
  from = std::max(from, pos);
  if (size - from > kMaxKept) from = size - kMaxKept;
  m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<std::ptrdiff_t>(from));
  return result;
}

bool CDriveSerialPstQX530TH::TakeFrame(const uint8_t* frame, std::size_t length) {
  // The trailer is addressed from the end, since the frame may be longer than its channel count
  // requires. In a 20-byte frame the status is byte 16, the address byte 17 and the CRC bytes 18
  // and 19.
  const int address = frame[length - 3];
  const int status = (frame[length - 4] & 0x80) ? 1 : 0;
  const int n = frame[11];
  const QString id = QString::number(address);
  int count = 0;
  std::array<float, 6> values{};
  {
    std::lock_guard lock(m_recordLock);
    QX530TH_RECORD& record = m_records[id];
    // An emptied record makes GetValue fail, and the next frame with a valid count sets the
    // channel count anew.
    if (n < 1 || n > 3) {
      record = QX530TH_RECORD{};
      return false;
    }
    if (record.identifier.isEmpty()) {
      record.identifier = id;
      record.channelCount = n;
    }
    for (int c = 0; c < 3; ++c) {
      if (c < n) {
        const uint8_t* p = frame + kHeaderLength + 4 * c;
        values[static_cast<std::size_t>(2 * c)] = static_cast<float>(sf::Int16(p) / 10.0);
        values[static_cast<std::size_t>(2 * c + 1)] = static_cast<float>(sf::UInt16(p + 2) / 10.0);
      }
    }
    record.values = values;
    count = record.channelCount;
  }
  const QString registered = IdentifierAt(address).value_or(id);
  const QString key = QString::asprintf("%02d", kTypeCode) + registered;
  for (int c = 0; c < count; ++c) {
    PostData(registered, DReading{key, c + 1, values[static_cast<std::size_t>(2 * c)], values[static_cast<std::size_t>(2 * c + 1)]},
             status);
  }
  {
    // The record is looked up again because the lock was released for posting and OnClosed may
    // have deleted it meanwhile.
    std::lock_guard lock(m_recordLock);
    const auto it = m_records.find(id);
    if (it != m_records.end()) it->second.updated = 1;
  }
  return count > 0;
}

bool CDriveSerialPstQX530TH::GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) {
  std::lock_guard lock(m_recordLock);
  return QX530THRecords::GetValue(m_records, QString::number(DeviceAddress(deviceId)), channelNo, value);
}

void CDriveSerialPstQX530TH::OnClosed() {
  std::lock_guard lock(m_recordLock);
  m_records.clear();
  m_kept.clear();
}
