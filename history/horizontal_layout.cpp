/*
 * Turns a run of samples into a table with one row per time and one column per channel value. The
 * constructor settles the conflicting options of the condition once, so the later steps can trust
 * them. Add then sorts each sample into the series of its channel name and also notes its time in
 * one list common to all channels. Lay builds the row times from that list, asks Columns for the
 * series behind each title, and looks every cell up by binary search. All samples must be added
 * before Lay runs, since its columns and times are taken at its start.
 */
#include "history/horizontal_layout.h"

#include <algorithm>
#include <set>

namespace {

const QString kIndexTitle = QStringLiteral("序号");
const QString kTimeTitle = QStringLiteral("时间");

}  // namespace

CHorizontalLayout::CHorizontalLayout(const DHistoryQueryCondition& condition) : m_condition(condition) {
  DHistoryQueryCondition& c = m_condition;
  // This comes before the fill check below, so clearing useFill here also empties the fill text
  // and both neighbour rules.
  if (c.temperatureOnly) {
    c.useInterval = 0;
    c.useFill = 0;
    c.showTemperature = 1;
    c.showHumidity = 0;
  }
  if (!c.useFill) {
    c.fillText.clear();
    c.fillPrevious = 0;
    c.fillNext = 0;
  }
  // Lay divides by the interval, so zero or a negative one must switch the grid off.
  if (c.interval <= 0) c.useInterval = 0;
}

// The time is noted even when the series then drops the sample as a duplicate; Lay removes
// repeated times itself.
void CHorizontalLayout::Add(const DHistorySample& sample) {
  m_times.push_back(sample.time);
  auto [it, created] = m_series.try_emplace(sample.channelName);
  Series& s = it->second;
  // Units and average count come from the first sample added under a name; later samples of that
  // name do not change them. A count below 1 is raised to 1, which means no averaging.
  if (created) {
    s.units[0] = sample.temperatureUnit;
    s.units[1] = sample.humidityUnit;
    s.averageCount = (sample.averaging && !m_condition.temperatureOnly) ? std::max(sample.averageCount, 1) : 1;
  }
  // Readings arrive in time order, so the usual place is the end.
  size_t at = s.times.size();
  // A sample that is not later than the last one is placed by search: with times 10, 20, 30 a
  // sample at 15 goes to position 1, and a second one at 20 is dropped.
  if (!s.times.empty() && sample.time <= s.times.back()) {
    const auto pos = std::lower_bound(s.times.begin(), s.times.end(), sample.time);
    if (pos != s.times.end() && *pos == sample.time) return;
    at = static_cast<size_t>(pos - s.times.begin());
  }
  // The times and both value lists must grow at the same position, because one index addresses all
  // three.
  s.times.insert(s.times.begin() + static_cast<std::ptrdiff_t>(at), sample.time);
  s.values[0].insert(s.values[0].begin() + static_cast<std::ptrdiff_t>(at), sample.temperature);
  s.values[1].insert(s.values[1].begin() + static_cast<std::ptrdiff_t>(at), sample.humidity);
}

// The returned columns point into m_series, so they hold only while this object exists and its
// series are not removed.
std::vector<std::pair<QString, CHorizontalLayout::Column>> CHorizontalLayout::Columns() const {
  // A title that two values produce (same name and unit) belongs to the value named last.
  std::map<QString, Column> byTitle;
  for (const auto& [name, series] : m_series) {
    if (m_condition.showTemperature) byTitle[name + QLatin1Char(' ') + series.units[0]] = Column{&series, 0};
    if (m_condition.showHumidity) byTitle[name + QLatin1Char(' ') + series.units[1]] = Column{&series, 1};
  }
  return {byTitle.begin(), byTitle.end()};
}

QStringList CHorizontalLayout::Titles() const {
  QStringList titles{kIndexTitle, kTimeTitle};
  for (const auto& column : Columns()) titles << column.first;
  return titles;
}

