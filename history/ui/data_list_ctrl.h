#pragma once
// The stored-data editor's result list: a table model of cell texts with, per row, the alarm bits of
// its value cells, and the view that shows them. In the readings layout (15 columns: number, area,
// device, channel, time, temperature, humidity, then the eight limits) a value at or beyond one of
// its stored limits is coloured: yellow text past the upper or lower limit, red text past the outer
// ones, on grey. Rows come from the query workers in batches through queued calls.

#include "history/history_columns.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>

#include <vector>

// The alarm bits of a row.
enum : int {
  kTempBeyondLimit = 1,
  kHumiBeyondLimit = 2,
  kTempBeyondOuterLimit = 4,  // instead of 1
  kHumiBeyondOuterLimit = 8,  // instead of 2
};

// The readings layout's columns.
enum : int {
  kColTemperature = 5,
  kColHumidity = 6,
  kColTempUpper = 7,
  kColTempLower = 8,
  kColHumiUpper = 9,
  kColHumiLower = 10,
  kColTempUpperUpper = 11,
  kColTempLowerLower = 12,
  kColHumiUpperUpper = 13,
  kColHumiLowerLower = 14,
  kReadingsColumnCount = 15
};

// The bits of a readings row (texts of columns 0 to 14; a text that is no number reads as 0). The
// limits themselves count as beyond.
int AlarmBitsOf(const QStringList& row);

// The 15 columns of the readings layout, for every device type.
std::vector<DHistoryColumn> ModifyDataHistoryColumns();

class CDataListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // 0x00BBGGRR values of the cell colours.
  static constexpr unsigned kYellowText = 0x00FFFF;
  static constexpr unsigned kRedText = 0x0000FF;
  static constexpr unsigned kGreyBack = 0xBBBBBB;

  using QAbstractTableModel::QAbstractTableModel;

  // Replaces the columns; the rows go with them.
  void SetColumns(std::vector<DHistoryColumn> columns);
  void AppendRows(std::vector<QStringList>&& rows);
  void ClearRows();
  void RemoveRow(int row);
  void SetCellText(int row, int column, const QString& text);

  int RowCount() const { return static_cast<int>(m_rows.size()); }
  int ColumnCount() const { return static_cast<int>(m_columns.size()); }
  bool IsReadingsLayout() const { return ColumnCount() == kReadingsColumnCount; }
  const DHistoryColumn& Column(int column) const { return m_columns.at(static_cast<size_t>(column)); }
  QString CellText(int row, int column) const;
  const QStringList& Row(int row) const { return m_rows.at(static_cast<size_t>(row)); }
  // The row's item data: its alarm bits (readings layout only, else 0).
  int AlarmBits(int row) const;
  void UpdateRowAlarmBits(int row);
  // The colours of a cell as 0x00BBGGRR; false when the cell uses the list's own.
  bool CellTextColor(int row, int column, unsigned& color) const;
  bool CellBackColor(int row, int column, unsigned& color) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<DHistoryColumn> m_columns;
  std::vector<QStringList> m_rows;
  std::vector<int> m_bits;
};

// The list control (342): report view with grid lines, full-row selection of several rows, no
// sorting by the header; each column at least as wide as its title (and the time column as a
// full time text).
class CDataListCtrl : public QTableView {
  Q_OBJECT

 public:
  explicit CDataListCtrl(QWidget* parent = nullptr);
  CDataListModel* Model() { return &m_model; }
  void ApplyColumnWidths();
  // The selected rows, first to last.
  std::vector<int> SelectedRows() const;

 private:
  CDataListModel m_model;
};
