#pragma once
// The exports of a result list (titles and rows, column 0 the row number, never written) into a
// CSV, .xls or enciphered history (.qvd) file, run on a worker thread; and the end states that the
// exports and the history file's opening and import show in their dialogs.
//
// Every export writes a temporary file beside its target and renames it over the target only when
// it is done, so a cancelled or failed export leaves an existing file as it was.
//
// CSV: the titles, then one line per row, each text in the program's code page followed by "," or,
// after the last column, "\r\n"; a text holding a comma, a quote, CR or LF is quoted (quotes
// doubled) so columns never shift.

#include "history/table_source.h"

#include <QString>

#include <atomic>

enum class ExportKind { kNone, kCsv, kXls, kQvd };

// The kind a target path names by its extension, ignoring case. A name without an extension gets
// `filterExtension` ("xls", "csv" or "qvd") appended to `path`. kNone for any other extension.
ExportKind ExportKindForPath(QString& path, const QString& filterExtension);

// The nine ends of an export, an opening or an import of a history file.
enum class FinishEnd {
  kExportDone,
  kExportCancelled,
  kExportFailed,
  kOpenDone,
  kOpenCancelled,
  kOpenFailed,
  kImportDone,
  kImportCancelled,
  kImportFailed
};
struct DFinishState {
  bool inputsEnabled;   // the dialog's input controls (export) or buttons (open, import)
  bool close;           // the dialog is closed
  const char* percent;  // percentage text
  const char* status;   // status text (UTF-8)
  int position;         // progress position on a 0..100 range
};
const DFinishState& FinishState(FinishEnd end);

// What a running export, open or import tells its dialog. Called on the worker's thread.
class IWorkProgress {
 public:
  virtual ~IWorkProgress() = default;
  virtual void SetRange(qint64 range) = 0;
  // Position and the percentage text ("%d%").
  virtual void SetPosition(qint64 position, const QString& percent) = 0;
  virtual void SetStatus(const QString& status) = 0;
};

enum class WorkResult { kDone, kCancelled, kFailed };

// Writes `table` into `path` as `kind`. `sheetName` names the first sheet of an .xls (later
// sheets after every 65,535 rows are "<name>_<n>"). The cancel flag is read before the file is
// made, before each row and after the last. XLS errors are shown in a box "导出Excel".
// `error` receives the reason of a failed end (a text for the user); `errorShown` tells whether
// that reason was shown already (the XLS writer's box).
WorkResult RunExport(ExportKind kind, const IExportTable& table, const QString& path, const QString& sheetName,
                     const std::atomic<bool>& cancel, IWorkProgress& progress, QString* error = nullptr,
                     bool* errorShown = nullptr);

// The percentage text of `done` out of `total` ("%d%").
QString PercentText(qint64 done, qint64 total);
