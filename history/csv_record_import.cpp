#include "history/csv_record_import.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/storage/basic_db.h"
#include "platform/number_format.h"

#include <QDate>

#include <map>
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

float ToFloat(const QString& text) { return static_cast<float>(platform::LeadingDouble(text.toStdString())); }

bool ParsePart(const QString& text, qsizetype& pos, int& value) {
  while (pos < text.size() && text[pos].isSpace()) ++pos;
  const qsizetype start = pos;
  while (pos < text.size() && text[pos].unicode() >= '0' && text[pos].unicode() <= '9') ++pos;
  if (pos == start || pos - start > 5) return false;
  value = text.mid(start, pos - start).toInt();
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

}  // namespace

CsvLineResult ReadNextCsvLine(QFile& file, QByteArray& line) {
  for (;;) {
    line.clear();
    bool ended = false;
    char c = 0;
    bool any = false;
    while (file.getChar(&c)) {
      any = true;
      if (c == '\n') {
        ended = true;
        break;
      }
      line += c;
      if (line.size() > kMaxCsvLineBytes + 1) return CsvLineResult::kTooLong;
    }
    if (line.endsWith('\r')) line.chop(1);
    if (line.size() > kMaxCsvLineBytes) return CsvLineResult::kTooLong;
    if (!line.isEmpty()) return CsvLineResult::kLine;
    if (!any || !ended) return CsvLineResult::kEnd;
  }
}

bool SkipCsvLine(QFile& file) {
  char c = 0;
  while (file.getChar(&c)) {
    if (c == '\n') return true;
  }
  return false;
}

QStringList SplitCsvLine(const QByteArray& line) {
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
      while (pos < line.size() && line[pos] != ',') field += line[pos++];
    }
    fields << AnsiToWide(field);
    if (pos >= line.size()) break;
    ++pos;  // the comma
  }
  return fields;
}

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
  time = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return true;
}

QString CsvImportStatus(DCsvImportResult::End end) {
  switch (end) {
    case DCsvImportResult::kDone:
      return QStringLiteral("导入成功......");
    case DCsvImportResult::kCancelled:
      return QStringLiteral("已取消导入......");
    case DCsvImportResult::kFailed:
      break;
  }
  return QStringLiteral("导入出错......");
}

DCsvImportResult ImportCsvRecords(const QString& path, CsvImportKind kind, CBasicDb& db, ICsvImportSink& sink,
                                  const std::atomic<bool>& cancel) {
  DCsvImportResult result;
  QFile file(path);
  bool inTransaction = false;
  const auto finish = [&](DCsvImportResult::End end) {
    if (inTransaction && !db.CommitTransaction()) db.RollbackTransaction();
    result.end = end;
    if (end == DCsvImportResult::kDone) {
      sink.SetProgress(100, QStringLiteral("100%"));
    } else {
      sink.SetProgress(0, QStringLiteral("0%"));
    }
    sink.SetStatus(CsvImportStatus(end));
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
    QStringList f = SplitCsvLine(line);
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
      if (areas->InsertHistoryRow(row, QStringLiteral("history"), &db) || areas->UpdateHistoryRow(row, &db)) {
        ++result.stored;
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
      if (areas->InsertWarnRow(row, QStringLiteral("warn"), &db) || areas->UpdateWarnRow(row, &db)) ++result.stored;
    }
    const int64_t position = file.pos();
    sink.SetProgress(position, QString::number(length > 0 ? position * 100 / length : 100) + QLatin1Char('%'));
  }
  return finish(DCsvImportResult::kDone);
}
