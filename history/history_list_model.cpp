/*
 * Fills a table of history texts and serves it to item views. Setting the columns resets the cells
 * to the new width, so it has to come before rows are appended; the views then read single cells
 * back as display text. Every change to the cells sits between Qt's begin and end calls, which
 * keep attached views in step with the row count.
 */
#include "history/history_list_model.h"

CHistoryListModel::CHistoryListModel(QObject* parent) : QAbstractTableModel(parent) {}

void CHistoryListModel::SetColumns(std::vector<DHistoryColumn> columns) {
  beginResetModel();
  m_columns = std::move(columns);
  m_cells.Reset(static_cast<int>(m_columns.size()));
  endResetModel();
}

void CHistoryListModel::AppendRows(std::vector<QStringList>&& rows) {
  // An empty batch would give a last row below the first. With 10 rows present, a batch of 256
  // announces rows 10 to 265.
  if (rows.empty()) return;
  const int first = RowCount();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  for (const QStringList& row : rows) m_cells.Append(row);
  endInsertRows();
}

void CHistoryListModel::ClearRows() {
  if (m_cells.Rows() == 0) return;
  beginResetModel();
  m_cells.Clear();
  endResetModel();
}

QStringList CHistoryListModel::Titles() const {
  QStringList titles;
  for (const DHistoryColumn& c : m_columns) titles << c.title;
  return titles;
}

QString CHistoryListModel::CellText(int row, int column) const {
  return m_cells.Text(row, column);
}

int CHistoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int CHistoryListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount(); }

QVariant CHistoryListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  return CellText(index.row(), index.column());
}

QVariant CHistoryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= ColumnCount()) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  return m_columns[static_cast<size_t>(section)].title;
}
