/*
 * Takes pushed text frames apart and keeps the latest values of each address. Parse, run by the
 * worker, appends the bytes to m_buffer, looks for '#' and lets MatchFrame decide whether a frame
 * is whole, unfinished or broken. Whole ones are posted and stored under the record lock, where
 * GetValue reads them; an unfinished one waits in the buffer for the next bytes.
 */
#include "acquisition/drivers/drive_serial_pst_qx2450w.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// The worker calls this class's Parse and uses its buffer and records, so it must end before they
// are destroyed.
CDriveSerialPstQX2450W::~CDriveSerialPstQX2450W() { StopWorker(); }

// The caller guarantees that p[0] is '#'. The outputs count only with kFrame, since a frame that
// breaks off has already written some. "#07" gives address 7.
CDriveSerialPstQX2450W::Match CDriveSerialPstQX2450W::MatchFrame(const char* p, std::size_t n, std::size_t* length,
                                                                  int* address,
                                                                  std::array<float, kChannels>* values) {
  // '#' two digits, then eight times a sign, digits, a point and at least one digit, then CR LF.
  std::size_t i = 1;
  for (; i < 3; ++i) {
    if (i >= n) return Match::kIncomplete;
    if (!IsDigit(p[i])) return Match::kNone;
  }
  *address = (p[1] - '0') * 10 + (p[2] - '0');
  for (int v = 0; v < kChannels; ++v) {
    if (i >= n) return Match::kIncomplete;
    if (p[i] != '+' && p[i] != '-') return Match::kNone;
    const std::size_t start = i++;
    while (i < n && IsDigit(p[i])) ++i;
    // Text ending within a number is unfinished, not wrong: more digits may follow.
    if (i >= n) return Match::kIncomplete;
    if (p[i] != '.') return Match::kNone;
    ++i;
    const std::size_t fraction = i;
    while (i < n && IsDigit(p[i])) ++i;
    if (i >= n) return Match::kIncomplete;
    // Digits before the point may be missing, those after it may not: "+.5" passes, "+5." does
    // not.
    if (i == fraction) return Match::kNone;
    // The sign, digits and point are plain decimal text: strtod cannot go past them.
    char text[64];
    const std::size_t size = std::min<std::size_t>(i - start, sizeof text - 1);
    std::memcpy(text, p + start, size);
    text[size] = '\0';
    (*values)[static_cast<std::size_t>(v)] = static_cast<float>(std::strtod(text, nullptr));
  }
  if (i >= n) return Match::kIncomplete;
  if (p[i] != '\r') return Match::kNone;
  if (++i >= n) return Match::kIncomplete;
  if (p[i] != '\n') return Match::kNone;
  *length = i + 1;
  return Match::kFrame;
}

int CDriveSerialPstQX2450W::Parse(const uint8_t* bytes, std::size_t count, const DPollRequest*) {
  m_buffer.append(reinterpret_cast<const char*>(bytes), count);
  int result = 0;
  std::size_t pos = 0;
  std::size_t keep = std::string::npos;  // where a frame that may still complete starts
  const std::size_t size = m_buffer.size();
  while (pos < size) {
    const std::size_t start = m_buffer.find('#', pos);
    if (start == std::string::npos) break;
    std::size_t length = 0;
    int address = 0;
    std::array<float, kChannels> values{};
    const Match match = MatchFrame(m_buffer.data() + start, size - start, &length, &address, &values);
    if (match == Match::kIncomplete) {
      keep = start;
      break;
    }
    if (match == Match::kNone) {
      // Advances by one character only, so a good frame that starts inside a broken one is still
      // found.
      pos = start + 1;
      continue;
    }
    pos = start + length;
    // Numbers of another width make no frame of this model: the text is passed over.
    if (length != kFrameLength) continue;
    const QString id = QString::number(address);
    // An address nobody registered is posted under its plain number, such as "7".
    const QString registered = IdentifierAt(address).value_or(id);
    const QString key = QString::asprintf("%02d", kTypeCode) + registered;
    for (int c = 0; c < kChannels; ++c) PostData(registered, DReading{key, c + 1, values[static_cast<std::size_t>(c)], 0}, 0);
    {
      std::lock_guard lock(m_recordLock);
      QX2450W_RECORD& record = m_records[address];
      record.identifier = id;
      record.values = values;
    }
    result = 1;
  }
  // Without an unfinished frame nothing is worth keeping. Otherwise the text before it goes: of 70
  // characters with keep at 61, the last 9 stay, beginning with '#'.
  if (keep == std::string::npos) {
    m_buffer.clear();
  } else if (size - keep > kMaxPending) {
    m_buffer.clear();
  } else {
    m_buffer.erase(0, keep);
  }
  return result;
}

// Channels count from 1, the array from 0. On false, `value` is left as it was.
bool CDriveSerialPstQX2450W::GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) {
  if (channelNo < 1 || channelNo > kChannels) return false;
  std::lock_guard lock(m_recordLock);
  const auto it = m_records.find(DeviceAddress(deviceId));
  if (it == m_records.end()) return false;
  value.value1 = it->second.values[static_cast<std::size_t>(channelNo - 1)];
  value.value2 = 0;
  return true;
}
