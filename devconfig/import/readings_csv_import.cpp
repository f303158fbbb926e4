/*
 * Reads a comma-separated file of readings and stores its rows in the history table for one
 * device. ImportReadingsCsv goes through the data lines twice: a first pass checks their shape and
 * times, and a second one stores them, after the user has been asked about rows already present in
 * the file's period. Both passes use ReadCsvDataLine and ParseCsvTime in the same way, so a line
 * that passed the check is judged alike when it is stored. All returns go through the `finish`
 * lambda, which ends the transaction and reports the outcome to the sink.
 */
#include "devconfig/import/readings_csv_import.h"

#include "acquisition/manager/drive_manager.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device.h"
#include "core/storage/basic_db.h"
#include "core/storage/reservoir_area_mgr.h"

#include <QDateTime>

#include <cstdlib>
#include <map>
#include <vector>

namespace {

// A small scanner of "%d<sep>%d<sep>%d %d<sep>%d<sep>%d" as sscanf reads it: each number may
// follow blanks and carry a sign; the separators are single characters of the given sets.
class TimeScanner {
 public:
  explicit TimeScanner(const QString& text) : m_text(text) {}
  bool Number(int& value) {
    SkipBlanks();
    qsizetype i = m_pos;
    if (i < m_text.size() && (m_text[i] == u'-' || m_text[i] == u'+')) ++i;
    const qsizetype digits = i;
    while (i < m_text.size() && m_text[i].isDigit() && m_text[i].unicode() < 128) ++i;
    // Nine digits always fit an int, so the conversion below cannot overflow. On failure the
    // position stays in front of the sign, with the blanks already skipped.
    if (i == digits || i - digits > 9) return false;
    value = m_text.mid(m_pos, i - m_pos).toInt();
    m_pos = i;
    return true;
  }
  bool Separator(const char* set) {
    if (m_pos >= m_text.size()) return false;
    for (const char* c = set; *c; ++c) {
      if (m_text[m_pos] == QLatin1Char(*c)) {
        ++m_pos;
        return true;
      }
    }
    return false;
  }
  void SkipBlanks() {
    while (m_pos < m_text.size() && m_text[m_pos].isSpace()) ++m_pos;
  }

