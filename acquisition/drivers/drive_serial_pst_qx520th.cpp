/*
 * Cuts pushed serial text into CR LF lines and turns each usable line into one value pair, stored
 * and posted as channel 1. Parse appends the arriving bytes, CollectLines finds the lines by the
 * model's start text, and the model's TakeLine decodes one and hands it to Store. Parse holds the
 * record lock across TakeLine and Store, so neither takes it itself; GetValue takes it for its own
 * lookup.
 */
#include "acquisition/drivers/drive_serial_pst_qx520th.h"

#include "core/korb/helpers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

// ---------------------------------------------------------------------------------------------
// CDriveSerialPstLines

void CDriveSerialPstLines::OnOpened(CSerialWnd& port) { port.SetEventChar(10, true); }

void CDriveSerialPstLines::OnClosed() {
  std::lock_guard lock(m_recordLock);
  m_records.clear();
  m_buffer.clear();
}

// The views point into m_buffer and hold only until it changes, so the caller removes the
// *consumed bytes after it has used the lines.
std::vector<std::string_view> CDriveSerialPstLines::CollectLines(std::string_view start, int limit,
                                                                 std::size_t* consumed) const {
  std::vector<std::string_view> lines;
  const std::string_view text(m_buffer.constData(), static_cast<std::size_t>(m_buffer.size()));
  std::size_t pos = 0;
  for (;;) {
    const std::size_t begin = text.find(start, pos);
    if (begin == std::string_view::npos) {
      // Nothing that starts a line: what is left can never become one, unless its tail is the
      // beginning of the start text.
      std::size_t keep = text.size();
      // With the start "+NVn" and a rest ending in "+N", k = 3 fails and k = 2 matches, so those
      // two bytes wait for the next arrival. A one-character start gives k = 0 and keeps nothing.
      for (std::size_t k = std::min(start.size() - 1, text.size() - pos); k > 0; --k) {
        if (text.substr(text.size() - k) == start.substr(0, k)) {
          keep = text.size() - k;
          break;
        }
      }
      pos = keep;
      break;
    }
    const std::size_t end = text.find("\r\n", begin + start.size());
    if (end == std::string_view::npos) {
      pos = begin;
      break;
    }
    lines.push_back(text.substr(begin, end + 2 - begin));
    pos = end + 2;
  }
  // Only the unfinished rest counts against the limit: with a limit of 50, 50 waiting bytes stay
  // and 51 are dropped, while the lines already found are still returned.
  if (text.size() - pos > static_cast<std::size_t>(limit)) pos = text.size();
  *consumed = pos;
  return lines;
}

int CDriveSerialPstLines::Parse(const uint8_t* bytes, std::size_t count, const DPollRequest*) {
  m_buffer.append(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(count));
  std::size_t consumed = 0;
  const std::vector<std::string_view> lines = CollectLines(LineStart(), BufferLimit(), &consumed);
  int result = 0;
  if (!IsStopping()) {
    std::lock_guard lock(m_recordLock);
    for (std::string_view line : lines) {
      if (TakeLine(line)) result = 1;
    }
  }
  // Asked again because a stop may begin while the lines are taken. The buffer is cut only here,
  // after the last use of the views into it.
  if (IsStopping()) {
    m_buffer.clear();
  } else {
    m_buffer.remove(0, static_cast<qsizetype>(consumed));
  }
  return result;
}

// An empty identifier marks a record without usable values, which GetValue refuses. A line with
// bad numbers therefore withdraws the pair stored before it, and nothing is posted.
bool CDriveSerialPstLines::Store(const QString& id, bool valid, float value1, float value2) {
  QX520TH_RECORD& record = m_records[id];
  if (!valid) {
    record.identifier.clear();
    record.value1 = 0;
    record.value2 = 0;
    return false;
  }
  record.identifier = id;
  record.value1 = value1;
  record.value2 = value2;
  PostData(id, DReading{QString::asprintf("%02d", GetTypeCode()) + id, 1, value1, value2}, 0);
  return true;
}

