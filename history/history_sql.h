#pragma once
// The SELECT statements of the history queries: readings or alarm records joined with the names of
// their area, device and channel, restricted to one area (and a device and a channel when chosen)
// and to a period, in time order. Names travel as bound parameters; the table is one of a fixed
// set and the time bounds are program-made literals.

#include "core/storage/basic_db.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// The data tables a history query may read.
enum class HistoryTable { History, HistoryBackup, Warn, WarnBackup };

// The combo entries that mean "no restriction".
inline constexpr const char* kAllDevices = "所有设备";
inline constexpr const char* kAllChannels = "所有通道";

const char* HistoryTableName(HistoryTable table);

// The literal of a local time: '%Y-%m-%d %H:%M:%S', or on Oracle (the engine that needs
// sequences) to_date('...', 'yyyy-MM-DD HH24:MI:SS').
QString FormatTimeCondition(int64_t time, bool oracle);

// " from ((reservoir_area inner join device ...) inner join channel ...) " with a parameter for the
// area name, then for the device name and the channel name when they restrict.
DbStatement BuildFromClause(const QString& area, const QString& device, const QString& channel);
// The join to the data table, the period (both ends included) and the order of the rows.
QString BuildJoinAndOrder(HistoryTable table, int64_t start, int64_t end, bool oracle);

// Readings for the history pane: 0 area name, 1 device name, 2 channel name, 3 time, 4 temperature,
// 5 humidity, 6 temperature colour, 7 humidity colour, 8 temperature unit, 9 humidity unit,
// 10 temperature shown, 11 humidity shown, 12 averaging shown, 13 averaging count.
DbStatement BuildHistorySelect(HistoryTable table, const QString& area, const QString& device, const QString& channel,
                               int64_t start, int64_t end, bool oracle);
// Alarm records: 0 area, 1 device, 2 channel, 3 time, 4 trigger temperature, 5 trigger humidity,
// 6 temperature upper limit, 7 temperature lower limit, 8 humidity upper limit, 9 humidity lower
// limit, 10 remark.
DbStatement BuildWarnSelect(HistoryTable table, const QString& area, const QString& device, const QString& channel,
                            int64_t start, int64_t end, bool oracle);
// Readings with their limits: 0 area, 1 device, 2 channel, 3 time, 4 temperature, 5 humidity, then
// the temperature limits up, up-up, down, down-down and the humidity limits in the same order.
DbStatement BuildHistoryLimitSelect(HistoryTable table, const QString& area, const QString& device,
                                    const QString& channel, int64_t start, int64_t end, bool oracle);

// The three selects above by kind, and their columns: `data` read from the data table (after the
// area, device and channel names), then `config` read from the channel table.
enum class HistorySelect { Readings, Alarms, Limits };
struct HistorySelectColumns {
  QStringList data, config;
};
HistorySelectColumns SelectColumns(HistorySelect select);
DbStatement BuildSelect(HistorySelect select, HistoryTable table, const QString& area, const QString& device,
                        const QString& channel, int64_t start, int64_t end, bool oracle);

// Whether the names restrict a query to one channel name of one device name of one area.
bool NamesOneChannel(const QString& area, const QString& device, const QString& channel);
// The keys of the channels the names match, with the names as stored and the select's channel
// columns: 0 area id, 1 device id, 2 channel id, 3 area name, 4 device name, 5 channel name, then
// the `config` columns of the select. The names match exactly as in the joined selects.
DbStatement BuildChannelKeyLookup(HistorySelect select, const QString& area, const QString& device,
                                  const QString& channel);
// The select's `data` columns of one channel's rows over the period (both ends included), in time
// order: a search of the data table's primary key alone. Every value is bound (the period too,
// except on Oracle), so the text is the same for every channel and period.
DbStatement BuildChannelRowsSelect(HistorySelect select, HistoryTable table, int areaId, const QString& deviceId,
                                   int channelId, int64_t start, int64_t end, bool oracle);