 private:
  const QString& m_text;
  qsizetype m_pos = 0;
};

QString TimeText(int64_t time) {
  return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString Percent(int64_t position, int64_t length) {
  // Multiplying first keeps the integer division useful: 50 of 200 gives 25, where dividing first
  // would give 0. An empty file counts as 100.
  const int64_t percent = length > 0 ? position * 100 / length : 100;
  return QString::number(percent) + QLatin1Char('%');
}

// Text that is not a number gives 0, and anything after a leading number is ignored, so a value
// field never fails a line.
float FieldValue(const QString& text) { return static_cast<float>(std::atof(text.trimmed().toLatin1().constData())); }

}  // namespace

QString ReadingsLineTooLongStatus() {
  return QStringLiteral("导入出错,文件中有超过 %1 字节的行").arg(kMaxReadingsLineBytes);
}

bool ReadCsvLine(QFile& file, QStringList& fields, bool* tooLong) {
  fields.clear();
  QByteArray field;
  bool any = false;
  int length = 0;
  char c = 0;
  while (file.getChar(&c)) {
    if (c == '\r' || c == '\n') {
      // Skips empty lines as well as the line feed left over from a CR LF pair, whose CR already
      // ended the line before.
      if (any) break;
      continue;
    }
    any = true;
    // Commas count towards the length too. The result is true with no fields, so a caller sees a
    // line that is no data line and not the end of the file. `tooLong` is never reset here; the
    // caller starts it at false.
    if (++length > kMaxReadingsLineBytes) {
      fields.clear();
      if (tooLong) *tooLong = true;
      return true;
    }
    if (c == ',') {
      fields << AnsiToWide(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!any) return false;
  fields << AnsiToWide(field);
  return true;
}

bool ReadCsvDataLine(QFile& file, QStringList& fields, int channelCount, bool* isDataLine, bool* tooLong) {
  const bool read = ReadCsvLine(file, fields, tooLong);
  // Four channels need at least six fields. The return value says whether a line was read and
  // `isDataLine` whether it fits, so loops end on the first and fail on the second.
  if (isDataLine) *isDataLine = read && fields.size() >= 3 && fields.size() >= channelCount + 2;
  return read;
}

bool ParseCsvTime(const QString& text, bool lenient, int64_t& time) {
  TimeScanner scan(text);
  const char* dateSep = lenient ? "/-" : "-";
  const char* timeSep = lenient ? ":/-" : ":";
  int y, mo, d, h, mi, s;
  // Each separator is matched on its own, so the lenient form also takes "2024/5-6". Text after
  // the seconds is not looked at: "14:30:05.250" passes as 14:30:05.
  if (!scan.Number(y) || !scan.Separator(dateSep) || !scan.Number(mo) || !scan.Separator(dateSep) || !scan.Number(d)) {
    return false;
  }
  if (!scan.Number(h) || !scan.Separator(timeSep) || !scan.Number(mi) || !scan.Separator(timeSep) || !scan.Number(s)) {
    return false;
  }
  const QDate date(y, mo, d);
  if (!date.isValid() || y < 1970 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return false;
  const QDateTime dateTime(date, QTime(h, mi, s));
  if (!dateTime.isValid()) return false;
  time = dateTime.toSecsSinceEpoch();
  return true;
}

// Takes the end from the last line and the start from the first line after the heading, so the
// period covers the file just when its rows are in time order. A file with a heading alone fails,
// because the heading is then the last line and holds no time. The file position is left after the
// first data line.
bool ReadCsvPeriod(QFile& file, int channelCount, int64_t& start, int64_t& end, bool* tooLong) {
  QStringList fields;
  bool data = false;
  // The last line: back over the trailing line breaks, then back to the start of that line, but
  // no further back than the longest line.
  int64_t position = file.size();
  char c = 0;
  while (position > 0) {
    if (!file.seek(position - 1) || !file.getChar(&c)) return false;
    if (c != '\r' && c != '\n') break;
    --position;
  }
  const int64_t lastEnd = position;
  while (position > 0) {
    if (!file.seek(position - 1) || !file.getChar(&c)) return false;
    if (c == '\r' || c == '\n') break;
    // The bytes already walked over are the line's length so far. A line of exactly
    // kMaxReadingsLineBytes is accepted, as in ReadCsvLine, because the break in front of it is
    // found before this test.
    if (lastEnd - position >= kMaxReadingsLineBytes) {
      if (tooLong) *tooLong = true;
      return false;
    }
    --position;
  }
  if (!file.seek(position) || !ReadCsvDataLine(file, fields, channelCount, &data, tooLong) || !data) return false;
  if (!ParseCsvTime(fields[0], true, end)) return false;
  if (!file.seek(0)) return false;
  if (!ReadCsvDataLine(file, fields, channelCount, &data, tooLong) || !data) return false;
  if (!ReadCsvDataLine(file, fields, channelCount, &data, tooLong) || !data) return false;
  return ParseCsvTime(fields[0], true, start);
}

DReadingsImportResult ImportReadingsCsv(const QString& path, CDevice& device, CBasicDb& db, IReadingsImportSink& sink,
                                        const std::atomic<bool>& cancel) {
  DReadingsImportResult result;
  const int channelCount = device.GetChannelCount();
  QFile file(path);
  bool tooLong = false;  // a line past kMaxReadingsLineBytes ended the import
  bool transaction = false;
  const auto finish = [&](DReadingsImportResult::End end, bool inTransaction) {
    // An error or a cancel inside the transaction commits too: the lines stored so far and a
    // confirmed deletion stay, and result.stored matches them. `transaction` is false when
    // BeginTransaction failed, and then there is nothing to commit.
    if (inTransaction && transaction && !db.CommitTransaction()) {
      // Nothing of the transaction reached the database (the deletion it may hold included).
      result.error = db.GetLastError();
      db.RollbackTransaction();
      result.stored = 0;
      end = DReadingsImportResult::kError;
    }
    result.end = end;
    const int64_t length = file.isOpen() ? file.size() : 0;
    switch (end) {
      case DReadingsImportResult::kDone:
        sink.SetProgress(length, QStringLiteral("100%"));
        sink.SetStatus(QStringLiteral("导入成功, 已保存 %1 条数据").arg(result.stored));
        break;
      case DReadingsImportResult::kError:
        sink.SetProgress(0, QStringLiteral("0%"));
        sink.SetStatus(tooLong                ? ReadingsLineTooLongStatus()
                       : result.error.isEmpty() ? QStringLiteral("导入出错,通道数不匹配或数据解析失败")
                                                : QStringLiteral("导入出错,") + result.error);
        break;
      case DReadingsImportResult::kCancelled:
        sink.SetProgress(0, QStringLiteral("0%"));
        sink.SetStatus(QStringLiteral("已取消导入"));
        break;
    }
    // Cancelling is switched off while existing rows are queried and asked about, so an end during
    // that stage has to switch it on again.
    sink.EnableCancel(true);
    return result;
  };

  if (!file.open(QIODevice::ReadOnly)) return finish(DReadingsImportResult::kError, false);
  const int64_t length = file.size();
  sink.SetRange(length);
  sink.SetProgress(0, QStringLiteral("0%"));
  sink.SetStatus(QStringLiteral("读取文件......"));

  // The whole file first: a heading with a data line's field count, then only data lines with
  // valid times up to the end. Nothing is asked, deleted or stored for a file that fails.
  int64_t start = 0, end = 0;
  if (!ReadCsvPeriod(file, channelCount, start, end, &tooLong) || !file.seek(0)) {
    return finish(DReadingsImportResult::kError, false);
  }
  QStringList fields;
  bool data = false;
  ReadCsvDataLine(file, fields, channelCount, &data);  // the heading, already checked
  const int64_t firstDataLine = file.pos();
  while (ReadCsvDataLine(file, fields, channelCount, &data, &tooLong)) {
    int64_t time = 0;
    if (!data || !ParseCsvTime(fields[0], false, time)) return finish(DReadingsImportResult::kError, false);
    if (cancel.load()) return finish(DReadingsImportResult::kCancelled, false);
  }

  sink.EnableCancel(false);
  sink.SetStatus(QStringLiteral("正在查询历史数据......"));
  transaction = db.BeginTransaction();
  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  const QString timeLiteral = areas->FormatTimeLiteral(&db);
  const DbParams range = {device.GetAreaId(), device.GetDeviceId(), TimeText(start), TimeText(end)};
  std::vector<QStringList> rows;
  // One clause and one parameter list serve both the count and the deletion, so what is asked
  // about is what gets deleted. arg() fills both places of %1.
  const QString where = QStringLiteral(" from history where reservoir_id = ? and device_id = ? and time >= %1 and time <= %1")
                            .arg(timeLiteral);
  const bool counted = db.QueryRows(QStringLiteral("select count(*)") + where, rows, 1, range);
  if (counted && !rows.empty() && !rows[0].isEmpty() && rows[0][0].toLongLong() > 0) {
    switch (sink.AskDeleteExisting()) {
      case IReadingsImportSink::kYes:
        sink.SetStatus(QStringLiteral("正在删除历史数据......"));
        db.Execute(QStringLiteral("delete") + where, range);
        break;
      case IReadingsImportSink::kNo:
        break;
      case IReadingsImportSink::kCancel:
        return finish(DReadingsImportResult::kCancelled, true);
    }
  }
  sink.EnableCancel(true);

  std::map<int, CChannel*> channels;
  std::vector<CChannel*> list;
  device.GetChannels(list);
  for (CChannel* channel : list) channels[channel->GetChannelNo()] = channel;

  // The rows of a line go in as one batch; a row whose key is already stored is refused on its
  // own and left as it is.
  std::vector<DHistoryRow> lineRows;
  std::vector<const DHistoryRow*> batch;
  std::vector<char> stored;
  const auto storeLine = [&] {
    batch.clear();
    // The batch points into lineRows, so it is built once the line is complete; adding a row
    // afterwards could move the others and leave the pointers dangling.
    for (const DHistoryRow& row : lineRows) batch.push_back(&row);
    areas->InsertHistoryRows(batch, QStringLiteral("history"), &db, &stored);
    for (size_t i = 0; i < lineRows.size(); ++i) {
      if (!stored[i]) continue;
      ++result.stored;
      sink.SetStatus(QStringLiteral("已保存 %1 条数据").arg(result.stored));
    }
    lineRows.clear();
  };

  if (!file.seek(firstDataLine)) return finish(DReadingsImportResult::kError, true);
  while (ReadCsvDataLine(file, fields, channelCount, &data, &tooLong)) {
    int64_t time = 0;
    if (!data || !ParseCsvTime(fields[0], false, time)) return finish(DReadingsImportResult::kError, true);
    const QString timeText = FormatTime(time);
    // Channel k has its two values in fields 2k and 2k + 1: eight fields hold channels 1 to 3.
    // Field 1 is not read, an odd field at the end is ignored, and numbers the device does not
    // have are skipped.
    for (int k = 1; 2 * k + 2 <= fields.size(); ++k) {
      const auto channel = channels.find(k);
      if (channel == channels.end()) continue;
      lineRows.push_back(CDriveManager::ChannelHistoryRow(*channel->second, timeText, FieldValue(fields[2 * k]),
                                                          FieldValue(fields[2 * k + 1])));
    }
    storeLine();
    sink.SetProgress(file.pos(), Percent(file.pos(), length));
    // Tested after the line is stored, so a cancel never leaves a line half handled.
    if (cancel.load()) return finish(DReadingsImportResult::kCancelled, true);
  }
  return finish(DReadingsImportResult::kDone, true);
}
