/*
 * Cuts the pushed byte stream into comma-separated records and keeps the latest values per device.
 * The worker hands each arrival to Parse, which joins it to the unfinished text in m_text and
 * passes whole records to TakeRecord; that stores them and posts one reading per channel. m_text
 * is used without a lock, while m_records is shared with GetValue and ClearRecords under
 * m_recordLock.
 */
#include "acquisition/drivers/drive_network_qx530_g.h"

#include "platform/codepage.h"
#include "platform/prompt.h"

#include <QStringList>

#include <cstdlib>
#include <cstring>

namespace {
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// The decimal number at the start of the text (blanks before it allowed); 0 when there is none.
float LeadingNumber(const QString& field) {
  const QByteArray text = field.trimmed().toLatin1();
  return static_cast<float>(std::strtod(text.constData(), nullptr));
}
}  // namespace

// The worker calls the virtual Parse, so it has to end while this class's members still exist.
CDriveNetworkPstQX530_G::~CDriveNetworkPstQX530_G() { StopWorker(); }

int CDriveNetworkPstQX530_G::Parse(const uint8_t* bytes, std::size_t count, const DPollRequest*) {
  m_text.append(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(count));
  const char* text = m_text.constData();
  const qsizetype size = m_text.size();
  int result = 0;
  qsizetype pos = 0;
  for (;;) {
    while (pos < size && IsLineEnd(text[pos])) ++pos;
    // Seven commas; a line end before the seventh makes what precedes it garbage.
    qsizetype i = pos;
    int commas = 0;
    qsizetype lineEnd = -1;
    for (; i < size && commas < 7; ++i) {
      if (text[i] == ',') {
        ++commas;
      } else if (IsLineEnd(text[i])) {
        lineEnd = i;
        break;
      }
    }
    // Resuming at the line end drops a short line such as "A1,2" without losing the record after
    // it.
    if (lineEnd >= 0) {
      pos = lineEnd;
      continue;
    }
    if (commas < 7) break;  // the rest comes with a later arrival
    // The eighth number ends at the first character that cannot belong to it.
    while (i < size && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (i < size && IsNumberChar(text[i])) ++i;
    // With "2" received and "1.5" still to come, taking the record now would store 2 instead of
    // 21.5.
    if (i >= size) break;  // it may go on in the next arrival
    if (TakeRecord(text + pos, i - pos)) result = 1;
    pos = i;
  }
  // Removed only after the loop, because text points into m_text.
  m_text.remove(0, pos);
  if (m_text.size() > kMaxPending) {
    qsizetype last = -1;
    for (qsizetype k = m_text.size() - 1; k >= 0; --k) {
      if (IsLineEnd(m_text[k])) {
        last = k;
        break;
      }
    }
    m_text.remove(0, last >= 0 ? last + 1 : m_text.size());
  }
  return result;
}

bool CDriveNetworkPstQX530_G::TakeRecord(const char* text, qsizetype size) {
  const QString record = platform::codepage::ToUnicode(text, static_cast<size_t>(size));
  const QStringList fields = record.split(QLatin1Char(','));
  if (fields.size() < 8) return false;
  const QString id = fields[0].trimmed();
  if (id.isEmpty()) return false;
  const int type = fields[1].trimmed().toInt();
  std::array<float, 6> values{};
  {
    std::lock_guard lock(m_recordLock);
    QX530TH_RECORD& r = m_records[id];
    // A type that is not a number becomes 0 and also ends here, leaving an empty record under the
    // identifier.
    if (type < 1 || type > 3) {
      r = QX530TH_RECORD{};
      return false;
    }
    r.identifier = id;
    r.channelCount = type;
    // Type 2 reads fields 2 to 5, so "A1,2,21.5,40,22,41,0,0" posts channel 1 as 21.5/40 and
    // channel 2 as 22/41; unread values stay 0.
    for (int v = 0; v < 2 * type; ++v) values[static_cast<std::size_t>(v)] = LeadingNumber(fields[2 + v]);
    r.values = values;
  }
  const QString key = QString::asprintf("%02d", kTypeCode) + id;
  for (int c = 0; c < type; ++c) {
    PostData(id, DReading{key, c + 1, values[static_cast<std::size_t>(2 * c)], values[static_cast<std::size_t>(2 * c + 1)]},
             0);
  }
  // The lock was released for PostData, so the record is looked up again; find does not recreate
  // one cleared meanwhile.
  std::lock_guard lock(m_recordLock);
  const auto it = m_records.find(id);
  if (it != m_records.end()) it->second.updated = 1;
  return true;
}

bool CDriveNetworkPstQX530_G::GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) {
  std::lock_guard lock(m_recordLock);
  return QX530THRecords::GetValue(m_records, deviceId, channelNo, value);
}

void CDriveNetworkPstQX530_G::ClearRecords() {
  std::lock_guard lock(m_recordLock);
  m_records.clear();
}

void CDriveNetworkPstQX530_G::ConnectFailed() {
  platform::Prompt::Notify(ConnectFailedText(), platform::Prompt::kError, ConnectFailedCaption());
}
