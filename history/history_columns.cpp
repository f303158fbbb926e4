/*
 * Builds the column lists of the result list, each in display order. The two fixed lists share
 * their first five titles and then branch on temperatureOnly, while the third takes its titles
 * from the caller. The lists are built anew on each call and share no state.
 */
#include "history/history_columns.h"

namespace {

DHistoryColumn C(const char* title, int width, bool timeWide = false) {
  return DHistoryColumn{QString::fromUtf8(title), width, timeWide};
}

}  // namespace

std::vector<DHistoryColumn> HistoryColumns(bool temperatureOnly) {
  std::vector<DHistoryColumn> columns{C("序号", 60), C("库区", 100), C("设备", 100), C("通道", kChannelColumnWidth),
                                      C("时间", 180, true)};
  if (temperatureOnly) {
    columns.push_back(C("数据", 80));
  } else {
    columns.push_back(C("温度", 80));
    columns.push_back(C("湿度", 80));
  }
  return columns;
}

// Gives 12 columns, or 9 when temperatureOnly is set: five leading ones, six or three for values
// and limits, and the message last.
std::vector<DHistoryColumn> WarnColumns(bool temperatureOnly) {
  // The channel column is as wide as the history list's: channel names did not fit in 80.
  std::vector<DHistoryColumn> columns{C("序号", 60), C("库区", 80), C("设备", 80), C("通道", kChannelColumnWidth),
                                      C("时间", 120, true)};
  const char* const ordinary[] = {"温度触发值", "湿度触发值", "温度上限设定值", "温度下限设定值",
                                  "湿度上限设定值", "湿度下限设定值"};
  const char* const single[] = {"触发值", "上限设定值", "下限设定值"};
  if (temperatureOnly) {
    for (const char* title : single) columns.push_back(C(title, 60));
  } else {
    for (const char* title : ordinary) columns.push_back(C(title, 60));
  }
  columns.push_back(C("报警信息", 120));
  return columns;
}

// Keeps the order of the titles; an empty list gives no columns.
std::vector<DHistoryColumn> ColumnsFromTitles(const QStringList& titles) {
  std::vector<DHistoryColumn> columns;
  columns.reserve(static_cast<size_t>(titles.size()));
  for (const QString& title : titles) columns.push_back(DHistoryColumn{title, 80, false});
  return columns;
}
