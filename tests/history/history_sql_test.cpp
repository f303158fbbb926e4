// The history statements: select lists, conditions, bound names and time literals.

#include "history/history_sql.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

namespace {

// Wall-clock time in the machine's zone. The literals are expected to show the same digits again,
// so the zone itself does not matter.
int64_t Local(int y, int mo, int d, int h, int mi, int s) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toSecsSinceEpoch();
}

// Runs of blanks and tabs are free in the statements: compare with single blanks.
QString Squeeze(QString sql) { return sql.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed(); }

// Gives the bound values in binding order and marks the test as failed if one is not text. The
// check is not fatal, so the remaining parameters are still listed.
QStringList Texts(const DbParams& params) {
  QStringList texts;
  for (const DbParam& p : params) {
    EXPECT_EQ(p.kind(), DbParam::Kind::Text);
    texts << p.text();
  }
  return texts;
}

const int64_t kStart = Local(2024, 5, 1, 8, 0, 0);
// Seconds other than zero show that the end of the period is not cut to the minute.
const int64_t kEnd = Local(2024, 5, 1, 20, 30, 59);

// Pins the whole statement, so any change to columns, joins or order has to be repeated here. The
// workers read columns by position, which makes the select list part of the contract.
TEST(HistorySql, ReadingsOfOneChannel) {
  const DbStatement s = BuildHistorySelect(HistoryTable::History, QStringLiteral("一号库"), QStringLiteral("冷柜"),
                                           QStringLiteral("通道1"), kStart, kEnd, false);
  // The three names appear as question marks in the join conditions, while the two times stand in
  // the text as literals.
  EXPECT_EQ(Squeeze(s.sql),
            "select reservoir_area.reservoir_name, device.device_name, channel.channel_name, history.time, "
            "history.temp_value, history.humi_value, channel.temp_color, channel.humi_color, channel.temp_unit, "
            "channel.humi_unit, channel.temp_show, channel.humi_show, channel.show_avg, channel.avg_count "
            "from ((reservoir_area inner join device on device.reservoir_id = reservoir_area.reservoir_id and "
            "reservoir_area.reservoir_name = ? and device.device_name = ?) inner join channel on "
            "channel.reservoir_id = device.reservoir_id and channel.device_id = device.device_id and "
            "channel.channel_name = ?) inner join history on history.reservoir_id = channel.reservoir_id and "
            "history.device_id = channel.device_id and history.channel_id = channel.channel_id and history.time "
            "between '2024-05-01 08:00:00' and '2024-05-01 20:30:59' order by history.time asc, device.device_name "
            "asc, channel.channel_name asc");
  // The marks have no names, so the values must come in the order the marks appear: area, device,
  // channel.
  EXPECT_EQ(Texts(s.params), (QStringList{QStringLiteral("一号库"), QStringLiteral("冷柜"), QStringLiteral("通道1")}));
}

// The area is a condition in each case; device and channel are conditions only when a real name is
// given. A null name counts as "all", as the last case shows.
TEST(HistorySql, AllDevicesAndAllChannelsDropTheirConditions) {
  struct Case {
    QString device;
    QString channel;
    // Values expected to be bound, in order.
    QStringList params;
    bool deviceCondition;
    bool channelCondition;
  };
  const QString all = QStringLiteral("所有设备");
  const QString allChannels = QStringLiteral("所有通道");
  const Case cases[] = {
      {all, allChannels, {QStringLiteral("库")}, false, false},
      {QStringLiteral("冷柜"), allChannels, {QStringLiteral("库"), QStringLiteral("冷柜")}, true, false},
      {all, QStringLiteral("通道2"), {QStringLiteral("库"), QStringLiteral("通道2")}, false, true},
      {QString(), QString(), {QStringLiteral("库")}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.device + QLatin1Char('/') + c.channel).toStdString());
    const DbStatement s = BuildWarnSelect(HistoryTable::Warn, QStringLiteral("库"), c.device, c.channel, kStart,
                                          kEnd, false);
    EXPECT_EQ(Texts(s.params), c.params);
    // Searched in the statement as built, not squeezed, so the blanks inside a condition matter
    // here.
    EXPECT_EQ(s.sql.contains(QStringLiteral("device.device_name = ?")), c.deviceCondition);
    EXPECT_EQ(s.sql.contains(QStringLiteral("channel.channel_name = ?")), c.channelCondition);
    // A dropped condition must drop its value too. For all devices and "通道2" there are two marks
    // and two values; a device value left in would be bound to the channel's mark.
    EXPECT_EQ(s.sql.count(QLatin1Char('?')), c.params.size());
  }
}

