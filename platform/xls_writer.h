#pragma once
// A writer of Excel 97-2003 workbooks (.xls): BIFF8 records in the "Workbook" stream of a compound
// file. Every cell is text (an empty text an empty cell), kept whole (up to the format's 32,767 characters), through the shared
// string table. Sheets and rows are collected in memory and the file is written by Save.
//
// Limits of the format that the writer enforces with a clear error text: 256 columns and 65,536
// rows a sheet; sheet names of 1 to 31 characters without []:*?/\ and unique ignoring case.

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace platform {

class XlsWriter {
 public:
  static constexpr int kMaxColumns = 256;
  static constexpr int kMaxRows = 65536;
  static constexpr int kMaxSheetName = 31;
  static constexpr int kMaxCellText = 32767;

  // Starts a new sheet; the rows that follow go into it.
  bool AddSheet(const QString& name);
  // Appends a row to the current sheet.
  bool AddRow(const QStringList& cells);
  int SheetCount() const { return static_cast<int>(sheets_.size()); }
  // Rows of the current sheet.
  int RowCount() const { return sheets_.empty() ? 0 : static_cast<int>(sheets_.back().rows.size()); }
  // Writes the workbook to `path`, replacing a file there.
  bool Save(const QString& path);
  const QString& LastError() const { return error_; }

  // Empty when the name is a valid, new sheet name; otherwise why not.
  QString CheckSheetName(const QString& name) const;

  // The workbook stream and the compound file around a stream, for tests.
  QByteArray BuildWorkbookStream() const;
  static QByteArray BuildCompoundFile(const QByteArray& workbook);

 private:
  struct Sheet {
    QString name;
    std::vector<std::vector<uint32_t>> rows;  // string indexes
    int columns = 0;
  };
  static constexpr uint32_t kBlank = 0xFFFFFFFFu;  // an empty text: a blank cell, no string
  uint32_t StringIndex(const QString& text);
  bool Fail(const QString& text);

  std::vector<Sheet> sheets_;
  QStringList strings_;
  QHash<QString, uint32_t> index_;
  uint64_t references_ = 0;
  QString error_;
};

}  // namespace platform
