#pragma once
// The import of a recorder's readings file into the history of one device: a heading line, then
// one line per time, "time,unused,t1,h1,t2,h2,...". The whole file is checked before anything is
// asked or deleted; rows are stored through the driver manager's history writer on a connection of
// the import's own, in one transaction that is committed at every end; when that commit fails the
// import ends as an error with the engine's text and nothing of it is stored. No widgets: progress,
// status and the question about existing rows go through a sink.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

class CBasicDb;
class CDevice;

// What the import tells the dialog that shows it. Called on the import's thread.
class IReadingsImportSink {
 public:
  enum Answer { kYes, kNo, kCancel };
  virtual ~IReadingsImportSink() = default;
  virtual void SetRange(int64_t length) = 0;
  // Progress position and its percentage text ("37%").
  virtual void SetProgress(int64_t position, const QString& percent) = 0;
  virtual void SetStatus(const QString& text) = 0;
  virtual void EnableCancel(bool enable) = 0;
  // "该段时间已存在历史数据,是否删除现有历史数据": Yes deletes, No keeps, Cancel ends the import.
  virtual Answer AskDeleteExisting() = 0;
};

struct DReadingsImportResult {
  enum End { kDone, kError, kCancelled };
  End end = kError;
  int stored = 0;  // rows the database holds once the import has ended
  QString error;   // the engine's text when the final commit failed (nothing was then stored)
};

// The longest line the import takes, in bytes without its line end (as the history CSV import).
inline constexpr int kMaxReadingsLineBytes = 10239;
// The import's status for a file with a longer line.
QString ReadingsLineTooLongStatus();

// One line of the file: fields split at commas (an empty field counts); a CR or LF ends the line
// once anything was read and is skipped before it; the end of the file ends the last field. False
// when nothing was left to read. A line longer than kMaxReadingsLineBytes is read no further: it
// gives no fields (so it is no data line) and sets `tooLong`.
bool ReadCsvLine(QFile& file, QStringList& fields, bool* tooLong = nullptr);
// ReadCsvLine, then whether the line is a data line: at least 3 fields and at least channels + 2.
bool ReadCsvDataLine(QFile& file, QStringList& fields, int channelCount, bool* isDataLine, bool* tooLong = nullptr);
// "%d-%d-%d %d:%d:%d" as local time; `lenient` also takes "/" between the date parts and "/" or
// "-" between the time parts. False unless six numbers form a calendar date and time.
bool ParseCsvTime(const QString& text, bool lenient, int64_t& time);
// The period of the file: line 2's time to the last line's time (both data lines). The search
// for the last line's start goes back no further than a line may be long (`tooLong` is set then).
bool ReadCsvPeriod(QFile& file, int channelCount, int64_t& start, int64_t& end, bool* tooLong = nullptr);

// Imports the file into the history of `device` (its area id, device id and channels), on `db`
// (a connection of the caller's that no other thread uses). `cancel` is read after every line.
DReadingsImportResult ImportReadingsCsv(const QString& path, CDevice& device, CBasicDb& db, IReadingsImportSink& sink,
                                        const std::atomic<bool>& cancel);
