#include "history/history_list_model.h"

CHistoryListModel::CHistoryListModel(QObject* parent) : QAbstractTableModel(parent) {}

void CHistoryListModel::SetColumns(std::vector<DHistoryColumn> columns) {
  beginResetModel();
  m_columns = std::move(columns);
  m_rows.clear();
  endResetModel();
}

void CHistoryListModel::AppendRows(std::vector<QStringList>&& rows) {
  if (rows.empty()) return;
  const int first = RowCount();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  m_rows.reserve(m_rows.size() + rows.size());
  for (QStringList& row : rows) m_rows.push_back(std::move(row));
  endInsertRows();
}

void CHistoryListModel::ClearRows() {
  if (m_rows.empty()) return;
  beginResetModel();
  m_rows.clear();
  m_rows.shrink_to_fit();
  endResetModel();
}

QStringList CHistoryListModel::Titles() const {
  QStringList titles;
  for (const DHistoryColumn& c : m_columns) titles << c.title;
  return titles;
}

QString CHistoryListModel::CellText(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return QString();
  const QStringList& cells = m_rows[static_cast<size_t>(row)];
  return column < cells.size() ? cells.at(column) : QString();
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
