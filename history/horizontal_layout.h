#pragma once
// The horizontal layout of stored readings: one row per time and one column per channel value.
//
// Samples are added in any order; channels of the same name (in different devices) share one
// series and one pair of columns, and a time already held by a series keeps its first value. The
// layout keeps every sample of every channel (no bound), so the neighbours that a fill rule finds
// are the true ones however long the period.
//
// Columns: "序号", "时间", then "<channel> <unit>" for each shown value, sorted by character codes.
// Rows: every distinct stored time, or with a grid the times first, first + interval, ... up to the
// last stored time. A channel without a sample at a row's time shows its latest earlier sample
// ("上个数据点"), its earliest later one ("下个数据点") or the fill text; a channel that averages
// shows the mean of its last (average count) samples up to the one found. Devices of type 7 and 8
// lay out their first value only, without grid, fill rule or averaging.

#include "history/history_sample.h"
#include "history/query_condition.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class CHorizontalLayout {
 public:
  // A grid of more rows than this is refused: one second over a year would exhaust memory.
  static constexpr int64_t kMaxGridRows = 1000000;

  explicit CHorizontalLayout(const DHistoryQueryCondition& condition);

  void Add(const DHistorySample& sample);
  bool IsEmpty() const { return m_series.empty(); }

  // Lays the rows out: `onTitles` receives the column titles first, then `onRow` every row (cells
  // in title order) until it answers false. `running`, when given, is polled before every row and
  // stops the layout when it turns false. False, with `error` set, when the grid is refused.
  bool Lay(const std::function<void(const QStringList&)>& onTitles,
           const std::function<bool(QStringList&&)>& onRow, QString* error = nullptr,
           const std::atomic<bool>* running = nullptr) const;

  // The titles alone, as Lay gives them.
  QStringList Titles() const;

 private:
  struct Series {
    std::vector<int64_t> times;  // ascending, distinct
    std::vector<float> values[2];
    QString units[2];
    int averageCount = 1;  // 1 without averaging
  };
  struct Column {
    const Series* series;
    int kind;  // 0 value 1, 1 value 2
  };
  // Column titles in order with the series and value behind each.
  std::vector<std::pair<QString, Column>> Columns() const;
  static float ValueAt(const Series& s, int kind, size_t index);

  DHistoryQueryCondition m_condition;
  std::map<QString, Series> m_series;
  std::vector<int64_t> m_times;  // every stored time read, duplicates included
};

// Convenience for a finished set of samples: titles and all rows. False (with `error`) when refused.
bool LayOutHorizontally(const std::vector<DHistorySample>& samples, const DHistoryQueryCondition& condition,
                        QStringList& titles, std::vector<QStringList>& rows, QString* error = nullptr);

// The refusal text of a grid that would exceed kMaxGridRows.
inline constexpr const char* kGridTooLargeError = "查询间隔太小,结果将超过1000000行,请增大查询间隔或缩短查询时段!";
