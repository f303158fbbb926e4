/*
 * Builds the SQL texts and bound parameters for reading the history and alarm tables. One set of
 * columns per kind of select feeds two forms: a select that joins the data table to area, device
 * and channel, and a pair made of a key lookup and a read of the data table by those keys. Names
 * and keys are bound through placeholders, so each parameter list has to follow the order of the
 * question marks in its text. Column positions are a contract with the readers, which fetch fields
 * by number.
 */
#include "history/history_sql.h"

#include "core/korb/helpers.h"

#include <QStringList>

#include <iterator>

namespace {

QStringList ColumnsOf(const char* const* names, int count) {
  QStringList columns;
  for (int i = 0; i < count; ++i) columns.append(QString::fromLatin1(names[i]));
  return columns;
}

// The result's columns are the three names, then the data columns, then the channel settings. Data
// columns are qualified with the table's name, such as warn.time, since several tables are joined.
// The only placeholders stand in the from clause, so its parameters serve the whole statement; the
// period is written into the text.
DbStatement Build(const QStringList& dataColumns, const QStringList& configColumns, HistoryTable table,
                  const QString& area, const QString& device, const QString& channel, int64_t start, int64_t end,
                  bool oracle) {
  const QString t = QString::fromLatin1(HistoryTableName(table));
  QStringList columns = {QStringLiteral("reservoir_area.reservoir_name"), QStringLiteral("device.device_name"),
                         QStringLiteral("channel.channel_name")};
  for (const QString& column : dataColumns) columns.append(t + QLatin1Char('.') + column);
  columns += configColumns;

  DbStatement from = BuildFromClause(area, device, channel);
  DbStatement statement;
  statement.sql = QStringLiteral("select ") + columns.join(QStringLiteral(", ")) + from.sql +
                  BuildJoinAndOrder(table, start, end, oracle);
  statement.params = std::move(from.params);
  return statement;
}

// A column's place here fixes its number for the readers: in the readings select time is 3,
// temp_value 4 and the settings run from 6 to 13, so inserting one shifts those after it. The
// counts given to ColumnsOf must equal the array lengths; a larger one would read past the end.
HistorySelectColumns MakeSelectColumns(HistorySelect select) {
  static const char* const readings[] = {"time", "temp_value", "humi_value"};
  static const char* const readingConfig[] = {"channel.temp_color", "channel.humi_color", "channel.temp_unit",
                                              "channel.humi_unit",  "channel.temp_show",  "channel.humi_show",
                                              "channel.show_avg",   "channel.avg_count"};
  static const char* const alarms[] = {"time",          "trigger_temp_value", "trigger_humi_value", "temp_up_limit",
                                       "temp_down_limit", "humi_up_limit",    "humi_down_limit",    "remark"};
  static const char* const limits[] = {"time",           "temp_value",         "humi_value",
                                       "temp_up_limit",  "temp_upup_limit",    "temp_down_limit",
                                       "temp_downdown_limit", "humi_up_limit", "humi_upup_limit",
                                       "humi_down_limit", "humi_downdown_limit"};
  switch (select) {
    case HistorySelect::Readings: return {ColumnsOf(readings, 3), ColumnsOf(readingConfig, 8)};
    case HistorySelect::Alarms: return {ColumnsOf(alarms, 8), {}};
    case HistorySelect::Limits: return {ColumnsOf(limits, 11), {}};
  }
  return {};
}

}  // namespace

HistorySelectColumns SelectColumns(HistorySelect select) {
  // Made once: the history reads ask for them with every select.
  static const HistorySelectColumns columns[] = {MakeSelectColumns(HistorySelect::Readings),
                                                 MakeSelectColumns(HistorySelect::Alarms),
                                                 MakeSelectColumns(HistorySelect::Limits)};
  // The array is indexed by the enum's value, so its entries have to stand in the enum's order; a
  // value outside gives empty column lists.
  const auto index = static_cast<size_t>(select);
  return index < std::size(columns) ? columns[index] : HistorySelectColumns{};
}

DbStatement BuildSelect(HistorySelect select, HistoryTable table, const QString& area, const QString& device,
                        const QString& channel, int64_t start, int64_t end, bool oracle) {
  const HistorySelectColumns columns = SelectColumns(select);
  return Build(columns.data, columns.config, table, area, device, channel, start, end, oracle);
}

// True means one name is given for each level, not that a single channel matches: the same names
// may fit several.
bool NamesOneChannel(const QString& area, const QString& device, const QString& channel) {
  static const QString allDevices = QString::fromUtf8(kAllDevices);
  static const QString allChannels = QString::fromUtf8(kAllChannels);
  return !area.isEmpty() && !device.isEmpty() && device != allDevices && !channel.isEmpty() && channel != allChannels;
}

namespace {

// The three keys come first, then the names, then the settings; CHistoryRows reads them from 0, 3
// and 6 on. No order is asked for, as a second row only sends the reader to the joined select.
DbStatement MakeChannelKeyLookup(HistorySelect select, const QString& area, const QString& device,
                                 const QString& channel) {
  QStringList columns = {QStringLiteral("reservoir_area.reservoir_id"), QStringLiteral("device.device_id"),
                         QStringLiteral("channel.channel_id"),          QStringLiteral("reservoir_area.reservoir_name"),
                         QStringLiteral("device.device_name"),          QStringLiteral("channel.channel_name")};
  columns += SelectColumns(select).config;
  DbStatement from = BuildFromClause(area, device, channel);
  DbStatement statement;
  statement.sql = QStringLiteral("select ") + columns.join(QStringLiteral(", ")) + from.sql;
  statement.params = std::move(from.params);
  return statement;
}

}  // namespace

