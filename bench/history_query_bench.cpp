// One channel's day read from a history table of many rows (10 million unless
// ORV_BENCH_HISTORY_ROWS says otherwise) on the default SQLite engine: the history workers' read
// (the channel's keys looked up by its names, then the rows by the key) against the bare indexed
// SELECT of the same rows and columns through the SQLite library, interleaved in one run on the
// same file. The former joined select is timed alongside for comparison. The same on MariaDB when
// ORVALIS_TEST_MYSQL names a server (ORV_BENCH_HISTORY_ROWS_MYSQL rows, 10 million by default; the
// bare SELECT is a prepared statement of the client library).
// Counters: `ratio` program / bare, `joined_ratio` joined select / bare, `interface_ratio` the bare
// SELECT's text through the program's database interface / bare.

#include "core/korb/helpers.h"
#include "core/storage/mysql_db.h"
#include "core/storage/schema.h"
#include "core/storage/sqlite_db.h"
#include "history/history_rows.h"
#include "history/history_sql.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bench/raw_mysql.h"

#include <mysql.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Times reading one channel's day of 1,440 rows out of a large generated table, on SQLite and on
// MariaDB. One singleton per engine fills the table on first use and remembers its row count and
// the measured day. Each benchmark function opens a program connection and a raw one, prepares the
// bare statement and passes a lambda for it to Interleave, which runs four reads in turn and makes
// the counters from their summed seconds. The SQLite singleton has to come first in its benchmark,
// because it sets ORVALIS_HOME and creates the file that the raw side opens.
constexpr int kDevices = 10;
constexpr int kChannels = 10;  // per device
// Devices count from 0 and channels from 1, so these are the rows named D7 and C3. They must stay
// within 0..9 and 1..10; outside that no read finds a row and Interleave gives up.
constexpr int kQueryDevice = 7;
constexpr int kQueryChannel = 3;
// The five placeholders are area, device, channel, first and last second, and three places bind
// them in this order. `between` includes both ends, so the upper bound has to stop short of the
// next midnight.
constexpr const char* kBareSelect =
    "select time, temp_value, humi_value from history where reservoir_id = ? and device_id = ? and channel_id = ? "
    "and time between ? and ? order by time";

// Adding 1000000 keeps the number at seven digits, so all ids are equally long: device 7 becomes
// 041000007. The device rows also store the part after the first two characters, here 1000007.
std::string DeviceId(int device) { return "04" + std::to_string(1000000 + device); }