TEST(HistorySql, SelectListsOfAlarmsAndLimits) {
  const DbStatement warn = BuildWarnSelect(HistoryTable::WarnBackup, QStringLiteral("库"), QStringLiteral("所有设备"),
                                           QStringLiteral("所有通道"), kStart, kEnd, false);
  // The text compared ends with "from", so an extra column after the remark would fail as well.
  EXPECT_TRUE(Squeeze(warn.sql).startsWith(
      "select reservoir_area.reservoir_name, device.device_name, channel.channel_name, warn_backup.time, "
      "warn_backup.trigger_temp_value, warn_backup.trigger_humi_value, warn_backup.temp_up_limit, "
      "warn_backup.temp_down_limit, warn_backup.humi_up_limit, warn_backup.humi_down_limit, warn_backup.remark from "))
      << warn.sql.toStdString();
  // The table chosen has to show in the join too, not only in the select list.
  EXPECT_TRUE(warn.sql.contains(QStringLiteral("inner join warn_backup on warn_backup.reservoir_id")));

  const DbStatement limits = BuildHistoryLimitSelect(HistoryTable::HistoryBackup, QStringLiteral("库"),
                                                     QStringLiteral("所有设备"), QStringLiteral("所有通道"), kStart,
                                                     kEnd, false);
  // Each temperature limit is followed by its outer one, up before down, and then humidity in the
  // same way. Readers that take the limits by index rely on this order.
  EXPECT_TRUE(Squeeze(limits.sql).startsWith(
      "select reservoir_area.reservoir_name, device.device_name, channel.channel_name, history_backup.time, "
      "history_backup.temp_value, history_backup.humi_value, history_backup.temp_up_limit, "
      "history_backup.temp_upup_limit, history_backup.temp_down_limit, history_backup.temp_downdown_limit, "
      "history_backup.humi_up_limit, history_backup.humi_upup_limit, history_backup.humi_down_limit, "
      "history_backup.humi_downdown_limit from "))
      << limits.sql.toStdString();
  // The sort uses the time of the table queried, and nothing follows it.
  EXPECT_TRUE(Squeeze(limits.sql).endsWith(
      "order by history_backup.time asc, device.device_name asc, channel.channel_name asc"));
}

TEST(HistorySql, TimeLiterals) {
  // The quotes are part of the returned text, so callers put it into the statement as it is.
  EXPECT_EQ(FormatTimeCondition(Local(2024, 12, 31, 23, 59, 58), false), QStringLiteral("'2024-12-31 23:59:58'"));
  // Single digits are padded with zeros. In Oracle's format minutes are MI, because MM means the
  // month.
  EXPECT_EQ(FormatTimeCondition(Local(2024, 1, 2, 3, 4, 5), true),
            QStringLiteral("to_date('2024-01-02 03:04:05', 'yyyy-MM-DD HH24:MI:SS')"));
  // Start and end are equal, yet both bounds must still be written out, each with its own
  // to_date().
  const DbStatement oracle = BuildHistorySelect(HistoryTable::History, QStringLiteral("库"), QStringLiteral("d"),
                                                QStringLiteral("c"), kStart, kStart, true);
  EXPECT_TRUE(Squeeze(oracle.sql).contains(
      "history.time between to_date('2024-05-01 08:00:00', 'yyyy-MM-DD HH24:MI:SS') and to_date('2024-05-01 "
      "08:00:00', 'yyyy-MM-DD HH24:MI:SS') order by"));
}

TEST(HistorySql, NamesNeverEnterTheText) {
  // Pasted between quotes, this would end the literal and add a condition that is true for every
  // row: name = 'x' or '1'='1'.
  const QString evil = QStringLiteral("x' or '1'='1");
  const DbStatement s = BuildHistorySelect(HistoryTable::History, evil, evil, evil, kStart, kEnd, false);
  EXPECT_FALSE(s.sql.contains(QStringLiteral("or '1'")));
  // The values come back unchanged, with no escaping or doubling of quotes, because the binding
  // carries them apart from the text.
  EXPECT_EQ(Texts(s.params), (QStringList{evil, evil, evil}));
  // Table names cannot be bound and do enter the text; they come from the enum and not from a
  // caller's string. EXPECT_STREQ compares the characters, not the pointers.
  EXPECT_STREQ(HistoryTableName(HistoryTable::History), "history");
  EXPECT_STREQ(HistoryTableName(HistoryTable::WarnBackup), "warn_backup");
}

}  // namespace
