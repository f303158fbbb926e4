#pragma once
// The import of readings and alarm records from comma-separated text files into the tables
// `history` and `warn`: a heading line that is skipped, then one record per non-empty line (14
// fields for a reading; 11 for an alarm record, whose remark takes the fields past the tenth). A
// record goes in as a new row, or updates the row of its area, device, channel and time. No
// widgets: progress goes through a sink; the import runs on a connection of its caller's in one
// transaction committed at every end, so rows before a failure of the file (a bad line) or a cancel
// stay. A statement the engine refuses (a full disk, a lost connection; not a row's key stored
// already, which updates that row) ends the import at once with the engine's text, its transaction
// rolled back: nothing of the import stays. When the final commit fails nothing is stored either,
// and the import ends as failed, whatever it was ending as.

#include "core/storage/reservoir_area_mgr.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

class CBasicDb;

// The longest line the import takes, in bytes.
inline constexpr int kMaxCsvLineBytes = 10239;

enum class CsvLineResult { kLine, kEnd, kTooLong };
// The next non-empty line (without its line end; a CR before the LF is dropped), in bytes.
CsvLineResult ReadNextCsvLine(QFile& file, QByteArray& line);
// Reads and drops one line (the heading); false when the file ends before its line end.
bool SkipCsvLine(QFile& file);
// Fields at every comma, from the code page; a field that begins with a double quote is quoted:
// it runs to its closing quote (commas inside stay, a doubled quote is one quote).
QStringList SplitCsvLine(const QByteArray& line);
// The time check of a record: "y-m-d h:m:s" with "/" or "-" between the date parts and ":", "/" or
// "-" between the time parts; written back as "%04d-%02d-%02d %02d:%02d:%02d". False when the text
// has no two colons, or a part is out of range (a day the month does not have included).
bool NormaliseCsvTime(QString& time);

class ICsvImportSink {
 public:
  virtual ~ICsvImportSink() = default;
  virtual void SetRange(int64_t length) = 0;
  virtual void SetProgress(int64_t position, const QString& percent) = 0;
  virtual void SetStatus(const QString& text) = 0;
};

enum class CsvImportKind { kReadings = 4, kAlarmRecords = 5 };

struct DCsvImportResult {
  enum End { kDone, kCancelled, kFailed };
  End end = kFailed;
  int stored = 0;   // rows inserted or updated
  int skipped = 0;  // records whose area, device or channel the database does not know
  int failedLine = 0;  // 1-based line of a failure; 0 when none
  QString error;       // the engine's text when it refused a statement or the commit (nothing was then stored)
};

// The status text of an end on the import dialog; a failure's text is followed by the engine's.
QString CsvImportStatus(DCsvImportResult::End end, const QString& error = QString());

DCsvImportResult ImportCsvRecords(const QString& path, CsvImportKind kind, CBasicDb& db, ICsvImportSink& sink,
                                  const std::atomic<bool>& cancel);
