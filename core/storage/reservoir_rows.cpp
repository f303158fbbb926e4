// The history and alarm row writes of CReservoirAreaMgr: the storage pass, the import and the
// record editing write their rows through these.
#include "core/storage/reservoir_area_mgr.h"

#include "core/storage/sqlite_db.h"
#include "platform/number_format.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

bool IsRecordTable(const QString& table) {
  return table == QLatin1String("history") || table == QLatin1String("history_backup") ||
         table == QLatin1String("warn") || table == QLatin1String("warn_backup");
}

std::optional<double> OneDecimal(double value) { return StoredOneDecimal(value); }

// The leading number of a text, 0 when it has none (as the platform's text-to-double conversion).
double TextToDouble(const QString& text) { return platform::LeadingDouble(text.toStdString()); }

}  // namespace

QString CReservoirAreaMgr::FormatTimeLiteral(CBasicDb* db) {
  return (db ? db : Db())->NeedsSequences() ? QStringLiteral("to_date(?, 'yyyy-MM-DD HH24:MI:SS')") : QStringLiteral("?");
}

namespace {

// Appends the values with one decimal; false (nothing to write) when one is not finite.
bool AppendOneDecimal(DbParams& params, std::initializer_list<double> values) {
  for (double v : values) {
    const auto rounded = OneDecimal(v);
    if (!rounded) return false;
    params.emplace_back(*rounded);
  }
  return true;
}

float TextToFloat(const QString& text) { return static_cast<float>(TextToDouble(text)); }

}  // namespace

void CReservoirAreaMgr::ResolveKeys(const QString& areaName, const QString& deviceName, const QString& channelName,
                                    int& areaId, QString& deviceId, int& channelNo) {
  areaId = GetAreaId(areaName);
  deviceId = GetDeviceId(areaId, deviceName);
  channelNo = GetChannelId(areaId, deviceId, channelName);
}

