#pragma once
// Opening an enciphered history file (.qvd) and importing one into the readings table, run on a
// worker thread with progress and cancel.
//
// The import takes only files whose first row begins "库区", "设备", "通道", "时间" (the daily
// backup's and the readings list's titles); columns 5 and 6 are the two values. A row not stored
// yet is inserted with empty limits; a row stored already keeps its eight limits and gets the two
// values; a row whose names the database does not know is skipped and counted. Everything goes
// through one transaction on a connection of the import's own: a done or
// cancelled import commits it (a cancel keeps the rows written before it); a row that can be
// neither inserted nor updated, or a refused commit, rolls it back, so a failed import stores
// nothing.

#include "history/export_worker.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Reads the file's rows: the first into `titles`, each further one to `onRow`. Done when the file
// is read to its end; failed on an unreadable file, an empty one, a damaged block or a row whose
// cell count differs from the titles'. Progress runs over the file's length.
WorkResult ReadHistoryFile(const QString& path, const std::atomic<bool>& cancel, IWorkProgress& progress,
                           QStringList& titles, const std::function<void(const QStringList&)>& onRow);

// A first row the import takes.
bool IsImportableHeader(const QStringList& titles);

// The rows of an import that reached the database, and those left out because their area, device or
// channel name is not in the database (a name changed since the file was written, a file of another
// site): such a row has no key to be stored under.
struct DHistoryFileImportCounts {
  qint64 stored = 0;   // inserted or updated
  qint64 skipped = 0;  // names not found
};
// "已导入 n 条数据", and when rows were skipped, on a line of its own how many and why.
QString HistoryFileImportSummary(const DHistoryFileImportCounts& counts);

// Reads the file (each row, with the file's titles, also to `onRow` when given), then writes its
// rows into table history. `error` receives the reason of a failed end, a text for the user;
// `counts`, the rows stored and skipped once a done or cancelled end has committed them (zero
// otherwise).
using HistoryFileRowFn = std::function<void(const QStringList& titles, const QStringList& cells)>;
WorkResult ImportHistoryFile(const QString& path, const std::atomic<bool>& cancel, IWorkProgress& progress,
                             QString* error = nullptr, const HistoryFileRowFn& onRow = {},
                             DHistoryFileImportCounts* counts = nullptr);