// Formats in the local zone, as Base() takes its midnight in the local zone too; with a different
// zone on one side the measured day would not start at 00:00:00. The fixed width with the year
// first makes the texts sort in time order.
std::string TimeText(int64_t time) {
  const time_t t = static_cast<time_t>(time);
  tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

// Reading m of a channel lies m * 60 seconds after this, so day n begins at reading n * 1440.
int64_t Base() { return QDateTime(QDate(2024, 1, 1), QTime(0, 0)).toSecsSinceEpoch(); }

// Made once per run in a program folder of its own: one area, 10 devices of 10 channels, one
// reading a minute per channel.
class LargeHistory {
 public:
  // The benchmark library may call a benchmark function several times while it looks for an
  // iteration count. The static keeps the table from being generated again, and its folder is
  // removed when the program ends.
  static LargeHistory& Get() {
    static LargeHistory history;
    return history;
  }
  QString DataFile() const { return dir_.filePath(QStringLiteral("Data/Data")); }
  long long rows() const { return rows_; }
  // With day_ at 20 this is the start of 21 January 2024.
  int64_t DayStart() const { return Base() + int64_t{day_} * 86400; }

 private:
  LargeHistory() {
    setenv("ORVALIS_HOME", QFile::encodeName(dir_.path()).constData(), 1);
    // SQLite creates a missing file but not a missing folder, so the folder has to be there before
    // the open.
    QDir().mkpath(dir_.filePath(QStringLiteral("Data")));
    const char* env = std::getenv("ORV_BENCH_HISTORY_ROWS");
    const long long wanted = env ? std::atoll(env) : 10'000'000LL;
    // Each channel gets at least one full day. 10,000,000 rows give 100,000 minutes per channel,
    // about 69 days; 50,000 would give only 500 and is raised to 1,440, which makes 144,000 rows
    // in all. Text that is not a number reads as 0 and ends at the same minimum.
    const long long perChannel = std::max(1440LL, wanted / (kDevices * kChannels));
    std::fprintf(stderr, "generating a history table of %lld rows ...\n", perChannel * kDevices * kChannels);
    sqlite3* db = nullptr;
    if (sqlite3_open(DataFile().toUtf8().constData(), &db) != SQLITE_OK) std::abort();
    // The tables come from the program's own schema statements, so the bare SELECT meets the same
    // keys as the program's reads.
    for (DbTable table : kDbTables) {
      sqlite3_exec(db, CreateTableStatement(SqlDialect::Sqlite(), table).c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "pragma journal_mode = off; pragma synchronous = off; begin transaction", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "insert into reservoir_area values(1, 'Area1')", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "insert into history values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert,
                       nullptr);
    const int64_t base = Base();
    std::vector<std::string> times(static_cast<size_t>(perChannel));
    // Each minute is formatted once and the text shared by all 100 channels. The inserts bind
    // these strings without copying, so the vector must not change until the last step.
    for (long long m = 0; m < perChannel; ++m) times[static_cast<size_t>(m)] = TimeText(base + m * 60);
    for (int d = 0; d < kDevices; ++d) {
      const std::string id = DeviceId(d);
      const std::string device = "insert into device values(1, '" + id + "', '" + id.substr(2) + "', 'D" +
                                 std::to_string(d) + "', 4, 5, 1, 3, 9600, '', 0, 1, 60)";
      sqlite3_exec(db, device.c_str(), nullptr, nullptr, nullptr);
      for (int c = 1; c <= kChannels; ++c) {
        const std::string channel = "insert into channel values(1, '" + id + "', " + std::to_string(c) + ", 'C" +
                                    std::to_string(c) + "', 60, 30, 255, 65280, 'C', '%', 1, 1, 0, 5)";
        sqlite3_exec(db, channel.c_str(), nullptr, nullptr, nullptr);
        for (long long m = 0; m < perChannel; ++m) {
          sqlite3_bind_int(insert, 1, 1);
          // SQLITE_STATIC leaves the text where it is; `id` and `times` both outlive the step that
          // reads them.
          sqlite3_bind_text(insert, 2, id.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int(insert, 3, c);
          sqlite3_bind_text(insert, 4, times[static_cast<size_t>(m)].c_str(), -1, SQLITE_STATIC);
          // Temperatures run from 20.0 to 29.9 and humidities from 50.0 to 79.9. Minute 1234 gives
          // 23.4 and 53.4.
          sqlite3_bind_double(insert, 5, 20 + static_cast<double>(m % 100) / 10.0);
          sqlite3_bind_double(insert, 6, 50 + static_cast<double>(m % 300) / 10.0);
          for (int i = 7; i <= 14; ++i) sqlite3_bind_double(insert, i, 30);
          sqlite3_step(insert);
          // A statement that has been stepped must be reset before its parameters can be bound
          // again.
          sqlite3_reset(insert);
        }
      }
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    rows_ = perChannel * kDevices * kChannels;
    // Takes the day in the middle of the table, but day 20 at the latest. 100,000 minutes are 69
    // whole days, half is 34, so 20 is used; a table of a single day gives 0. The result is below
    // the number of whole days, so the measured day is complete.
    day_ = static_cast<int>(std::min<long long>(20, perChannel / 1440 / 2));
  }

  QTemporaryDir dir_;
  long long rows_ = 0;
  int day_ = 0;
};

// The rows of one read and its wall time.
struct Read {
  // -1 stands for a read that could not start; the comparison with 1440 in Interleave catches it
  // along with short reads.
  int64_t rows = 0;
  double seconds = 0;
};

// The program's read of the channel's day through `db`.
Read ProgramRead(CBasicDb& db, int64_t from, int64_t to) {
  Read read;
  // The clock starts before the rows object exists, so looking up the keys by name counts as part
  // of the program's time.
  const auto start = Clock::now();
  CHistoryRows rows(&db);
  if (!rows.Open(HistorySelect::Readings, HistoryTable::History, QStringLiteral("Area1"),
                 QStringLiteral("D%1").arg(kQueryDevice), QStringLiteral("C%1").arg(kQueryChannel), from, to)) {
    return Read{-1, 0};
  }
  while (rows.Next()) {
    // Fields 3, 4 and 5 are taken as one text and two doubles, as the bare side takes its fields
    // 0, 1 and 2. DoNotOptimize keeps the compiler from dropping values nobody uses.
    benchmark::DoNotOptimize(rows.GetString(3));
    benchmark::DoNotOptimize(rows.GetDouble(4));
    benchmark::DoNotOptimize(rows.GetDouble(5));
    ++read.rows;
  }
  rows.Close();
  read.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return read;
}

// The former joined select through `db`.
Read JoinedRead(CBasicDb& db, int64_t from, int64_t to) {
  Read read;
  const auto start = Clock::now();
  const DbStatement s = BuildHistorySelect(HistoryTable::History, QStringLiteral("Area1"),
                                           QStringLiteral("D%1").arg(kQueryDevice),
                                           QStringLiteral("C%1").arg(kQueryChannel), from, to, false);
  CDbCursor* cursor = nullptr;
  if (!db.Query(s.sql, cursor, s.params)) return Read{-1, 0};
  while (db.Next(cursor)) {
    benchmark::DoNotOptimize(db.GetString(cursor, 3));
    benchmark::DoNotOptimize(db.GetDouble(cursor, 4));
    benchmark::DoNotOptimize(db.GetDouble(cursor, 5));
    ++read.rows;
  }
  // Closing the cursor is inside the measured time, as the reset or the freeing of the result is
  // on the bare side.
  SafeCloseQuery(cursor);
  read.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return read;
}

// The bare SELECT's text through `db` as the history reads run their statements (the program's
// database interface without the key lookup).
Read BareThroughInterface(CBasicDb& db, int64_t from, int64_t to) {
  Read read;
  const auto start = Clock::now();
  CDbCursor* cursor = nullptr;
  // The order follows the placeholders of kBareSelect. The 1 is the id under which Area1 was
  // inserted.
  const DbParams params = {1, QString::fromStdString(DeviceId(kQueryDevice)), kQueryChannel, FormatTime(from),
                           FormatTime(to)};
  if (!db.QueryPrepared(QString::fromLatin1(kBareSelect), cursor, params)) return Read{-1, 0};
  while (db.Next(cursor)) {
    benchmark::DoNotOptimize(db.GetString(cursor, 0));
    benchmark::DoNotOptimize(db.GetDouble(cursor, 1));
    benchmark::DoNotOptimize(db.GetDouble(cursor, 2));
    ++read.rows;
  }
  SafeCloseQuery(cursor);
  read.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return read;
}

// Runs the reads in turn each iteration and reports their times and ratios.
template <class Bare>
void Interleave(benchmark::State& state, CBasicDb& db, int64_t from, int64_t to, long long tableRows, Bare bare) {
  double programSeconds = 0, joinedSeconds = 0, bareSeconds = 0, interfaceSeconds = 0;
  for (auto _ : state) {
    // Running all four reads in each iteration lets a slow spell of the machine or a warm cache
    // touch every side, which keeps the ratios steadier than separate benchmarks would.
    const Read p = ProgramRead(db, from, to);
    const Read b = bare();
    const Read j = JoinedRead(db, from, to);
    const Read i = BareThroughInterface(db, from, to);
    // A day of one reading a minute has 86,400 / 60 = 1,440 rows. Without this check a wrong name
    // or day would show up as a very fast read.
    if (p.rows != 1440 || b.rows != 1440 || j.rows != 1440 || i.rows != 1440) {
      state.SkipWithError("a read did not give the day's 1440 rows");
      return;
    }
    programSeconds += p.seconds;
    bareSeconds += b.seconds;
    joinedSeconds += j.seconds;
    interfaceSeconds += i.seconds;
    // Only the program's read is reported as the iteration time, so the library picks the
    // iteration count from it, although an iteration really takes as long as four reads.
    state.SetIterationTime(p.seconds);
  }
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["program_us"] = programSeconds / n * 1e6;
  state.counters["bare_us"] = bareSeconds / n * 1e6;
  state.counters["joined_us"] = joinedSeconds / n * 1e6;
  // The ratios divide sums over all iterations, so a long iteration weighs more than a short one:
  // 3 ms of program time over 2 ms of bare time gives 1.5.
  state.counters["ratio"] = bareSeconds > 0 ? programSeconds / bareSeconds : 0;
  state.counters["joined_ratio"] = bareSeconds > 0 ? joinedSeconds / bareSeconds : 0;
  // The bare SELECT through the program's database interface: what the interface itself costs.
  state.counters["interface_ratio"] = bareSeconds > 0 ? interfaceSeconds / bareSeconds : 0;
  state.counters["table_rows"] = static_cast<double>(tableRows);
}

void BM_ChannelDay_ByKeysVsBareSelect(benchmark::State& state) {
  LargeHistory& history = LargeHistory::Get();
  CSqliteDb db;
  if (!db.Open({})) return state.SkipWithError("open failed");
  sqlite3* raw = nullptr;
  sqlite3_open_v2(history.DataFile().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* bare = nullptr;
  if (sqlite3_prepare_v2(raw, kBareSelect, -1, &bare, nullptr) != SQLITE_OK) return state.SkipWithError("prepare");
  // The last second of the day. Adding 86400 instead would take in the next midnight's reading and
  // give 1,441 rows wherever another day follows.
  const int64_t from = history.DayStart(), to = from + 86399;
  const std::string device = DeviceId(kQueryDevice);
  const std::string fromText = TimeText(from), toText = TimeText(to);
  // The bare statement is prepared once before the loop, so its time covers binding, stepping and
  // resetting but not preparing.
  Interleave(state, db, from, to, history.rows(), [&] {
    Read read;
    const auto start = Clock::now();
    sqlite3_bind_int(bare, 1, 1);
    sqlite3_bind_text(bare, 2, device.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(bare, 3, kQueryChannel);
    sqlite3_bind_text(bare, 4, fromText.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(bare, 5, toText.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(bare) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(bare, 0));
      benchmark::DoNotOptimize(sqlite3_column_double(bare, 1));
      benchmark::DoNotOptimize(sqlite3_column_double(bare, 2));
      ++read.rows;
    }
    sqlite3_reset(bare);
    read.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return read;
  });
  // The statement goes before the connection, because sqlite3_close refuses to close while a
  // statement is still open.
  sqlite3_finalize(bare);
  sqlite3_close(raw);
}
BENCHMARK(BM_ChannelDay_ByKeysVsBareSelect)->UseManualTime()->Unit(benchmark::kMicrosecond);

// --- MariaDB ---------------------------------------------------------------------------------------

std::string MySqlConnection() {
  // An unset variable and an empty one both give an empty text, which the benchmark takes as no
  // server.
  const char* env = std::getenv("ORVALIS_TEST_MYSQL");
  return env ? env : "";
}

// The same table on the server of ORVALIS_TEST_MYSQL, loaded once per run in multi-row statements
// and emptied when the run ends.
class MySqlHistory {
 public:
  static MySqlHistory& Get() {
    static MySqlHistory history;
    return history;
  }
  bool ok() const { return ok_; }
  long long rows() const { return rows_; }
  int64_t DayStart() const { return Base() + int64_t{day_} * 86400; }
  // An early return in the constructor still leaves a finished object, so a load that broke off
  // halfway is emptied here too. Without a connection there is nothing to do.
  ~MySqlHistory() {
    if (mysql_) {
      Empty();
      mysql_close(mysql_);
    }
  }

 private:
  MySqlHistory() {
    CMySqlDb schema;  // creates the tables
    if (!schema.Open(MySqlConnection())) return;
    mysql_ = benchraw::Connect(MySqlConnection());
    if (!mysql_) return;
    const char* env = std::getenv("ORV_BENCH_HISTORY_ROWS_MYSQL");
    const long long wanted = env ? std::atoll(env) : 10'000'000LL;
    const long long perChannel = std::max(1440LL, wanted / (kDevices * kChannels));
    std::fprintf(stderr, "loading a history table of %lld rows into MariaDB ...\n", perChannel * kDevices * kChannels);
    const auto begin = Clock::now();
    // Clears the four tables before the load, so whatever the database held in them is lost. Rows
    // left from an earlier run would otherwise mix with the new ones.
    Empty();
    mysql_query(mysql_, "insert into reservoir_area values(1, 'Area1')");
    std::vector<std::string> times(static_cast<size_t>(perChannel));
    for (long long m = 0; m < perChannel; ++m) times[static_cast<size_t>(m)] = TimeText(Base() + m * 60);
    mysql_autocommit(mysql_, 0);
    // A row's text is about 75 characters, so a full statement is some 150 KB, and 100,000 minutes
    // take 50 statements per channel.
    constexpr long long kRowsPerStatement = 2000;
    std::string sql;
    for (int d = 0; d < kDevices; ++d) {
      const std::string id = DeviceId(d);
      mysql_query(mysql_, ("insert into device values(1, '" + id + "', '" + id.substr(2) + "', 'D" +
                           std::to_string(d) + "', 4, 5, 1, 3, 9600, '', 0, 1, 60)")
                              .c_str());
      for (int c = 1; c <= kChannels; ++c) {
        mysql_query(mysql_, ("insert into channel values(1, '" + id + "', " + std::to_string(c) + ", 'C" +
                             std::to_string(c) + "', 60, 30, 255, 65280, 'C', '%', 1, 1, 0, 5)")
                                .c_str());
        for (long long m = 0; m < perChannel; m += kRowsPerStatement) {
          sql = "insert into history values";
          for (long long r = m; r < std::min(perChannel, m + kRowsPerStatement); ++r) {
            char row[200];
            // The comma goes before each row except the statement's first. The longest row stays
            // well under the 200 bytes of the buffer.
            std::snprintf(row, sizeof row, "%s(1,'%s',%d,'%s',%.1f,%.1f,30,30,30,30,30,30,30,30)", r == m ? "" : ",",
                          id.c_str(), c, times[static_cast<size_t>(r)].c_str(), 20 + static_cast<double>(r % 100) / 10,
                          50 + static_cast<double>(r % 300) / 10);
            sql += row;
          }
          if (mysql_real_query(mysql_, sql.c_str(), static_cast<unsigned long>(sql.size())) != 0) {
            std::fprintf(stderr, "load failed: %s\n", mysql_error(mysql_));
            // Leaves ok_ false, so the benchmark is skipped and no partly filled table is
            // measured.
            return;
          }
        }
        // Autocommit is off, so each channel's readings form one transaction.
        mysql_commit(mysql_);
      }
    }
    mysql_autocommit(mysql_, 1);
    rows_ = perChannel * kDevices * kChannels;
    day_ = static_cast<int>(std::min<long long>(20, perChannel / 1440 / 2));
    std::fprintf(stderr, "loaded in %.0f s\n", std::chrono::duration<double>(Clock::now() - begin).count());
    ok_ = true;
  }

  void Empty() {
    // Truncating drops the readings without deleting them row by row, which matters at ten million
    // rows.
    for (const char* sql : {"truncate table history", "delete from channel", "delete from device",
                            "delete from reservoir_area"}) {
      mysql_query(mysql_, sql);
    }
  }

  MYSQL* mysql_ = nullptr;
  bool ok_ = false;
  long long rows_ = 0;
  int day_ = 0;
};

void BM_ChannelDay_ByKeysVsBareSelect_MySql(benchmark::State& state) {
  if (MySqlConnection().empty()) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  MySqlHistory& history = MySqlHistory::Get();
  if (!history.ok()) return state.SkipWithError("the table could not be loaded");
  CMySqlDb db;
  if (!db.Open(MySqlConnection())) return state.SkipWithError("open failed");
  MYSQL* raw = benchraw::Connect(MySqlConnection());
  if (!raw) return state.SkipWithError("raw connection failed");
  MYSQL_STMT* bare = mysql_stmt_init(raw);
  if (mysql_stmt_prepare(bare, kBareSelect, static_cast<unsigned long>(std::strlen(kBareSelect))) != 0) {
    mysql_stmt_close(bare);
    mysql_close(raw);
    return state.SkipWithError("prepare failed");
  }
  const int64_t from = history.DayStart(), to = from + 86399;
  std::string device = DeviceId(kQueryDevice);
  std::string fromText = TimeText(from), toText = TimeText(to);
  int area = 1, channel = kQueryChannel;
  // The bindings keep pointers to these lengths and to the buffers above, so all of them must stay
  // in place and unchanged while the statement is in use.
  unsigned long deviceLength = device.size(), fromLength = fromText.size(), toLength = toText.size();
  MYSQL_BIND params[5] = {};
  params[0].buffer_type = MYSQL_TYPE_LONG;
  params[0].buffer = &area;
  params[1].buffer_type = MYSQL_TYPE_STRING;
  params[1].buffer = device.data();
  params[1].length = &deviceLength;
  params[2].buffer_type = MYSQL_TYPE_LONG;
  params[2].buffer = &channel;
  params[3].buffer_type = MYSQL_TYPE_STRING;
  params[3].buffer = fromText.data();
  params[3].length = &fromLength;
  params[4].buffer_type = MYSQL_TYPE_STRING;
  params[4].buffer = toText.data();
  params[4].length = &toLength;
  // Bound once for all runs, as the addresses and values stay the same; the lambda only has to
  // execute.
  mysql_stmt_bind_param(bare, params);
  char time[32];
  unsigned long timeLength = 0;
  double temp = 0, humi = 0;
  MYSQL_BIND result[3] = {};
  result[0].buffer_type = MYSQL_TYPE_STRING;
  result[0].buffer = time;
  result[0].buffer_length = sizeof time;
  result[0].length = &timeLength;
  result[1].buffer_type = MYSQL_TYPE_DOUBLE;
  result[1].buffer = &temp;
  result[2].buffer_type = MYSQL_TYPE_DOUBLE;
  result[2].buffer = &humi;
  mysql_stmt_bind_result(bare, result);
  Interleave(state, db, from, to, history.rows(), [&] {
    Read read;
    const auto start = Clock::now();
    if (mysql_stmt_execute(bare) != 0) return Read{-1, 0};
    // Zero means a complete row. The end of the rows, an error and a cut-off value all end the
    // loop, and the last two then show as a wrong row count.
    while (mysql_stmt_fetch(bare) == 0) {
      benchmark::DoNotOptimize(time[0]);
      benchmark::DoNotOptimize(temp);
      benchmark::DoNotOptimize(humi);
      ++read.rows;
    }
    // The result is not stored on the client first, so the rows arrive during the fetches above.
    // It has to be freed before the connection can take the next execute.
    mysql_stmt_free_result(bare);
    read.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return read;
  });
  mysql_stmt_close(bare);
  mysql_close(raw);
}
BENCHMARK(BM_ChannelDay_ByKeysVsBareSelect_MySql)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
