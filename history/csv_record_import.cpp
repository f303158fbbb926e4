#include "history/csv_record_import.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/storage/basic_db.h"
#include "platform/number_format.h"

#include <QDate>
#include <QHash>

#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>
#include <tuple>

namespace {

struct Keys {
  bool known = false;
  int areaId = 0;
  QString deviceId;
  int channelNo = 0;
};

// The keys of each name triple, looked up once per import.
class KeyCache {
 public:
  const Keys& Find(const QString& area, const QString& device, const QString& channel) {
    const auto key = std::make_tuple(area, device, channel);
    auto it = m_keys.find(key);
    if (it != m_keys.end()) return it->second;
    CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
    Keys k;
    k.areaId = areas->GetAreaId(area);
    if (k.areaId > 0) k.deviceId = areas->GetDeviceId(k.areaId, device);
    if (!k.deviceId.isEmpty()) k.channelNo = areas->GetChannelId(k.areaId, k.deviceId, channel);
    k.known = k.areaId > 0 && !k.deviceId.isEmpty() && k.channelNo > 0;
    return m_keys.emplace(key, k).first->second;
  }

 private:
  std::map<std::tuple<QString, QString, QString>, Keys> m_keys;
};

// Readings wait here until a batch is full or the import ends (at every end, before the
// transaction is committed). Each goes in as a new row or, when the key refuses it, updates the row
// of its keys: the refused rows are updated after the batch's inserts, in the file's order, which
// leaves the table as inserting else updating line by line does (an update changes no key).
class ReadingBatch {
 public:
  static constexpr size_t kRows = 1000;
  explicit ReadingBatch(CBasicDb& db) : m_db(db) { m_rows.reserve(kRows); }
  // Returns the rows stored (inserted or updated) when the batch was written, else 0.
  int Add(DHistoryRow&& row) {
    m_rows.push_back(std::move(row));
    return m_rows.size() >= kRows ? Flush() : 0;
  }
  // After a statement the engine refused for another reason than a row's key being stored
  // already, nothing more is written and Failed() tells it (the engine's error says why).
  int Flush() {
    if (m_rows.empty() || m_failed) return 0;
    CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
    m_batch.clear();
    for (const DHistoryRow& row : m_rows) m_batch.push_back(&row);
    bool failed = false;
    int count = areas->InsertHistoryRows(m_batch, QStringLiteral("history"), &m_db, &m_stored, &failed);
    for (size_t i = 0; !failed && i < m_rows.size(); ++i) {
      if (m_stored[i]) continue;
      if (!areas->UpdateHistoryRow(m_rows[i], &m_db)) failed = true;
      else ++count;
    }
    m_rows.clear();
    m_failed = failed;
    return failed ? 0 : count;
  }
  bool Failed() const { return m_failed; }

