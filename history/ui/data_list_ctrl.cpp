/*
 * Keeps the text rows of a result table in a model that works out alarm bits for each row as it
 * arrives, and shows them in a view whose cell colours come from those bits. SetColumns comes
 * before AppendRows, because the column count decides whether incoming rows are judged at all.
 * m_rows and m_bits run in parallel with one entry per row, so code that adds or removes a row
 * must do it in both. Painting goes through data(), which reads the stored bits and does not
 * compare the limits again.
 */
#include "history/ui/data_list_ctrl.h"

#include "ui/dialog_base.h"

#include <QBrush>
#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>

namespace {

double NumberOf(const QStringList& row, int column) {
  if (column >= row.size()) return 0;
  bool ok = false;
  const double value = row[column].trimmed().toDouble(&ok);
  return ok ? value : 0;
}

}  // namespace

int AlarmBitsOf(const QStringList& row) {
  const double t = NumberOf(row, kColTemperature);
  const double h = NumberOf(row, kColHumidity);
  int bits = 0;
  // The outer limits are tested first and the inner ones only in the else branch, so a row gets at
  // most one temperature bit. With an upper limit of 30 and an outer one of 35, 36 gives bit 4, 30
  // gives bit 1 and 29 gives none, provided the lower limits lie below. Humidity adds its bit
  // independently: 4 and 2 together make 6.
  if (t >= NumberOf(row, kColTempUpperUpper) || t <= NumberOf(row, kColTempLowerLower)) {
    bits |= kTempBeyondOuterLimit;
  } else if (t >= NumberOf(row, kColTempUpper) || t <= NumberOf(row, kColTempLower)) {
    bits |= kTempBeyondLimit;
  }
  if (h >= NumberOf(row, kColHumiUpperUpper) || h <= NumberOf(row, kColHumiLowerLower)) {
    bits |= kHumiBeyondOuterLimit;
  } else if (h >= NumberOf(row, kColHumiUpper) || h <= NumberOf(row, kColHumiLower)) {
    bits |= kHumiBeyondLimit;
  }
  return bits;
}

// The order must match the kCol constants, since cells are read by position. The number of entries
// matters as well: IsReadingsLayout compares it with kReadingsColumnCount, so adding or dropping a
// column here switches the alarm colours off.
std::vector<DHistoryColumn> ModifyDataHistoryColumns() {
  std::vector<DHistoryColumn> columns = {
      {QStringLiteral("序号"), 60},         {QStringLiteral("库区"), 100},      {QStringLiteral("设备"), 100},
      {QStringLiteral("通道"), 120},        {QStringLiteral("时间"), 180, true}, {QStringLiteral("温度(℃)"), 80},
      {QStringLiteral("湿度(%)"), 80},      {QStringLiteral("温度上限(℃)"), 60}, {QStringLiteral("温度下限(℃)"), 60},
      {QStringLiteral("湿度上限(%)"), 60},  {QStringLiteral("湿度下限(%)"), 60}, {QStringLiteral("温度上上限(℃)"), 60},
      {QStringLiteral("温度下下限(℃)"), 60}, {QStringLiteral("湿度上上限(%)"), 60}, {QStringLiteral("湿度下下限(%)"), 60},
  };
  return columns;
}

void CDataListModel::SetColumns(std::vector<DHistoryColumn> columns) {
  beginResetModel();
  m_columns = std::move(columns);
  m_rows.clear();
  m_bits.clear();
  endResetModel();
}

void CDataListModel::AppendRows(std::vector<QStringList>&& rows) {
  // An empty batch has to stop here, because the last index announced below would lie before the
  // first. With 100 rows present, a batch of 20 is announced as rows 100 to 119.
  if (rows.empty()) return;
  const int first = RowCount();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  for (QStringList& row : rows) {
    // The bits are taken before the row is moved away; afterwards its cells would be gone.
    m_bits.push_back(IsReadingsLayout() ? AlarmBitsOf(row) : 0);
    m_rows.push_back(std::move(row));
  }
  endInsertRows();
}

void CDataListModel::ClearRows() {
  beginResetModel();
  m_rows.clear();
  m_bits.clear();
  endResetModel();
}

void CDataListModel::RemoveRow(int row) {
  if (row < 0 || row >= RowCount()) return;
  beginRemoveRows(QModelIndex(), row, row);
  m_rows.erase(m_rows.begin() + row);
  m_bits.erase(m_bits.begin() + row);
  endRemoveRows();
}

