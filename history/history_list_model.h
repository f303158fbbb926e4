#pragma once
// The history pane's result list as a table model: column titles (with their least widths), rows
// of cell texts, and the has-rows flag that enables export and print. It lives on the interface
// thread; query workers hand it rows in batches through queued calls. The cells are kept compact
// (CCellStore): a day of a whole area's readings is millions of rows.

#include "history/cell_store.h"
#include "history/history_columns.h"
#include "history/table_source.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

// The list's titles and rows as they were when it was taken; a worker reads it while the list goes on.
class CListSnapshot : public IExportTable {
 public:
  CListSnapshot() = default;
  CListSnapshot(QStringList titles, CCellStore cells) : m_titles(std::move(titles)), m_cells(std::move(cells)) {}
  int ColumnCount() const override { return static_cast<int>(m_titles.size()); }
  QString ColumnTitle(int column) const override { return m_titles.value(column); }
  int RowCount() const override { return m_cells.Rows(); }
  QString CellText(int row, int column) const override {
    return column < m_cells.Columns() ? m_cells.Text(row, column) : QString();
  }

 private:
  QStringList m_titles;
  CCellStore m_cells;
};

class CHistoryListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit CHistoryListModel(QObject* parent = nullptr);

  // Replaces the columns; the rows go with them.
  void SetColumns(std::vector<DHistoryColumn> columns);
  // Appends rows; a row shorter than the columns shows empty cells, extra cells are not shown.
  void AppendRows(std::vector<QStringList>&& rows);
  // Deletes every row; the columns stay.
  void ClearRows();

  int RowCount() const { return m_cells.Rows(); }
  int ColumnCount() const { return static_cast<int>(m_columns.size()); }
  const DHistoryColumn& Column(int column) const { return m_columns.at(static_cast<size_t>(column)); }
  QStringList Titles() const;
  // Empty outside the table.
  QString CellText(int row, int column) const;

  // The titles and rows as they are now, for a worker to read while the list goes on changing;
  // the cells are shared, not copied.
  CListSnapshot Snapshot() const { return CListSnapshot(Titles(), m_cells); }

  // Set when the last query or file open left rows (export and print need it).
  bool HasRows() const { return m_hasRows; }
  void SetHasRows(bool hasRows) { m_hasRows = hasRows; }
  // Set when the last query failed part-way: the rows shown are those read before the failure.
  bool IsIncomplete() const { return m_incomplete; }
  void SetIncomplete(bool incomplete) { m_incomplete = incomplete; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<DHistoryColumn> m_columns;
  CCellStore m_cells;
  bool m_hasRows = false;
  bool m_incomplete = false;
};