 private:
  bool m_failed = false;
  CBasicDb& m_db;
  std::vector<DHistoryRow> m_rows;
  std::vector<const DHistoryRow*> m_batch;
  std::vector<char> m_stored;
};

bool FiniteRow(const DHistoryRow& r) {
  for (const float v : {r.value1, r.value2, r.tempUpper, r.tempLower, r.humiUpper, r.humiLower, r.tempUpperUpper,
                        r.tempLowerLower, r.humiUpperUpper, r.humiLowerLower}) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool FiniteRow(const DWarnRow& r) {
  for (const float v : {r.triggerValue1, r.triggerValue2, r.tempUpper, r.tempLower, r.humiUpper, r.humiLower}) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// The text's leading number, as a float. Only ASCII can be part of a number: any other character
// stands in as a byte that ends it, as its UTF-8 bytes would.
float ToFloat(const QString& text) {
  char bytes[64];
  if (text.size() > qsizetype(sizeof bytes)) return static_cast<float>(platform::LeadingDouble(text.toStdString()));
  const ushort* units = text.utf16();
  for (qsizetype i = 0; i < text.size(); ++i) bytes[i] = units[i] < 0x80 ? static_cast<char>(units[i]) : '\x80';
  return static_cast<float>(platform::LeadingDouble(std::string_view(bytes, static_cast<size_t>(text.size()))));
}

bool ParsePart(const QString& text, qsizetype& pos, int& value) {
  while (pos < text.size() && text[pos].isSpace()) ++pos;
  const qsizetype start = pos;
  while (pos < text.size() && text[pos].unicode() >= '0' && text[pos].unicode() <= '9') ++pos;
  if (pos == start || pos - start > 5) return false;
  value = 0;
  for (qsizetype i = start; i < pos; ++i) value = value * 10 + (text[i].unicode() - '0');
  return value <= 65535;
}

bool Separator(const QString& text, qsizetype& pos, const char* set) {
  if (pos >= text.size()) return false;
  for (const char* c = set; *c; ++c) {
    if (text[pos] == QLatin1Char(*c)) {
      ++pos;
      return true;
    }
  }
  return false;
}

// The texts of byte fields that are not plain ASCII (names, remarks), kept across the lines of an
// import: the few names of a file are converted from the code page once each.
class TextMemo {
 public:
  QString Text(const QByteArray& bytes) {
    bool ascii = true;
    for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return AnsiToWide(bytes);
    const auto it = m_texts.constFind(bytes);
    if (it != m_texts.cend()) return *it;
    if (m_texts.size() >= 4096) m_texts.clear();
    const QString text = AnsiToWide(bytes);
    m_texts.insert(QByteArray(bytes.constData(), bytes.size()), text);  // a copy: `bytes` may be borrowed
    return text;
  }

 private:
  QHash<QByteArray, QString> m_texts;
};

QStringList SplitCsvFields(const QByteArray& line, TextMemo* memo) {
  QStringList fields;
  qsizetype pos = 0;
  for (;;) {
    QByteArray field;
    if (pos < line.size() && line[pos] == '"') {
      ++pos;
      while (pos < line.size()) {
        if (line[pos] == '"') {
          if (pos + 1 < line.size() && line[pos + 1] == '"') {
            field += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        field += line[pos++];
      }
      // Anything between the closing quote and the next comma belongs to the field.
      while (pos < line.size() && line[pos] != ',') field += line[pos++];
    } else {
      const qsizetype start = pos;
      while (pos < line.size() && line[pos] != ',') ++pos;
      field = QByteArray::fromRawData(line.constData() + start, pos - start);
    }
    fields << (memo ? memo->Text(field) : AnsiToWide(field));
    if (pos >= line.size()) break;
    ++pos;  // the comma
  }
  return fields;
}

}  // namespace

CsvLineResult ReadNextCsvLine(QFile& file, QByteArray& line) {
  // Room for the longest line, its CR and LF, and one byte more: a line that fills it without its
  // LF is too long whatever follows.
  constexpr qsizetype kRoom = kMaxCsvLineBytes + 3;
  for (;;) {
    line.resize(kRoom);
    const qint64 read = file.readLine(line.data(), kRoom);  // at most kRoom - 1 bytes, up to the LF
    if (read <= 0) {
      line.resize(0);
      return CsvLineResult::kEnd;
    }
    const bool ended = line[read - 1] == '\n';
    qsizetype size = ended ? read - 1 : read;
    if (!ended && read == kRoom - 1) {
      line.resize(size);
      return CsvLineResult::kTooLong;
    }
    if (size > 0 && line[size - 1] == '\r') --size;
    line.resize(size);
    if (size > kMaxCsvLineBytes) return CsvLineResult::kTooLong;
    if (size > 0) return CsvLineResult::kLine;
    if (!ended) return CsvLineResult::kEnd;
  }
}

bool SkipCsvLine(QFile& file) {
  char c = 0;
  while (file.getChar(&c)) {
    if (c == '\n') return true;
  }
  return false;
}

QStringList SplitCsvLine(const QByteArray& line) { return SplitCsvFields(line, nullptr); }

bool NormaliseCsvTime(QString& time) {
  const qsizetype firstColon = time.indexOf(QLatin1Char(':'));
  if (firstColon < 0 || time.indexOf(QLatin1Char(':'), firstColon + 1) < 0) return false;
  qsizetype pos = 0;
  int y, mo, d, h, mi, s;
  if (!ParsePart(time, pos, y) || !Separator(time, pos, "/-") || !ParsePart(time, pos, mo) ||
      !Separator(time, pos, "/-") || !ParsePart(time, pos, d) || !ParsePart(time, pos, h) ||
      !Separator(time, pos, ":/-") || !ParsePart(time, pos, mi) || !Separator(time, pos, ":/-") ||
      !ParsePart(time, pos, s)) {
    return false;
  }
  if (y > 10000 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  if (!QDate::isValid(y, mo, d)) return false;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  time = QString::fromLatin1(text, n);
  return true;
}

QString CsvImportStatus(DCsvImportResult::End end, const QString& error) {
  switch (end) {
    case DCsvImportResult::kDone:
      return QStringLiteral("导入成功......");
    case DCsvImportResult::kCancelled:
      return QStringLiteral("已取消导入......");
    case DCsvImportResult::kFailed:
      break;
  }
  return QStringLiteral("导入出错......") + error;
}

DCsvImportResult ImportCsvRecords(const QString& path, CsvImportKind kind, CBasicDb& db, ICsvImportSink& sink,
                                  const std::atomic<bool>& cancel) {
  DCsvImportResult result;
  QFile file(path);
  bool inTransaction = false;
  ReadingBatch readings(db);
  // A statement the engine refused ends the import with the engine's text, and nothing of it
  // stays: its transaction is rolled back, and no later statement runs (after SQLite rolled the
  // transaction back by itself, one would be stored on its own).
  const auto refused = [&]() {
    result.error = db.GetLastError();
    if (inTransaction) db.RollbackTransaction();
    inTransaction = false;
    result.stored = 0;
    result.end = DCsvImportResult::kFailed;
    sink.SetProgress(0, QStringLiteral("0%"));
    sink.SetStatus(CsvImportStatus(result.end, result.error));
    return result;
  };
  const auto finish = [&](DCsvImportResult::End end) {
    result.stored += readings.Flush();
    if (readings.Failed()) return refused();
    if (inTransaction && !db.CommitTransaction()) {
      // Nothing of the transaction reached the database: the import failed, whatever its end was.
      result.error = db.GetLastError();
      db.RollbackTransaction();
      result.stored = 0;
      end = DCsvImportResult::kFailed;
    }
    result.end = end;
    if (end == DCsvImportResult::kDone) {
      sink.SetProgress(100, QStringLiteral("100%"));
    } else {
      sink.SetProgress(0, QStringLiteral("0%"));
    }
    sink.SetStatus(CsvImportStatus(end, result.error));
    return result;
  };
  if (!file.open(QIODevice::ReadOnly)) return finish(DCsvImportResult::kFailed);
  const int64_t length = file.size();
  sink.SetRange(length);
  sink.SetProgress(0, QStringLiteral("0%"));
  sink.SetStatus(QStringLiteral("读取文件......"));
  if (!SkipCsvLine(file)) return finish(DCsvImportResult::kFailed);

  inTransaction = db.BeginTransaction();
  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  KeyCache keys;
  TextMemo texts;
  QByteArray line;
  int lineNumber = 1;
  for (;;) {
    if (cancel.load()) return finish(DCsvImportResult::kCancelled);
    const CsvLineResult read = ReadNextCsvLine(file, line);
    ++lineNumber;
    if (read == CsvLineResult::kEnd) break;
    if (read == CsvLineResult::kTooLong) {
      result.failedLine = lineNumber;
      return finish(DCsvImportResult::kFailed);
    }
    QStringList f = SplitCsvFields(line, &texts);
    if (kind == CsvImportKind::kAlarmRecords) {
      while (f.size() > 11) f[10] += QLatin1Char(',') + f.takeAt(11);
    }
    const int expected = kind == CsvImportKind::kReadings ? 14 : 11;
    if (f.size() != expected) {
      result.failedLine = lineNumber;
      return finish(DCsvImportResult::kFailed);
    }
    for (int i = 0; i < (kind == CsvImportKind::kReadings ? 14 : 10); ++i) f[i] = f[i].trimmed();
    QString time = f[3];
    if (!NormaliseCsvTime(time)) {
      result.failedLine = lineNumber;
      return finish(DCsvImportResult::kFailed);
    }
    const Keys& k = keys.Find(f[0], f[1], f[2]);
    if (!k.known) {
      ++result.skipped;
    } else if (kind == CsvImportKind::kReadings) {
      DHistoryRow row;
      row.areaId = k.areaId;
      row.deviceId = k.deviceId;
      row.channelNo = k.channelNo;
      row.time = time;
      // The file's columns: values, then upper, lower, upper, lower (temperature and humidity),
      // then the four outer limits in the same order.
      row.value1 = ToFloat(f[4]);
      row.value2 = ToFloat(f[5]);
      row.tempUpper = ToFloat(f[6]);
      row.tempLower = ToFloat(f[7]);
      row.humiUpper = ToFloat(f[8]);
      row.humiLower = ToFloat(f[9]);
      row.tempUpperUpper = ToFloat(f[10]);
      row.tempLowerLower = ToFloat(f[11]);
      row.humiUpperUpper = ToFloat(f[12]);
      row.humiLowerLower = ToFloat(f[13]);
      if (!FiniteRow(row)) continue;  // never stored: no number to store
      result.stored += readings.Add(std::move(row));
      if (readings.Failed()) {
        result.failedLine = lineNumber;
        return refused();
      }
    } else {
      DWarnRow row;
      row.areaId = k.areaId;
      row.deviceId = k.deviceId;
      row.channelNo = k.channelNo;
      row.time = time;
      row.triggerValue1 = ToFloat(f[4]);
      row.triggerValue2 = ToFloat(f[5]);
      row.tempUpper = ToFloat(f[6]);
      row.tempLower = ToFloat(f[7]);
      row.humiUpper = ToFloat(f[8]);
      row.humiLower = ToFloat(f[9]);
      row.remark = f[10];
      if (!FiniteRow(row)) continue;
      // Inserted, or, when its key is stored already, updated; any other refusal ends the import.
      if (!areas->InsertWarnRow(row, QStringLiteral("warn"), &db) &&
          (!db.LastErrorIsDuplicateKey() || !areas->UpdateWarnRow(row, &db))) {
        result.failedLine = lineNumber;
        return refused();
      }
      ++result.stored;
    }
    const int64_t position = file.pos();
    sink.SetProgress(position, QString::number(length > 0 ? position * 100 / length : 100) + QLatin1Char('%'));
  }
  return finish(DCsvImportResult::kDone);
}
