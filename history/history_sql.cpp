#include "history/history_sql.h"

#include "core/korb/helpers.h"

#include <QStringList>

namespace {

DbStatement Build(const QStringList& dataColumns, const char* const* configColumns, int configCount,
                  HistoryTable table, const QString& area, const QString& device, const QString& channel,
                  int64_t start, int64_t end, bool oracle) {
  const QString t = QString::fromLatin1(HistoryTableName(table));
  QStringList columns = {QStringLiteral("reservoir_area.reservoir_name"), QStringLiteral("device.device_name"),
                         QStringLiteral("channel.channel_name")};
  for (const QString& column : dataColumns) columns.append(t + QLatin1Char('.') + column);
  for (int i = 0; i < configCount; ++i) columns.append(QString::fromLatin1(configColumns[i]));

  DbStatement from = BuildFromClause(area, device, channel);
  DbStatement statement;
  statement.sql = QStringLiteral("select ") + columns.join(QStringLiteral(", ")) + from.sql +
                  BuildJoinAndOrder(table, start, end, oracle);
  statement.params = std::move(from.params);
  return statement;
}

}  // namespace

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

QString BuildJoinAndOrder(HistoryTable table, int64_t start, int64_t end, bool oracle) {
  const QString t = QString::fromLatin1(HistoryTableName(table));
  return QStringLiteral("inner join %1 on %1.reservoir_id = channel.reservoir_id and %1.device_id = "
                        "channel.device_id and %1.channel_id = channel.channel_id and %1.time between %2 and %3 "
                        "order by %1.time asc, device.device_name asc, channel.channel_name asc")
      .arg(t, FormatTimeCondition(start, oracle), FormatTimeCondition(end, oracle));
}

DbStatement BuildHistorySelect(HistoryTable table, const QString& area, const QString& device, const QString& channel,
                               int64_t start, int64_t end, bool oracle) {
  static const char* const config[] = {"channel.temp_color", "channel.humi_color", "channel.temp_unit",
                                       "channel.humi_unit",  "channel.temp_show",  "channel.humi_show",
                                       "channel.show_avg",   "channel.avg_count"};
  return Build({QStringLiteral("time"), QStringLiteral("temp_value"), QStringLiteral("humi_value")}, config, 8, table,
               area, device, channel, start, end, oracle);
}

DbStatement BuildWarnSelect(HistoryTable table, const QString& area, const QString& device, const QString& channel,
                            int64_t start, int64_t end, bool oracle) {
  return Build({QStringLiteral("time"), QStringLiteral("trigger_temp_value"), QStringLiteral("trigger_humi_value"),
                QStringLiteral("temp_up_limit"), QStringLiteral("temp_down_limit"), QStringLiteral("humi_up_limit"),
                QStringLiteral("humi_down_limit"), QStringLiteral("remark")},
               nullptr, 0, table, area, device, channel, start, end, oracle);
}

DbStatement BuildHistoryLimitSelect(HistoryTable table, const QString& area, const QString& device,
                                    const QString& channel, int64_t start, int64_t end, bool oracle) {
  return Build({QStringLiteral("time"), QStringLiteral("temp_value"), QStringLiteral("humi_value"),
                QStringLiteral("temp_up_limit"), QStringLiteral("temp_upup_limit"), QStringLiteral("temp_down_limit"),
                QStringLiteral("temp_downdown_limit"), QStringLiteral("humi_up_limit"),
                QStringLiteral("humi_upup_limit"), QStringLiteral("humi_down_limit"),
                QStringLiteral("humi_downdown_limit")},
               nullptr, 0, table, area, device, channel, start, end, oracle);
}