// The mean counts samples, not time, so gaps between them do not matter. Near the start fewer are
// available: with an average count of 3 and index 1, count is 2 and the values at 0 and 1 are
// averaged.
float CHorizontalLayout::ValueAt(const Series& s, int kind, size_t index) {
  const std::vector<float>& values = s.values[kind];
  const size_t count = std::min(static_cast<size_t>(s.averageCount), index + 1);
  if (count <= 1) return values[index];
  long double sum = 0;
  for (size_t i = index + 1 - count; i <= index; ++i) sum += values[i];
  return static_cast<float>(sum / static_cast<long double>(count));
}

bool CHorizontalLayout::Lay(const std::function<void(const QStringList&)>& onTitles,
                            const std::function<bool(QStringList&&)>& onRow, QString* error,
                            const std::atomic<bool>* running) const {
  const auto columns = Columns();
  std::vector<int64_t> times = m_times;
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  if (m_condition.useInterval && !times.empty()) {
    const int64_t first = times.front();
    const int64_t last = times.back();
    const int64_t interval = m_condition.interval;
    // The grid starts at the first stored time and does not pass the last: times 0 to 125 with an
    // interval of 60 give 125 / 60 + 1 = 3 rows, at 0, 60 and 120. The count is checked before any
    // memory is reserved and before onTitles is called.
    const int64_t count = (last - first) / interval + 1;
    if (count > kMaxGridRows) {
      if (error) *error = QString::fromUtf8(kGridTooLargeError);
      return false;
    }
    times.clear();
    times.reserve(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) times.push_back(first + k * interval);
  }

  QStringList titles{kIndexTitle, kTimeTitle};
  for (const auto& column : columns) titles << column.first;
  if (onTitles) onTitles(titles);

  const QString fill = m_condition.fillText;
  int index = 0;
  for (const int64_t time : times) {
    if (running && !running->load()) break;
    QStringList row;
    row.reserve(static_cast<qsizetype>(columns.size()) + 2);
    row << QString::number(++index) << FormatStoredTime(time);
    // Columns of one series sit next to each other only by chance; search once per cell, the
    // searches are binary.
    for (const auto& [title, column] : columns) {
      const Series& s = *column.series;
      // Finds the first sample at or after the row's time. If it is not an exact match it is the
      // next later sample, and the one before it is the latest earlier sample. When both fill
      // rules are set, the previous one wins.
      const auto pos = std::lower_bound(s.times.begin(), s.times.end(), time);
      long found = -1;
      if (pos != s.times.end() && *pos == time) {
        found = pos - s.times.begin();
      } else if (m_condition.fillPrevious) {
        // The latest sample not later than the time; none before the first.
        if (pos != s.times.begin()) found = (pos - s.times.begin()) - 1;
      } else if (m_condition.fillNext) {
        if (pos != s.times.end()) found = pos - s.times.begin();
      }
      // A neighbour found by a fill rule goes through ValueAt too, so an averaging channel shows
      // the mean that ends at that neighbour.
      row << (found < 0 ? fill : QString::asprintf("%0.1f", ValueAt(s, column.kind, static_cast<size_t>(found))));
    }
    if (!onRow(std::move(row))) break;
  }
  // A layout stopped by `running` or by onRow also ends here with true; false is kept for the
  // refused grid.
  return true;
}

bool LayOutHorizontally(const std::vector<DHistorySample>& samples, const DHistoryQueryCondition& condition,
                        QStringList& titles, std::vector<QStringList>& rows, QString* error) {
  CHorizontalLayout layout(condition);
  for (const DHistorySample& s : samples) layout.Add(s);
  rows.clear();
  // When the grid is refused, the rows are left empty and the titles keep what the caller passed
  // in.
  return layout.Lay([&](const QStringList& t) { titles = t; },
                    [&](QStringList&& row) {
                      rows.push_back(std::move(row));
                      return true;
                    },
                    error);
}