namespace {

constexpr size_t kHistoryColumns = 14;
constexpr size_t kRowsPerSlice = 500;

// The INSERT of `rows` history rows: one "(?, ...)" group a row, the time operand as given.
QString HistoryInsertSql(const QString& table, const QString& timeOperand, size_t rows) {
  QString sql = QStringLiteral("insert into %1(reservoir_id, device_id, channel_id, time, temp_value, humi_value, "
                               "temp_up_limit, temp_upup_limit, temp_down_limit, temp_downdown_limit, "
                               "humi_up_limit, humi_upup_limit, humi_down_limit, humi_downdown_limit) values")
                    .arg(table);
  const QString group = QStringLiteral("(?, ?, ?, %1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(timeOperand);
  sql.reserve(sql.size() + static_cast<qsizetype>(rows) * (group.size() + 2));
  for (size_t i = 0; i < rows; ++i) {
    if (i) sql += QLatin1String(", ");
    sql += group;
  }
  return sql;
}

// Appends the row's values in column order, the numbers bound as numbers; false, and `params` as it
// was, when a value is not finite (such a row is never written).
bool AppendHistoryParams(DbParams& params, const DHistoryRow& row) {
  // A row of an area, device or channel that was not found (id -1, no device key) would be stored
  // where no query finds it, and the next one of the same time would overwrite it.
  if (row.areaId < 0 || row.channelNo < 0 || row.deviceId.isEmpty() || row.deviceId == QLatin1String("-1")) return false;
  const size_t before = params.size();
  params.emplace_back(row.areaId);
  params.emplace_back(row.deviceId);
  params.emplace_back(row.channelNo);
  params.emplace_back(row.time);
  if (!AppendOneDecimal(params, {row.value1, row.value2, row.tempUpper, row.tempUpperUpper, row.tempLower,
                                 row.tempLowerLower, row.humiUpper, row.humiUpperUpper, row.humiLower,
                                 row.humiLowerLower})) {
    params.erase(params.begin() + static_cast<std::ptrdiff_t>(before), params.end());
    return false;
  }
  return true;
}

// Runs the statement for each group of `columns` values, a flag a group in `done` and in
// `duplicate` a flag a group the table's key refused as stored already: on SQLite bound and stepped
// again for each, elsewhere a statement each (with `stopOnFailure`, none after one refused for
// another reason: each is a round trip to a server that refuses).
void ExecuteEach(CBasicDb& db, const QString& sql, const DbParams& params, size_t columns, std::vector<char>& done,
                 std::vector<char>& duplicate, bool stopOnFailure) {
  if (auto* sqlite = dynamic_cast<CSqliteDb*>(&db)) {
    sqlite->ExecuteEach(sql, params, columns, done, &duplicate);
    return;
  }
  const size_t groups = params.size() / columns;
  done.assign(groups, 0);
  duplicate.assign(groups, 0);
  for (size_t g = 0; g < groups; ++g) {
    const auto first = params.begin() + static_cast<std::ptrdiff_t>(g * columns);
    done[g] = db.Execute(sql, DbParams(first, first + static_cast<std::ptrdiff_t>(columns))) ? 1 : 0;
    if (done[g]) continue;
    duplicate[g] = db.LastErrorIsDuplicateKey() ? 1 : 0;
    if (!duplicate[g] && stopOnFailure) break;
  }
}

// Takes the groups flagged in `done` out of `params` and `members`, calling `mark` with the row
// of each.
template <typename Mark>
void DropDone(DbParams& params, std::vector<size_t>& members, const std::vector<char>& done, size_t columns,
              Mark&& mark) {
  size_t kept = 0;
  for (size_t k = 0; k < members.size(); ++k) {
    if (done[k]) {
      mark(members[k]);
      continue;
    }
    if (kept != k) {
      members[kept] = members[k];
      std::move(params.begin() + static_cast<std::ptrdiff_t>(k * columns),
                params.begin() + static_cast<std::ptrdiff_t>((k + 1) * columns),
                params.begin() + static_cast<std::ptrdiff_t>(kept * columns));
    }
    ++kept;
  }
  members.resize(kept);
  params.erase(params.begin() + static_cast<std::ptrdiff_t>(kept * columns), params.end());
}

}  // namespace

bool CReservoirAreaMgr::InsertHistoryRow(const DHistoryRow& row, const QString& table, CBasicDb* db) {
  return InsertHistoryRows({&row}, table, db) == 1;
}

int CReservoirAreaMgr::InsertHistoryRows(const std::vector<const DHistoryRow*>& rows, const QString& table,
                                         CBasicDb* db, std::vector<char>* stored, bool* failed) {
  if (!db) db = Db();
  if (stored) stored->assign(rows.size(), 0);
  if (rows.empty() || !IsRecordTable(table) || table.startsWith(QLatin1String("warn"))) return 0;
  const QString timeOperand = FormatTimeLiteral(db);
  const size_t perStatement = static_cast<size_t>(std::max(1, db->RowsPerInsert()));
  // Engines that take a statement's values as arrays get the one-row statement with many rows.
  const size_t perArray = db->RowsPerArray();
  const QString singleSql = HistoryInsertSql(table, timeOperand, 1);
  // Engines of a row a statement take the rows a slice at a time, the statement bound and stepped
  // for each row.
  const size_t perCall = perArray > 1 ? perArray : perStatement == 1 ? kRowsPerSlice : perStatement;
  QString fullSql;  // of perStatement rows, made when the first full statement is
  DbParams params;
  params.reserve(std::min(rows.size(), perCall) * kHistoryColumns);
  std::vector<size_t> members;  // the rows of `params`, by index
  members.reserve(std::min(rows.size(), perCall));
  std::vector<char> done;
  std::vector<char> duplicate;
  int count = 0;
  if (failed) *failed = false;
  const auto mark = [&](size_t index) {
    ++count;
    if (stored) (*stored)[index] = 1;
  };
  // The rows of one statement written singly: true when each was stored or refused by its key.
  const auto markEach = [&] {
    bool whole = true;
    for (size_t k = 0; k < members.size(); ++k) {
      if (done[k]) {
        mark(members[k]);
      } else if (!duplicate[k]) {
        whole = false;
      }
    }
    return whole;
  };
  size_t next = 0;
  while (next < rows.size()) {
    params.clear();
    members.clear();
    for (; next < rows.size() && members.size() < perCall; ++next) {
      if (AppendHistoryParams(params, *rows[next])) members.push_back(next);
    }
    if (members.empty()) continue;
    if (perArray > 1 && members.size() > 1) {
      if (db->ExecuteRows(singleSql, params, kHistoryColumns, done)) {
        for (size_t index : members) mark(index);
        continue;
      }
      // The rows the engine stored stay (in the caller's transaction); refused other than by the
      // key, the caller that asks is told at once; the others are written singly, which tells
      // each one's fate.
      if (failed && !db->LastErrorIsDuplicateKey()) {
        for (size_t k = 0; k < members.size(); ++k) {
          if (done[k]) mark(members[k]);
        }
        *failed = true;
        return count;
      }
      DropDone(params, members, done, kHistoryColumns, mark);
      if (members.empty()) continue;
      ExecuteEach(*db, singleSql, params, kHistoryColumns, done, duplicate, failed != nullptr);
      if (!markEach() && failed) {
        *failed = true;
        return count;
      }
      continue;
    }
    if (perStatement == 1 || members.size() == 1) {
      ExecuteEach(*db, singleSql, params, kHistoryColumns, done, duplicate, failed != nullptr);
      if (!markEach() && failed) {
        *failed = true;
        return count;
      }
      continue;
    }
    if (members.size() == perStatement && fullSql.isEmpty()) fullSql = HistoryInsertSql(table, timeOperand, perStatement);
    const QString sql = members.size() == perStatement ? fullSql : HistoryInsertSql(table, timeOperand, members.size());
    if (db->Execute(sql, params)) {
      for (size_t index : members) mark(index);
      continue;
    }
    // The statement is refused as a whole (and stores nothing) when one of its rows is: written
    // again row by row, the key refuses only the rows that are already in the table. Refused for
    // another reason, the rows are not stored, and the caller that asks is told so at once.
    if (failed && !db->LastErrorIsDuplicateKey()) {
      *failed = true;
      return count;
    }
    ExecuteEach(*db, singleSql, params, kHistoryColumns, done, duplicate, failed != nullptr);
    if (!markEach() && failed) {
      *failed = true;
      return count;
    }
  }
  return count;
}

bool CReservoirAreaMgr::InsertWarnRow(const DWarnRow& row, const QString& table, CBasicDb* db) {
  if (!db) db = Db();
  if (!IsRecordTable(table) || table.startsWith(QLatin1String("history"))) return false;
  DbParams params{row.areaId, row.deviceId, row.channelNo, row.time};
  if (!AppendOneDecimal(params, {row.triggerValue1, row.triggerValue2, row.tempUpper, row.tempLower, row.humiUpper,
                                 row.humiLower})) {
    return false;
  }
  params.emplace_back(row.remark);
  return db->Execute(QStringLiteral("insert into %1(reservoir_id, device_id, channel_id, time, trigger_temp_value, "
                                    "trigger_humi_value, temp_up_limit, temp_down_limit, humi_up_limit, "
                                    "humi_down_limit, remark) values(?, ?, ?, %2, ?, ?, ?, ?, ?, ?, ?)")
                         .arg(table, FormatTimeLiteral(db)),
                     params);
}

DHistoryRow CReservoirAreaMgr::HistoryRowFromText(const DHistoryText& r) {
  DHistoryRow row;
  ResolveKeys(r.area, r.device, r.channel, row.areaId, row.deviceId, row.channelNo);
  row.time = r.time;
  row.value1 = TextToFloat(r.value1);
  row.value2 = TextToFloat(r.value2);
  row.tempUpper = TextToFloat(r.tempUpper);
  row.tempUpperUpper = TextToFloat(r.tempUpperUpper);
  row.tempLower = TextToFloat(r.tempLower);
  row.tempLowerLower = TextToFloat(r.tempLowerLower);
  row.humiUpper = TextToFloat(r.humiUpper);
  row.humiUpperUpper = TextToFloat(r.humiUpperUpper);
  row.humiLower = TextToFloat(r.humiLower);
  row.humiLowerLower = TextToFloat(r.humiLowerLower);
  return row;
}

DWarnRow CReservoirAreaMgr::WarnRowFromText(const DWarnText& r) {
  DWarnRow row;
  ResolveKeys(r.area, r.device, r.channel, row.areaId, row.deviceId, row.channelNo);
  row.time = r.time;
  row.triggerValue1 = TextToFloat(r.triggerValue1);
  row.triggerValue2 = TextToFloat(r.triggerValue2);
  row.tempUpper = TextToFloat(r.tempUpper);
  row.tempLower = TextToFloat(r.tempLower);
  row.humiUpper = TextToFloat(r.humiUpper);
  row.humiLower = TextToFloat(r.humiLower);
  row.remark = r.remark;
  return row;
}

bool CReservoirAreaMgr::UpdateHistoryRow(const DHistoryRow& row, CBasicDb* db) {
  if (!db) db = Db();
  DbParams params;
  if (!AppendOneDecimal(params, {row.value1, row.value2, row.tempUpper, row.tempUpperUpper, row.tempLower,
                                 row.tempLowerLower, row.humiUpper, row.humiUpperUpper, row.humiLower,
                                 row.humiLowerLower})) {
    return false;
  }
  params.insert(params.end(), {row.areaId, row.deviceId, row.channelNo, row.time});
  return db->Execute(QStringLiteral("update history set temp_value = ?, humi_value = ?, temp_up_limit = ?, "
                                    "temp_upup_limit = ?, temp_down_limit = ?, temp_downdown_limit = ?, "
                                    "humi_up_limit = ?, humi_upup_limit = ?, humi_down_limit = ?, "
                                    "humi_downdown_limit = ? where reservoir_id = ? and device_id = ? and "
                                    "channel_id = ? and time = %1")
                         .arg(FormatTimeLiteral(db)),
                     params);
}

bool CReservoirAreaMgr::UpdateWarnRow(const DWarnRow& row, CBasicDb* db) {
  if (!db) db = Db();
  DbParams params;
  if (!AppendOneDecimal(params, {row.triggerValue1, row.triggerValue2, row.tempUpper, row.tempLower, row.humiUpper,
                                 row.humiLower})) {
    return false;
  }
  params.insert(params.end(), {row.remark, row.areaId, row.deviceId, row.channelNo, row.time});
  return db->Execute(QStringLiteral("update warn set trigger_temp_value = ?, trigger_humi_value = ?, "
                                    "temp_up_limit = ?, temp_down_limit = ?, humi_up_limit = ?, humi_down_limit = ?, "
                                    "remark = ? where reservoir_id = ? and device_id = ? and channel_id = ? and "
                                    "time = %1")
                         .arg(FormatTimeLiteral(db)),
                     params);
}

bool CReservoirAreaMgr::ImportHistoryRecord(const DHistoryText& record) {
  return InsertHistoryRow(HistoryRowFromText(record), QStringLiteral("history"));
}

bool CReservoirAreaMgr::UpdateHistoryRecord(const DHistoryText& r) {
  int areaId, channelNo;
  QString deviceId;
  ResolveKeys(r.area, r.device, r.channel, areaId, deviceId, channelNo);
  DbParams params;
  if (!AppendOneDecimal(params, {TextToDouble(r.value1), TextToDouble(r.value2), TextToDouble(r.tempUpper),
                                 TextToDouble(r.tempUpperUpper), TextToDouble(r.tempLower),
                                 TextToDouble(r.tempLowerLower), TextToDouble(r.humiUpper),
                                 TextToDouble(r.humiUpperUpper), TextToDouble(r.humiLower),
                                 TextToDouble(r.humiLowerLower)})) {
    return false;
  }
  params.insert(params.end(), {areaId, deviceId, channelNo, r.time});
  return Db()->Execute(QStringLiteral("update history set temp_value = ?, humi_value = ?, temp_up_limit = ?, "
                                      "temp_upup_limit = ?, temp_down_limit = ?, temp_downdown_limit = ?, "
                                      "humi_up_limit = ?, humi_upup_limit = ?, humi_down_limit = ?, "
                                      "humi_downdown_limit = ? where reservoir_id = ? and device_id = ? and "
                                      "channel_id = ? and time = %1")
                           .arg(FormatTimeLiteral()),
                       params);
}

bool CReservoirAreaMgr::ImportWarnRecord(const DWarnText& record) {
  return InsertWarnRow(WarnRowFromText(record), QStringLiteral("warn"));
}

bool CReservoirAreaMgr::UpdateWarnRecord(const DWarnText& r) {
  int areaId, channelNo;
  QString deviceId;
  ResolveKeys(r.area, r.device, r.channel, areaId, deviceId, channelNo);
  DbParams params;
  if (!AppendOneDecimal(params, {TextToDouble(r.triggerValue1), TextToDouble(r.triggerValue2),
                                 TextToDouble(r.tempUpper), TextToDouble(r.tempLower), TextToDouble(r.humiUpper),
                                 TextToDouble(r.humiLower)})) {
    return false;
  }
  params.insert(params.end(), {r.remark, areaId, deviceId, channelNo, r.time});
  return Db()->Execute(QStringLiteral("update warn set trigger_temp_value = ?, trigger_humi_value = ?, "
                                      "temp_up_limit = ?, temp_down_limit = ?, humi_up_limit = ?, humi_down_limit = ?, "
                                      "remark = ? where reservoir_id = ? and device_id = ? and channel_id = ? and "
                                      "time = %1")
                           .arg(FormatTimeLiteral()),
                       params);
}

bool CReservoirAreaMgr::DeleteRecord(const QString& table, const QString& areaName, const QString& deviceName,
                                     const QString& channelName, const QString& time) {
  if (!IsRecordTable(table)) return false;
  int areaId, channelNo;
  QString deviceId;
  ResolveKeys(areaName, deviceName, channelName, areaId, deviceId, channelNo);
  return Db()->Execute(
      QStringLiteral("delete from %1 where reservoir_id = ? and device_id = ? and channel_id = ? and time = %2")
          .arg(table, FormatTimeLiteral()),
      {areaId, deviceId, channelNo, time});
}
