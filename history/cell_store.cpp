/*
 * Turns cell texts into 64-bit words and back, and keeps the words row by row in equally sized
 * chunks. Append passes each given text through Encode, which first tries to pack it as a number
 * or a time and otherwise stores it once in the pool and returns its index. Text looks at the two
 * top bits to choose between the pool and Unpack. Reset fixes the column count and with it the
 * chunk layout, so it has to come before the rows.
 */
#include "history/cell_store.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The two top bits tell what a word holds.
constexpr uint64_t kTagShift = 62;
constexpr uint64_t kPooled = 0, kInteger = 1, kDecimal = 2, kTime = 3;
constexpr uint64_t kPayload = (uint64_t{1} << kTagShift) - 1;
constexpr int kChunkWords = 65536;

// The mask matters for negative payloads: -3 as a 64-bit value has both top bits set and would
// otherwise overwrite the tag.
uint64_t Word(uint64_t tag, uint64_t payload) { return (tag << kTagShift) | (payload & kPayload); }

// Sign-extends the low `bits` bits.
int64_t Signed(uint64_t value, int bits) {
  // With 4 bits, 13 (binary 1101) gives 13 ^ 8 = 5, then 5 - 8 = -3. The mask also drops the
  // decimals count that lies above a 58-bit mantissa.
  const uint64_t sign = uint64_t{1} << (bits - 1);
  value &= (sign << 1) - 1;
  return static_cast<int64_t>((value ^ sign) - sign);
}

bool Digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// "-12", "0", "21.5", "-0.25": an optional minus, digits, and up to three decimals.
bool PackNumber(const QString& text, uint64_t& word) {
  const int n = static_cast<int>(text.size());
  // Seventeen characters hold at most 17 digits, so the mantissa stays below 10^17 and fits a
  // signed 58-bit field, which reaches 2^57 (about 1.44 * 10^17).
  if (n == 0 || n > 17) return false;
  int i = text.at(0) == QLatin1Char('-') ? 1 : 0;
  int64_t mantissa = 0;
  int digits = 0, decimals = -1;
  for (; i < n; ++i) {
    const QChar c = text.at(i);
    if (Digit(c)) {
      mantissa = mantissa * 10 + (c.unicode() - '0');
      ++digits;
      if (decimals >= 0) ++decimals;
    } else if (c == QLatin1Char('.') && decimals < 0) {
      decimals = 0;
    } else {
      return false;
    }
  }
  // Here -1 decimals means no point was seen and 0 means a point with nothing after it, as in
  // "5.", which is refused. Three is the most the two-bit count can hold.
  if (digits == 0 || decimals == 0 || decimals > 3) return false;
  if (text.at(0) == QLatin1Char('-')) mantissa = -mantissa;
  // The decimals count sits in two bits above a 58-bit mantissa.
  word = decimals < 0 ? Word(kInteger, static_cast<uint64_t>(mantissa))
                      : Word(kDecimal, (static_cast<uint64_t>(decimals) << 58) |
                                           (static_cast<uint64_t>(mantissa) & ((uint64_t{1} << 58) - 1)));
  return true;
}

// "yyyy-MM-dd HH:mm:ss" as its six fields.
bool PackTime(const QString& text, uint64_t& word) {
  if (text.size() != 19) return false;
  static const char kShape[] = "dddd-dd-dd dd:dd:dd";
  int fields[6] = {};
  int f = 0;
  for (int i = 0; i < 19; ++i) {
    const QChar c = text.at(i);
    if (kShape[i] == 'd') {
      if (!Digit(c)) return false;
      fields[f] = fields[f] * 10 + (c.unicode() - '0');
    } else {
      if (c != QLatin1Char(kShape[i])) return false;
      ++f;
    }
  }
  // These limits are the widths of the bit fields, not calendar rules: month 15 passes because it
  // fits four bits and comes back unchanged. The year needs no check, as four digits fit above bit
  // 26.
  if (fields[1] > 15 || fields[2] > 31 || fields[3] > 31 || fields[4] > 63 || fields[5] > 63) return false;
  word = Word(kTime, (uint64_t(fields[0]) << 26) | (uint64_t(fields[1]) << 22) | (uint64_t(fields[2]) << 17) |
                         (uint64_t(fields[3]) << 12) | (uint64_t(fields[4]) << 6) | uint64_t(fields[5]));
  return true;
}

}  // namespace