bool CDriveSerialPstLines::GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) {
  if (channelNo != 1) return false;
  std::lock_guard lock(m_recordLock);
  const auto it = m_records.find(deviceId);
  if (it == m_records.end() || it->second.identifier.isEmpty()) return false;
  value.value1 = it->second.value1;
  value.value2 = it->second.value2;
  return true;
}

// ---------------------------------------------------------------------------------------------
// CDriveSerialPstQX520TH

CDriveSerialPstQX520TH::~CDriveSerialPstQX520TH() { StopWorker(); }

// At most four digits keep the number within 16 bits, so the cast to int16_t only reinterprets the
// sign: "00D7" is 215 and gives 21.5, "FF9C" is 65436, becomes -100 and gives -10.0.
bool CDriveSerialPstQX520TH::HexTenths(std::string_view text, float* value) {
  if (text.empty() || text.size() > 4) return false;
  unsigned number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 16);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  *value = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(number)) / 10.0);
  return true;
}

// For "+NVn1:1,05,0,0226,00D7" the identifier is "05", value 2 is 55.0 and value 1 is 21.5. A line
// without the colon, four commas or a numeric identifier leaves the records alone; one that fails
// only in its values clears the device's record through Store.
bool CDriveSerialPstQX520TH::TakeLine(std::string_view line) {
  if (line.size() > static_cast<std::size_t>(kMaxLine)) return false;
  const std::size_t colon = line.find(':', 4);
  if (colon == std::string_view::npos) return false;
  std::size_t commas[4];
  std::size_t from = colon + 1;
  for (std::size_t& c : commas) {
    c = line.find(',', from);
    if (c == std::string_view::npos) return false;
    from = c + 1;
  }
  const std::size_t end = line.find("\r\n", commas[3] + 1);
  if (end == std::string_view::npos) return false;
  const std::string_view idText = line.substr(commas[0] + 1, commas[1] - commas[0] - 1);
  const QString id = QString::fromLatin1(idText.data(), static_cast<qsizetype>(idText.size())).trimmed();
  if (!IsNumber(id)) return false;
  float value1 = 0;
  float value2 = 0;
  const bool valid = HexTenths(line.substr(commas[3] + 1, end - commas[3] - 1), &value1) &&
                     HexTenths(line.substr(commas[2] + 1, commas[3] - commas[2] - 1), &value2);
  return Store(id, valid, value1, value2);
}

// ---------------------------------------------------------------------------------------------
// CDriveSerialPstQX530THC

CDriveSerialPstQX530THC::~CDriveSerialPstQX530THC() { StopWorker(); }

bool CDriveSerialPstQX530THC::SignedNumber(std::string_view text, float* value) {
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return false;
  const std::string copy(text.substr(1));
  // Letting only digits and points through keeps strtod from accepting exponents, hexadecimal,
  // "inf" or a second sign. The end check below then refuses text such as "1.2.3" or a lone point.
  if (copy.empty() || copy.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  const double number = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(number)) return false;
  *value = static_cast<float>(text[0] == '-' ? -number : number);
  return true;
}

bool CDriveSerialPstQX530THC::TakeLine(std::string_view line) {
  if (line.size() != kLineLength || line[0] != '#') return false;
  const std::string_view idText = line.substr(1, 2);
  int number = 0;
  const auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), number);
  // "00" and a negative number such as "-1" are refused. The identifier keeps its two characters,
  // so "05" stays "05" as the record key.
  if (error != std::errc() || end != idText.data() + idText.size() || number <= 0) return false;
  const QString id = QString::fromLatin1(idText.data(), 2);
  float value1 = 0;
  float value2 = 0;
  const bool valid = SignedNumber(line.substr(3, 7), &value2) && SignedNumber(line.substr(10, 7), &value1);
  return Store(id, valid, value1, value2);
}
