#pragma once
// The spreadsheet export's writer: a sheet is a table whose first row holds the column titles and
// whose rows are added and flushed in batches. It writes through our own .xls writer; the workbook
// is written to its file by Close, which replaces a file already there (no second sheet is added to
// an old workbook). Errors are results, with a text for the caller's message box.

#include "platform/xls_writer.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class CKelExcel {
 public:
  CKelExcel() = default;
  virtual ~CKelExcel();
  CKelExcel(const CKelExcel&) = delete;
  CKelExcel& operator=(const CKelExcel&) = delete;

  // Starts a new workbook for `path` with the first sheet's name; an open one is dropped first.
  bool Open(const QString& path, const QString& sheet);
  // Creates the sheet named by the current sheet name, with `titles` as its first row.
  bool CreateTable(const QStringList& titles);
  // Queues a copy of one row.
  void AddRow(const QStringList& cells);
  // Moves every queued row into the current sheet; a refused row and those after it stay queued.
  bool FlushRows();
  // Writes the workbook to its file and closes; false, with the error text, when it could not.
  bool Close();
  // Closes without writing anything.
  void Abandon();
  bool IsOpen() const { return m_book != nullptr; }

  void SetSheetName(const QString& sheet) { m_sheet = sheet; }
  const QString& GetSheetName() const { return m_sheet; }
  const QString& GetLastErrorText() const { return m_error; }
  // Last row of the current sheet (titles are row 1).
  int GetRowCounter() const { return m_rowCounter; }

 private:
  std::unique_ptr<platform::XlsWriter> m_book;
  QString m_path;
  QString m_sheet;
  QStringList m_titles;
  std::vector<QStringList> m_queue;
  int m_rowCounter = 1;
  QString m_error;
};