bool CCellStore::Pack(const QString& text, uint64_t& word) {
  uint64_t candidate = 0;
  if (!PackNumber(text, candidate) && !PackTime(text, candidate)) return false;
  // Only a text that comes back the same is packed ("007", "-0", "+1" stay texts).
  if (Unpack(candidate) != text) return false;
  word = candidate;
  return true;
}

QString CCellStore::Unpack(uint64_t word) {
  const uint64_t payload = word & kPayload;
  switch (word >> kTagShift) {
    case kInteger:
      return QString::number(Signed(payload, 62));
    case kDecimal: {
      const int decimals = static_cast<int>((payload >> 58) & 3);
      const int64_t mantissa = Signed(payload, 58);
      int64_t scale = 1;
      for (int i = 0; i < decimals; ++i) scale *= 10;
      // The sign is written apart from the digits because the whole part can lose it: "-0.25" is
      // mantissa -25 with two decimals, and 25 / 100 is 0.
      const uint64_t magnitude = static_cast<uint64_t>(mantissa < 0 ? -mantissa : mantissa);
      QString text = mantissa < 0 ? QStringLiteral("-") : QString();
      text += QString::number(magnitude / static_cast<uint64_t>(scale));
      text += QLatin1Char('.');
      // Padded to the decimals count, so 2105 with two decimals gives "21.05" and not "21.5".
      text += QStringLiteral("%1").arg(magnitude % static_cast<uint64_t>(scale), decimals, 10, QLatin1Char('0'));
      return text;
    }
    case kTime: {
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(payload >> 26),
                    static_cast<int>((payload >> 22) & 15), static_cast<int>((payload >> 17) & 31),
                    static_cast<int>((payload >> 12) & 31), static_cast<int>((payload >> 6) & 63),
                    static_cast<int>(payload & 63));
      return QString::fromLatin1(text);
    }
    default:
      return QString();
  }
}

void CCellStore::Reset(int columns) {
  m_columns = std::max(columns, 0);
  m_rows = 0;
  // Whole rows only, so no row spans two chunks: 6 columns give 65536 / 6 = 10922 rows a chunk.
  // The inner maximum avoids dividing by zero columns, the outer keeps at least one row.
  m_rowsPerChunk = std::max(1, kChunkWords / std::max(m_columns, 1));
  m_chunks.clear();
  m_chunks.shrink_to_fit();
  m_pool = QStringList{QString()};
  m_index.clear();
  m_index.insert(QString(), 0);
}

uint64_t CCellStore::Encode(const QString& text) {
  if (text.isEmpty()) return Word(kPooled, 0);
  uint64_t word = 0;
  if (Pack(text, word)) return word;
  auto it = m_index.constFind(text);
  if (it != m_index.constEnd()) return Word(kPooled, *it);
  const auto index = static_cast<uint32_t>(m_pool.size());
  m_pool.append(text);
  m_index.insert(text, index);
  return Word(kPooled, index);
}

void CCellStore::Append(const QStringList& row) {
  // A table never reset has an empty pool; without this, the first pooled text would take index 0,
  // which stands for the empty cell.
  if (m_pool.isEmpty()) Reset(m_columns);
  const int chunk = m_rows / m_rowsPerChunk;
  // Rows are added in order, so the chunk needed is at most one past the last. Growing moves only
  // the chunk pointers, never the cells. Copies share these chunks, so only one of them may go on
  // appending.
  if (chunk == static_cast<int>(m_chunks.size())) {
    m_chunks.push_back(std::shared_ptr<uint64_t[]>(new uint64_t[static_cast<size_t>(m_rowsPerChunk) * m_columns]()));
  }
  uint64_t* cells = m_chunks[static_cast<size_t>(chunk)].get() + static_cast<size_t>(m_rows % m_rowsPerChunk) * m_columns;
  const int given = std::min(static_cast<int>(row.size()), m_columns);
  for (int c = 0; c < given; ++c) cells[c] = Encode(row.at(c));
  for (int c = given; c < m_columns; ++c) cells[c] = Word(kPooled, 0);
  ++m_rows;
}

QString CCellStore::Text(int row, int column) const {
  if (row < 0 || row >= m_rows || column < 0 || column >= m_columns) return QString();
  const uint64_t word = m_chunks[static_cast<size_t>(row / m_rowsPerChunk)]
                                [static_cast<size_t>(row % m_rowsPerChunk) * m_columns + column];
  if ((word >> kTagShift) == kPooled) return m_pool.value(static_cast<int>(word & kPayload));
  return Unpack(word);
}