DbStatement BuildChannelKeyLookup(HistorySelect select, const QString& area, const QString& device,
                                  const QString& channel) {
  const auto index = static_cast<size_t>(select);
  if (!NamesOneChannel(area, device, channel) || index > 2) {
    return MakeChannelKeyLookup(select, area, device, channel);
  }
  // With all three names the text depends on the select alone (the names are bound): made once.
  static const QString one = QStringLiteral("x");
  // Any non-empty name other than the two "all" words leads to the same text, with its three
  // placeholders.
  static const QString texts[] = {MakeChannelKeyLookup(HistorySelect::Readings, one, one, one).sql,
                                  MakeChannelKeyLookup(HistorySelect::Alarms, one, one, one).sql,
                                  MakeChannelKeyLookup(HistorySelect::Limits, one, one, one).sql};
  return DbStatement{texts[index], {area, device, channel}};
}

// With a single channel the names cannot break ties, so ordering by time alone agrees with the
// joined select's order by time, device and channel. The data columns need no table name, as one
// table is read.
DbStatement BuildChannelRowsSelect(HistorySelect select, HistoryTable table, int areaId, const QString& deviceId,
                                   int channelId, int64_t start, int64_t end, bool oracle) {
  DbStatement statement;
  statement.params = {areaId, deviceId, channelId};
  // The period is bound too, so the text stays the same from one read to the next (Oracle's
  // conversion keeps its own words).
  QString from = QStringLiteral("?"), to = QStringLiteral("?");
  // For Oracle the conversion goes into the text and 3 parameters remain; otherwise the period
  // adds two, 5 for 5 placeholders.
  if (oracle) {
    from = FormatTimeCondition(start, oracle);
    to = FormatTimeCondition(end, oracle);
  } else {
    statement.params.emplace_back(FormatTime(start));
    statement.params.emplace_back(FormatTime(end));
  }
  statement.sql = QStringLiteral("select %1 from %2 where reservoir_id = ? and device_id = ? and channel_id = ? and "
                                 "time between %3 and %4 order by time asc")
                      .arg(SelectColumns(select).data.join(QStringLiteral(", ")),
                           QString::fromLatin1(HistoryTableName(table)), from, to);
  return statement;
}

const char* HistoryTableName(HistoryTable table) {
  switch (table) {
    case HistoryTable::History: return "history";
    case HistoryTable::HistoryBackup: return "history_backup";
    case HistoryTable::Warn: return "warn";
    case HistoryTable::WarnBackup: return "warn_backup";
  }
  return "history";
}

QString FormatTimeCondition(int64_t time, bool oracle) {
  const QString text = FormatTime(time);
  if (oracle) return QStringLiteral("to_date('") + text + QStringLiteral("', 'yyyy-MM-DD HH24:MI:SS')");
  return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Each level is narrowed only when a name is given, and condition and parameter are added
// together: an empty area, a device name and kAllChannels give one placeholder and one parameter.
// With inner joins a condition in the on part filters like one in where. The brackets close after
// each join, so the data table can be joined to the result.
DbStatement BuildFromClause(const QString& area, const QString& device, const QString& channel) {
  DbStatement clause;
  clause.sql = QStringLiteral(
      " from ((reservoir_area inner join device on device.reservoir_id = reservoir_area.reservoir_id");
  if (!area.isEmpty()) {
    clause.sql += QStringLiteral(" and reservoir_area.reservoir_name = ?");
    clause.params.emplace_back(area);
  }
  if (!device.isEmpty() && device != QString::fromUtf8(kAllDevices)) {
    clause.sql += QStringLiteral(" and device.device_name = ?");
    clause.params.emplace_back(device);
  }
  clause.sql += QStringLiteral(
      ") inner join channel on channel.reservoir_id = device.reservoir_id and channel.device_id = device.device_id");
  if (!channel.isEmpty() && channel != QString::fromUtf8(kAllChannels)) {
    clause.sql += QStringLiteral(" and channel.channel_name = ?");
    clause.params.emplace_back(channel);
  }
  clause.sql += QStringLiteral(") ");
  return clause;
}

// Both ends of the period belong to it, as between includes its bounds. Rows of equal time follow
// device name, then channel name.
QString BuildJoinAndOrder(HistoryTable table, int64_t start, int64_t end, bool oracle) {
  const QString t = QString::fromLatin1(HistoryTableName(table));
  return QStringLiteral("inner join %1 on %1.reservoir_id = channel.reservoir_id and %1.device_id = "
                        "channel.device_id and %1.channel_id = channel.channel_id and %1.time between %2 and %3 "
                        "order by %1.time asc, device.device_name asc, channel.channel_name asc")
      .arg(t, FormatTimeCondition(start, oracle), FormatTimeCondition(end, oracle));
}

DbStatement BuildHistorySelect(HistoryTable table, const QString& area, const QString& device, const QString& channel,
                               int64_t start, int64_t end, bool oracle) {
  return BuildSelect(HistorySelect::Readings, table, area, device, channel, start, end, oracle);
}

// The table has to be warn or warn_backup: the alarm columns are qualified with whichever table is
// passed.
DbStatement BuildWarnSelect(HistoryTable table, const QString& area, const QString& device, const QString& channel,
                            int64_t start, int64_t end, bool oracle) {
  return BuildSelect(HistorySelect::Alarms, table, area, device, channel, start, end, oracle);
}

// Has no settings columns: after the names, the values run from time at 3 to humi_downdown_limit
// at 13.
DbStatement BuildHistoryLimitSelect(HistoryTable table, const QString& area, const QString& device,
                                    const QString& channel, int64_t start, int64_t end, bool oracle) {
  return BuildSelect(HistorySelect::Limits, table, area, device, channel, start, end, oracle);
}
