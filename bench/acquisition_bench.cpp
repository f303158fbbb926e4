// One pass of the storage thread: N due channels (100, 1,280 and 10,000) stored as history rows in
// one transaction, on SQLite and, when ORVALIS_TEST_MYSQL names a server, on MariaDB; against the
// same rows written through the database library directly (SQLite: a prepared single-row insert;
// MariaDB: multi-row INSERTs), interleaved with the program's pass on the same table. Each pass
// writes a new time, so every row is a new row.
//
// Also the pass after a refusal (BM_PassAfterRefusalVersusRaw): the readings written again one by
// one after the database refused one of them, against the same rows written singly.

#include "core/storage/ado_db.h"
#include "core/storage/mysql_db.h"
#include "acquisition/drivers/drive.h"
#include "acquisition/manager/drive_manager.h"
#include "acquisition/manager/storage_monitor.h"
#include "acquisition/manager/storage_queue.h"
#include "acquisition/manager/storage_writer.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel_models.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "history/back_history.h"
#include "platform/codepage.h"
#include "platform/profile.h"

#include "bench/recorder_site.h"
#include "bench/storage_pass_site.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include "bench/raw_mysql.h"

#include <mysql.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {
using namespace benchsite;

// The baseline on SQLite: one prepared single-row insert, stepped for every row in one transaction,
// on its own connection to the program's database file.
class RawSqlite {
 public:
  explicit RawSqlite(const QString& file) {
    sqlite3_open(file.toUtf8().constData(), &db_);
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_prepare_v2(db_, "insert into history values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert_,
                       nullptr);
    sqlite3_prepare_v2(db_, "select count(*) from history", -1, &count_, nullptr);
  }
  ~RawSqlite() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(count_);
    sqlite3_close(db_);
  }
  RawSqlite(const RawSqlite&) = delete;
  RawSqlite& operator=(const RawSqlite&) = delete;

  bool Pass(const std::vector<RawRow>& rows, int64_t time) {
    const std::string text = FormatTime(time).toStdString();
    bool ok = sqlite3_exec(db_, "begin immediate", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const RawRow& r : rows) {
      sqlite3_bind_int(insert_, 1, r.area);
      sqlite3_bind_text(insert_, 2, r.device.c_str(), static_cast<int>(r.device.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert_, 3, r.channel);
      sqlite3_bind_text(insert_, 4, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
      for (int c = 0; c < 10; ++c) sqlite3_bind_double(insert_, 5 + c, r.values[c]);
      ok = sqlite3_step(insert_) == SQLITE_DONE && ok;
      sqlite3_reset(insert_);
    }
    return sqlite3_exec(db_, "commit", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  }
  int64_t Count() {
    int64_t n = -1;
    if (sqlite3_step(count_) == SQLITE_ROW) n = sqlite3_column_int64(count_, 0);
    sqlite3_reset(count_);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
};

// The baseline on MariaDB: the rows as multi-row INSERT texts of the same size as the program's
// statements, numbers printed with one decimal, the device key escaped by the library, one
// transaction, through the client library on its own connection.
class RawMySql {
 public:
  explicit RawMySql(const std::string& connection) : mysql_(benchraw::Connect(connection)) {}
  ~RawMySql() {
    if (mysql_) mysql_close(mysql_);
  }
  RawMySql(const RawMySql&) = delete;
  RawMySql& operator=(const RawMySql&) = delete;

  bool ok() const { return mysql_ != nullptr; }
  bool Pass(const std::vector<RawRow>& rows, int64_t time) {
    const std::string text = FormatTime(time).toStdString();
    bool ok = mysql_query(mysql_, "start transaction") == 0;
    std::string sql;
    char number[64];
    char device[128];
    for (size_t first = 0; ok && first < rows.size(); first += kMySqlRowsPerInsert) {
      sql = "insert into history values";
      const size_t end = std::min(rows.size(), first + kMySqlRowsPerInsert);
      for (size_t i = first; i < end; ++i) {
        const RawRow& r = rows[i];
        mysql_real_escape_string(mysql_, device, r.device.c_str(), static_cast<unsigned long>(r.device.size()));
        std::snprintf(number, sizeof number, "%s(%d, '", i == first ? "" : ", ", r.area);
        sql += number;
        sql += device;
        std::snprintf(number, sizeof number, "', %d, '", r.channel);
        sql += number;
        sql += text;
        sql += '\'';
        for (double v : r.values) {
          std::snprintf(number, sizeof number, ", %.1f", v);
          sql += number;
        }
        sql += ')';
      }
      ok = mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) == 0;
    }
    return mysql_query(mysql_, ok ? "commit" : "rollback") == 0 && ok;
  }
  int64_t Count() {
    int64_t n = -1;
    if (mysql_query(mysql_, "select count(*) from history") != 0) return n;
    if (MYSQL_RES* result = mysql_store_result(mysql_)) {
      if (MYSQL_ROW row = mysql_fetch_row(result)) n = row[0] ? std::atoll(row[0]) : -1;
      mysql_free_result(result);
    }
    return n;
  }

 private:
  MYSQL* mysql_;
};

void BM_StoragePassVersusRawSqlite(benchmark::State& state) {
  Site site(static_cast<int>(state.range(0)), false);
  if (!site.ok()) return state.SkipWithError("database did not open");
  RawSqlite raw(site.DataFile());
  StoragePassVersusRaw(state, site, raw);
}
BENCHMARK(BM_StoragePassVersusRawSqlite)
    ->Arg(100)
    ->Arg(1280)
    ->Arg(10000)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

void BM_StoragePassVersusRawMySql(benchmark::State& state) {
  if (MySqlConnection().empty()) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  Site site(static_cast<int>(state.range(0)), true);
  if (!site.ok()) return state.SkipWithError("database did not open");
  RawMySql raw(MySqlConnection());
  if (!raw.ok()) return state.SkipWithError("no raw connection");
  StoragePassVersusRaw(state, site, raw);
}
BENCHMARK(BM_StoragePassVersusRawMySql)
    ->Arg(100)
    ->Arg(1280)
    ->Arg(10000)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// One storage pass on SQLite with the daily backup file on against the same pass with it off: the
// two sides take turns within each iteration on the same database, their order alternating; the
// table's row count is checked after each side and, at the end, the backup's day file is read back
// (its header row and one row for every row the "on" passes stored). Wall time; the reported time is
// the pass with the backup. `ratio` is on over off (1 when the backup costs nothing).
void BM_StoragePassBackupOnVersusOff(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Site site(n, false);
  if (!site.ok()) return state.SkipWithError("database did not open");
  RawSqlite count(site.DataFile());
  const QString folder = site.Folder() + QStringLiteral("/Backup");
  platform::Profile profile(site.Folder() + QStringLiteral("/backup.ini"));
  profile.WriteString(QStringLiteral("ConnectSet"), QStringLiteral("BackupPath"), folder);
  profile.WriteInt(QStringLiteral("ConnectSet"), QStringLiteral("IsEnableBackup"), 1);
  double on = 0, off = 0;
  int64_t backedUp = 0;
  {
    CBackHistory backup(profile, folder);
    int64_t now = 2'000'000'000;
    if (site.Tick(now, nullptr) != n || site.Tick(now + 300, &backup) != n)
      return state.SkipWithError("the first passes failed");
    backedUp += n;
    int64_t expected = count.Count();
    bool backupFirst = true;
    for (auto _ : state) {
      now += 600;  // each side's pass at its own time, every channel due again
      double onSeconds = 0;
      for (int side = 0; side < 2; ++side) {
        const bool withBackup = (side == 0) == backupFirst;
        const auto start = std::chrono::steady_clock::now();
        const int stored = site.Tick(side == 0 ? now : now + 300, withBackup ? &backup : nullptr);
        const double seconds = Seconds(start);
        if (stored != n) return state.SkipWithError("the pass did not store every row");
        if (withBackup) {
          onSeconds = seconds;
          backedUp += n;
        } else {
          off += seconds;
        }
        expected += n;
        if (count.Count() != expected) return state.SkipWithError("rows missing from the table");
      }
      backupFirst = !backupFirst;
      on += onSeconds;
      state.SetIterationTime(onSeconds);
    }
  }
  // Every row of the "on" passes is in the day file, which reads back whole.
  int64_t rows = 0;
  QDirIterator files(folder, {QStringLiteral("*.qvd")}, QDir::Files);
  while (files.hasNext()) {
    CKelQvdFile file(HistoryFileKey());
    if (!file.OpenRead(files.next())) return state.SkipWithError("the day file does not open");
    QStringList cells;
    while (file.ReadRowBlock(cells)) ++rows;
    if (file.Position() != file.Length()) return state.SkipWithError("the day file does not read back whole");
    --rows;  // its header row
  }
  if (rows != backedUp) return state.SkipWithError("rows missing from the backup file");
  const double passes = static_cast<double>(state.iterations());
  state.counters["on_ms_per_pass"] = on * 1000 / passes;
  state.counters["off_ms_per_pass"] = off * 1000 / passes;
  state.counters["on_us_per_row"] = on * 1e6 / passes / n;
  state.counters["off_us_per_row"] = off * 1e6 / passes / n;
  state.counters["ratio"] = on / off;
}
BENCHMARK(BM_StoragePassBackupOnVersusOff)
    ->Arg(100)
    ->Arg(1280)
    ->Arg(10000)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// One storage pass through the ODBC engine (the SQL Server and Oracle engines' code) on the same
// server: compare with BM_StoragePassVersusRawMySql/1280 of the same run.
void BM_StorageTickOdbc(benchmark::State& state) {
  if (MySqlConnection().empty()) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  Site site(static_cast<int>(state.range(0)), Engine::kOdbc);
  if (!site.ok()) return state.SkipWithError("database did not open");
  int64_t now = 2'000'000'000;
  for (auto _ : state) {
    now += 300;
    if (site.Tick(now) != static_cast<int>(site.Channels())) return state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StorageTickOdbc)->Arg(1280)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pass after a refusal: a chunk of N readings (one a channel) whose first the database refuses
// on its own (a trigger) is written again reading by reading in one transaction, on SQLite with an
// alarm row to every reading and on MariaDB with history rows alone. The baseline, in the same
// process and interleaved with it, writes the same rows singly through the database library (a
// prepared insert stepped for each row on SQLite, a single-row INSERT text each on MariaDB) in one
// transaction, the refused row included: the least a pass of single readings does. Wall time; the
// reported time is the program's (its drain: the chunk's refused first statement and the pass).
// `ratio` is the baseline's time over the program's.
class RawSingly {
 public:
  RawSingly(const Site& site, bool mysql, bool alarms) : mysql_(mysql), alarms_(alarms) {
    if (mysql) {
      my_ = benchraw::Connect(MySqlConnection());
      return;
    }
    sqlite3_open(site.DataFile().toUtf8().constData(), &db_);
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_prepare_v2(db_, "insert into history values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &history_,
                       nullptr);
    sqlite3_prepare_v2(db_,
                       "insert into warn(reservoir_id, device_id, channel_id, time, trigger_temp_value, "
                       "trigger_humi_value, temp_up_limit, temp_down_limit, humi_up_limit, humi_down_limit, remark) "
                       "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &warn_, nullptr);
  }
  ~RawSingly() {
    sqlite3_finalize(history_);
    sqlite3_finalize(warn_);
    if (db_) sqlite3_close(db_);
    if (my_) mysql_close(my_);
  }
  RawSingly(const RawSingly&) = delete;
  RawSingly& operator=(const RawSingly&) = delete;
  bool ok() const { return mysql_ ? my_ != nullptr : history_ && warn_; }

  // The rows at `time`; the rows the trigger refuses fail and are passed over.
  bool Pass(const std::vector<RawRow>& rows, int64_t time) {
    const std::string text = FormatTime(time).toStdString();
    if (mysql_) {
      bool ok = mysql_query(my_, "start transaction") == 0;
      std::string sql;
      char buffer[512];
      char device[128];
      for (const RawRow& r : rows) {
        mysql_real_escape_string(my_, device, r.device.c_str(), static_cast<unsigned long>(r.device.size()));
        std::snprintf(buffer, sizeof buffer, "insert into history values(%d, '%s', %d, '%s'", r.area, device, r.channel,
                      text.c_str());
        sql = buffer;
        for (double v : r.values) {
          std::snprintf(buffer, sizeof buffer, ", %.1f", v);
          sql += buffer;
        }
        sql += ')';
        mysql_real_query(my_, sql.data(), static_cast<unsigned long>(sql.size()));
        if (alarms_) {
          std::snprintf(buffer, sizeof buffer,
                        "insert into warn(reservoir_id, device_id, channel_id, time, trigger_temp_value, "
                        "trigger_humi_value, temp_up_limit, temp_down_limit, humi_up_limit, humi_down_limit, remark) "
                        "values(%d, '%s', %d, '%s', %.1f, %.1f, 10, 0, 0, 0, '",
                        r.area, device, r.channel, text.c_str(), r.values[0], r.values[1]);
          sql = buffer;
          sql += "超上限')";
          mysql_real_query(my_, sql.data(), static_cast<unsigned long>(sql.size()));
        }
      }
      return mysql_query(my_, ok ? "commit" : "rollback") == 0 && ok;
    }
    bool ok = sqlite3_exec(db_, "begin immediate", nullptr, nullptr, nullptr) == SQLITE_OK;
    const QByteArray remark = platform::codepage::FromUnicode(QStringLiteral("超上限"));
    for (const RawRow& r : rows) {
      sqlite3_bind_int(history_, 1, r.area);
      sqlite3_bind_text(history_, 2, r.device.c_str(), static_cast<int>(r.device.size()), SQLITE_STATIC);
      sqlite3_bind_int(history_, 3, r.channel);
      sqlite3_bind_text(history_, 4, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
      for (int c = 0; c < 10; ++c) sqlite3_bind_double(history_, 5 + c, r.values[c]);
      const bool stored = sqlite3_step(history_) == SQLITE_DONE;
      sqlite3_reset(history_);
      if (!stored || !alarms_) continue;
      sqlite3_bind_int(warn_, 1, r.area);
      sqlite3_bind_text(warn_, 2, r.device.c_str(), static_cast<int>(r.device.size()), SQLITE_STATIC);
      sqlite3_bind_int(warn_, 3, r.channel);
      sqlite3_bind_text(warn_, 4, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
      const double values[6] = {r.values[0], r.values[1], 10, 0, 0, 0};
      for (int c = 0; c < 6; ++c) sqlite3_bind_double(warn_, 5 + c, values[c]);
      sqlite3_bind_text(warn_, 11, remark.constData(), static_cast<int>(remark.size()), SQLITE_STATIC);
      ok = sqlite3_step(warn_) == SQLITE_DONE && ok;
      sqlite3_reset(warn_);
    }
    return sqlite3_exec(db_, "commit", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  }

 private:
  bool mysql_;
  bool alarms_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* history_ = nullptr;
  sqlite3_stmt* warn_ = nullptr;
  MYSQL* my_ = nullptr;
};

// The readings of `rows` at `time` as the sampler queues them (with an alarm row each when asked).
std::vector<DStorageRow> Readings(const std::vector<RawRow>& rows, int64_t time, bool alarms) {
  std::vector<DStorageRow> out;
  out.reserve(rows.size());
  const QString text = FormatTime(time);
  for (const RawRow& r : rows) {
    DStorageRow row;
    DHistoryRow& h = row.history;
    h.areaId = r.area;
    h.deviceId = QString::fromStdString(r.device);
    h.channelNo = r.channel;
    h.time = text;
    h.value1 = static_cast<float>(r.values[0]);
    h.value2 = static_cast<float>(r.values[1]);
    h.tempUpper = static_cast<float>(r.values[2]);
    h.tempUpperUpper = static_cast<float>(r.values[3]);
    h.tempLower = static_cast<float>(r.values[4]);
    h.tempLowerLower = static_cast<float>(r.values[5]);
    h.humiUpper = static_cast<float>(r.values[6]);
    h.humiUpperUpper = static_cast<float>(r.values[7]);
    h.humiLower = static_cast<float>(r.values[8]);
    h.humiLowerLower = static_cast<float>(r.values[9]);
    if (alarms) {
      row.warn = std::make_unique<DWarnRow>();
      DWarnRow& w = *row.warn;
      w.areaId = h.areaId;
      w.deviceId = h.deviceId;
      w.channelNo = h.channelNo;
      w.time = text;
      w.triggerValue1 = h.value1;
      w.triggerValue2 = h.value2;
      w.tempUpper = 10;
      w.remark = QStringLiteral("超上限");
    }
    row.deviceName = QStringLiteral("D");
    row.channelName = QStringLiteral("C");
    row.areaName = QStringLiteral("A");
    out.push_back(std::move(row));
  }
  return out;
}

// range(0): the channels; range(1): 0 SQLite, 1 MariaDB; range(2): 1 with an alarm row a reading.
void BM_PassAfterRefusalVersusRaw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool mysql = state.range(1) != 0;
  const bool alarms = state.range(2) != 0;
  if (mysql && MySqlConnection().empty()) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  Site site(n, mysql);
  if (!site.ok()) return state.SkipWithError("database did not open");
  const std::vector<RawRow> rows = RawRows(site);
  if (static_cast<int>(rows.size()) != n) return state.SkipWithError("the site has the wrong number of channels");
  CBasicDb* shared = DataBaseManager::Instance();
  shared->Execute(QStringLiteral("delete from warn"));
  // The first channel's readings are refused.
  const QString device = QString::fromStdString(rows.front().device);
  const int channel = rows.front().channel;
  const QString trigger =
      mysql ? QStringLiteral("create trigger history_refusal before insert on history for each row begin "
                             "if new.device_id = '%1' and new.channel_id = %2 then "
                             "signal sqlstate '45000' set message_text = 'refused'; end if; end")
            : QStringLiteral("create trigger history_refusal before insert on history "
                             "when new.device_id = '%1' and new.channel_id = %2 "
                             "begin select raise(abort, 'refused'); end");
  shared->Execute(QStringLiteral("drop trigger if exists history_refusal"));
  if (!shared->Execute(trigger.arg(device).arg(channel))) return state.SkipWithError("no trigger");
  std::unique_ptr<CBasicDb> db = DataBaseManager::Instance()->OpenSecondConnection();
  RawSingly raw(site, mysql, alarms);
  if (!db || !raw.ok()) return state.SkipWithError("no connection");
  QTemporaryDir folder;
  CStorageQueue queue(kStorageWaitingRowsLimit);
  CStorageMonitor monitor;
  monitor.SetRejectedFolder(folder.path());
  static const std::atomic<bool> kNoStop{false};
  const auto count = [&] {
    std::vector<QStringList> result;
    shared->QueryRows(QStringLiteral("select count(*) from history"), result, 1);
    return result.empty() || result[0].isEmpty() ? -1 : result[0][0].toLongLong();
  };
  const auto programPass = [&](int64_t time) {
    queue.Push(Readings(rows, time, alarms));
    const int stored = CStorageWriter::Drain(queue, monitor, db.get(), time, time, kNoStop);
    std::vector<DStorageRow> refused;  // the first channel's reading, given back: not written again
    queue.Take(queue.Size(), refused);
    queue.Release({});
    return stored == n - 1 && refused.size() == 1;
  };
  double program = 0, baseline = 0;
  int64_t now = 2'000'000'000;
  if (!programPass(now) || !raw.Pass(rows, now + 1)) return state.SkipWithError("the first passes failed");
  int64_t expected = count();
  bool programFirst = true;
  for (auto _ : state) {
    now += 300;
    double programSeconds = 0;
    for (int side = 0; side < 2; ++side) {
      const auto start = std::chrono::steady_clock::now();
      if ((side == 0) == programFirst) {
        const bool done = programPass(now);
        programSeconds = Seconds(start);
        if (!done) return state.SkipWithError("the pass did not store every reading but the refused one");
      } else {
        if (!raw.Pass(rows, now + 1)) return state.SkipWithError("the baseline failed");
        baseline += Seconds(start);
      }
      expected += n - 1;
      if (count() != expected) return state.SkipWithError("rows missing from the table");
    }
    programFirst = !programFirst;
    program += programSeconds;
    state.SetIterationTime(programSeconds);
  }
  shared->Execute(QStringLiteral("drop trigger if exists history_refusal"));
  state.counters["pass_rows_per_s"] = static_cast<double>(n) * static_cast<double>(state.iterations()) / program;
  state.counters["raw_rows_per_s"] = static_cast<double>(n) * static_cast<double>(state.iterations()) / baseline;
  state.counters["ratio"] = baseline / program;
}
BENCHMARK(BM_PassAfterRefusalVersusRaw)
    ->ArgNames({"channels", "mariadb", "alarms"})
    ->Args({1280, 0, 1})
    ->Args({1280, 1, 0})
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
