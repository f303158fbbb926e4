#pragma once
// The columns of the history pane's result list: titles with the least width each needs (the pane
// widens a column to its title, and the time column to a full time text).

#include <QString>
#include <QStringList>

#include <vector>

struct DHistoryColumn {
  QString title;
  int minWidth = 80;
  bool timeWide = false;  // at least as wide as the text "0000-00-00 00:00:00"
};

// Least width of the "通道" column in both lists (a channel name such as "冷库一号-CH01" fits).
inline constexpr int kChannelColumnWidth = 120;

// One row per stored reading: "序号", "库区", "设备", "通道", "时间", then "温度" and "湿度", or "数据"
// for a device of type 7 or 8.
std::vector<DHistoryColumn> HistoryColumns(bool temperatureOnly);
// Alarm records: the same first five, then the trigger values, the limits and "报警信息".
std::vector<DHistoryColumn> WarnColumns(bool temperatureOnly);
// The horizontal layout: one column per title, each at least 80 wide.
std::vector<DHistoryColumn> ColumnsFromTitles(const QStringList& titles);
