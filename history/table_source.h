#pragma once
// A table that an export writes: column titles and rows of cell texts, read by position. The
// history pane hands its list to the export workers through this, as a snapshot that copies no
// rows; tests hand in a plain vector.

#include <QString>
#include <QStringList>

#include <vector>

class IExportTable {
 public:
  virtual ~IExportTable() = default;
  virtual int ColumnCount() const = 0;
  virtual QString ColumnTitle(int column) const = 0;
  virtual int RowCount() const = 0;
  virtual QString CellText(int row, int column) const = 0;
};

// A table held in memory: titles and rows.
class CVectorTableSource : public IExportTable {
 public:
  CVectorTableSource() = default;
  CVectorTableSource(QStringList titles, std::vector<QStringList> rows)
      : titles_(std::move(titles)), rows_(std::move(rows)) {}
  int ColumnCount() const override { return static_cast<int>(titles_.size()); }
  QString ColumnTitle(int column) const override { return titles_.value(column); }
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  QString CellText(int row, int column) const override { return rows_[static_cast<size_t>(row)].value(column); }

  QStringList& Titles() { return titles_; }
  std::vector<QStringList>& Rows() { return rows_; }

 private:
  QStringList titles_;
  std::vector<QStringList> rows_;
};