// Fills a short row with empty cells up to the column. The alarm bits stay as they were, so after
// changing a value or a limit the caller needs UpdateRowAlarmBits to bring the colours up to date.
void CDataListModel::SetCellText(int row, int column, const QString& text) {
  if (row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return;
  QStringList& cells = m_rows[static_cast<size_t>(row)];
  while (cells.size() <= column) cells << QString();
  cells[column] = text;
  emit dataChanged(index(row, column), index(row, column));
}

QString CDataListModel::CellText(int row, int column) const {
  if (row < 0 || row >= RowCount()) return QString();
  const QStringList& cells = m_rows[static_cast<size_t>(row)];
  return column >= 0 && column < cells.size() ? cells[column] : QString();
}

int CDataListModel::AlarmBits(int row) const {
  return row >= 0 && row < RowCount() ? m_bits[static_cast<size_t>(row)] : 0;
}

void CDataListModel::UpdateRowAlarmBits(int row) {
  if (row < 0 || row >= RowCount() || !IsReadingsLayout()) return;
  m_bits[static_cast<size_t>(row)] = AlarmBitsOf(m_rows[static_cast<size_t>(row)]);
  emit dataChanged(index(row, kColTemperature), index(row, kColHumidity));
}

// `color` is written only when the result is true; otherwise the caller's value stays.
bool CDataListModel::CellTextColor(int row, int column, unsigned& color) const {
  if (!IsReadingsLayout()) return false;
  const int bits = AlarmBits(row);
  if (column == kColTemperature) {
    if (bits & kTempBeyondOuterLimit) return color = kRedText, true;
    if (bits & kTempBeyondLimit) return color = kYellowText, true;
  } else if (column == kColHumidity) {
    if (bits & kHumiBeyondOuterLimit) return color = kRedText, true;
    if (bits & kHumiBeyondLimit) return color = kYellowText, true;
  }
  return false;
}

bool CDataListModel::CellBackColor(int row, int column, unsigned& color) const {
  // The text colour decides the background too, so grey appears exactly behind the coloured
  // values.
  unsigned text = 0;
  if (!CellTextColor(row, column, text)) return false;
  color = kGreyBack;
  return true;
}

// The table is flat: a valid parent is a cell, and cells have no children.
int CDataListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }
int CDataListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount(); }

QVariant CDataListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  unsigned color = 0;
  switch (role) {
    case Qt::DisplayRole:
      return CellText(index.row(), index.column());
    case Qt::ForegroundRole:
      if (CellTextColor(index.row(), index.column(), color)) return QBrush(ToQColor(color));
      return {};
    case Qt::BackgroundRole:
      if (CellBackColor(index.row(), index.column(), color)) return QBrush(ToQColor(color));
      return {};
    default:
      return {};
  }
}

QVariant CDataListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount()) return {};
  return m_columns[static_cast<size_t>(section)].title;
}

CDataListCtrl::CDataListCtrl(QWidget* parent) : QTableView(parent) {
  setObjectName(QStringLiteral("342"));
  setModel(&m_model);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setSortingEnabled(false);
  verticalHeader()->setVisible(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  setContextMenuPolicy(Qt::CustomContextMenu);
  // Connected after setModel, so the view has handled the reset and rebuilt its sections before
  // the widths are set. ClearRows resets the model as well, so widths dragged by hand are lost
  // then.
  connect(&m_model, &QAbstractItemModel::modelReset, this, [this] { ApplyColumnWidths(); });
}

void CDataListCtrl::ApplyColumnWidths() {
  const QFontMetrics fm(font());
  for (int c = 0; c < m_model.ColumnCount(); ++c) {
    const DHistoryColumn& column = m_model.Column(c);
    int width = std::max(column.minWidth, fm.horizontalAdvance(column.title) + 12);
    if (column.timeWide) width = std::max(width, fm.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 12);
    setColumnWidth(c, width);
  }
}

std::vector<int> CDataListCtrl::SelectedRows() const {
  std::vector<int> rows;
  if (!selectionModel()) return rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  // The selection model promises no order. Ascending indexes let a caller remove rows from the
  // back: with 2 and 5 selected, removing 2 first would turn row 5 into row 4.
  std::sort(rows.begin(), rows.end());
  return rows;
}
