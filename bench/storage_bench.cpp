// Storage of readings on the default SQLite engine, against the SQLite library used directly in the
// same run: history rows written one statement per row and inside one transaction, and one
// channel's day read from a history table of many rows (10 million unless ORV_BENCH_HISTORY_ROWS
// says otherwise), through the history statement and as the bare indexed SELECT.

#include "core/korb/helpers.h"
#include "core/storage/schema.h"
#include "core/storage/sqlite_db.h"
#include "history/history_sql.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace {

// Fourteen placeholders, filled in the order that Reading lists its values. The text equals
// kRawInsert, so both sides of a comparison run the same statement.
const QString kInsert = QStringLiteral("insert into history values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
constexpr const char* kRawInsert = "insert into history values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// A program folder of its own: the engine keeps its file in <folder>/Data/Data.
class Folder {
 public:
  // ORVALIS_HOME is process-wide, so the Folder made last is the one the engine finds. Make the
  // Folder before calling Open. The Data directory is created here because SQLite creates a
  // missing file but not a missing directory.
  Folder() {
    setenv("ORVALIS_HOME", QFile::encodeName(dir_.path()).constData(), 1);
    QDir().mkpath(dir_.filePath(QStringLiteral("Data")));
  }
  QString DataFile() const { return dir_.filePath(QStringLiteral("Data/Data")); }
  // Points the engine at this folder again (several folders live side by side).
  void Use() const { setenv("ORVALIS_HOME", QFile::encodeName(dir_.path()).constData(), 1); }

 private:
  // Removes the directory and the database in it on destruction. The benchmarks declare the Folder
  // before the CSqliteDb, so the engine is destroyed first.
  QTemporaryDir dir_;
};

// Opens the file and creates every table of kDbTables from the program's own schema statements, so
// raw rows go into the same table layout. Any failure aborts the whole run. The caller owns the
// handle and closes it.
sqlite3* OpenRaw(const QString& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) std::abort();
  for (DbTable table : kDbTables) {
    if (sqlite3_exec(db, CreateTableStatement(SqlDialect::Sqlite(), table).c_str(), nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
  }
  return db;
}

// Local time as fixed-width text, largest unit first: TimeText(Base()) is "2024-01-01 00:00:00".
// Text in this form compares in clock order, which the time range of kBareSelect relies on. The 19
// characters and the terminator fit the buffer.
std::string TimeText(int64_t time) {
  const time_t t = static_cast<time_t>(time);
  tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

// Local midnight, matching localtime_r in TimeText, so whole days added to it line up with the
// dates in the stored text.
int64_t Base() { return QDateTime(QDate(2024, 1, 1), QTime(0, 0)).toSecsSinceEpoch(); }

// Must stay equal to BindRaw in values and order, or the two sides would no longer write the same
// row.
DbParams Reading(int64_t time, int channel) {
  return {1, QStringLiteral("0401234567"), channel, FormatTime(time), 21.5, 55.25, 30, 35, 5, 0, 80, 90, 20, 10};
}

// Binds all 14 parameters, numbered from 1; the ten doubles take 5 to 14. The time is bound as
// SQLITE_TRANSIENT because callers pass a temporary string that is gone before sqlite3_step runs,
// so SQLite has to copy it. The device literal outlives the statement and needs no copy.
void BindRaw(sqlite3_stmt* stmt, const std::string& time, int channel) {
  sqlite3_bind_int(stmt, 1, 1);
  sqlite3_bind_text(stmt, 2, "0401234567", -1, SQLITE_STATIC);
  sqlite3_bind_int(stmt, 3, channel);
  sqlite3_bind_text(stmt, 4, time.c_str(), static_cast<int>(time.size()), SQLITE_TRANSIENT);
  const double values[] = {21.5, 55.25, 30, 35, 5, 0, 80, 90, 20, 10};
  for (int i = 0; i < 10; ++i) sqlite3_bind_double(stmt, 5 + i, values[i]);
}

// --- writing rows -------------------------------------------------------------------------------

void BM_InsertPerStatement_CBasicDb(benchmark::State& state) {
  Folder folder;
  CSqliteDb db;
  if (!db.Open({})) return state.SkipWithError("open failed");
  int64_t time = Base();
  for (auto _ : state) {
    // No transaction is opened around the row. Building the parameters, time text included, is
    // part of the measured cost, as it is on the raw side.
    if (!db.Execute(kInsert, Reading(time++, 1))) return state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time, because a write can spend much of its time waiting for the disk, which CPU time would
// not show.
BENCHMARK(BM_InsertPerStatement_CBasicDb)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_InsertPerStatement_RawSqlite(benchmark::State& state) {
  Folder folder;
  sqlite3* db = OpenRaw(folder.DataFile());
  sqlite3_stmt* stmt = nullptr;
  // Prepared once outside the timed loop, so an iteration costs only formatting the time, binding,
  // stepping and resetting.
  sqlite3_prepare_v2(db, kRawInsert, -1, &stmt, nullptr);
  int64_t time = Base();
  for (auto _ : state) {
    BindRaw(stmt, TimeText(time++), 1);
    if (sqlite3_step(stmt) != SQLITE_DONE) return state.SkipWithError("insert failed");
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // BindRaw depends on this.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertPerStatement_RawSqlite)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Rows per transaction. One iteration is a whole batch, so the reported time is for 10,000 rows
// while the item rate still counts single rows.
constexpr int kBatch = 10000;

void BM_InsertInTransaction_CBasicDb(benchmark::State& state) {
  Folder folder;
  CSqliteDb db;
  if (!db.Open({})) return state.SkipWithError("open failed");
  int64_t time = Base();
  for (auto _ : state) {
    // Begin and commit are both inside the timed iteration, so the cost of the commit is spread
    // over the batch.
    db.BeginTransaction();
    for (int i = 0; i < kBatch; ++i) {
      if (!db.Execute(kInsert, Reading(time++, 1))) return state.SkipWithError("insert failed");
    }
    db.CommitTransaction();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_InsertInTransaction_CBasicDb)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InsertInTransaction_RawSqlite(benchmark::State& state) {
  Folder folder;
  sqlite3* db = OpenRaw(folder.DataFile());
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kRawInsert, -1, &stmt, nullptr);
  int64_t time = Base();
  for (auto _ : state) {
    sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr);
    for (int i = 0; i < kBatch; ++i) {
      BindRaw(stmt, TimeText(time++), 1);
      if (sqlite3_step(stmt) != SQLITE_DONE) return state.SkipWithError("insert failed");
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr);
  }
  // The statement goes first: sqlite3_close fails with SQLITE_BUSY while a prepared statement is
  // still open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_InsertInTransaction_RawSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- reading one channel's day from a large table --------------------------------------------------

constexpr int kDevices = 10;
constexpr int kChannels = 10;  // per device
// Devices count from 0 and channels from 1, so 7 and 3 select the rows of "D7" and "C3" that
// LargeHistory writes.
constexpr int kQueryDevice = 7;
constexpr int kQueryChannel = 3;

// Device 7 gives "041000007". The generator and the bare queries both use this, so their ids
// agree.
std::string DeviceId(int device) { return "04" + std::to_string(1000000 + device); }

// Made once per run: one area, 10 devices of 10 channels, one reading a minute per channel.
class LargeHistory {
 public:
  // The first call generates the table, before that benchmark's timed loop starts; later calls,
  // repeated runs of a benchmark included, reuse it.
  static LargeHistory& Get() {
    static LargeHistory history;
    return history;
  }
  const Folder& folder() const { return folder_; }
  long long rows() const { return rows_; }
  // The day that is queried: the 21st, or the middle one of a smaller table.
  int day() const { return day_; }

 private:
  // Rows are divided evenly over 100 channels and the remainder is dropped: 10,000,000 gives
  // 100,000 minutes a channel, about 69 days, while 1,050 gives 10 each and 1,000 in all.
  LargeHistory() {
    const char* env = std::getenv("ORV_BENCH_HISTORY_ROWS");
    rows_ = env ? std::atoll(env) : 10'000'000LL;
    const long long perChannel = rows_ / (kDevices * kChannels);
    std::fprintf(stderr, "generating a history table of %lld rows ...\n", perChannel * kDevices * kChannels);
    sqlite3* db = OpenRaw(folder_.DataFile());
    sqlite3_exec(db, "pragma journal_mode = off; pragma synchronous = off; begin transaction", nullptr, nullptr,
                 nullptr);
    // The area, device and channel rows carry the names that the history statement is built from:
    // Area1, D0 to D9 and C1 to C10.
    sqlite3_exec(db, "insert into reservoir_area values(1, 'Area1')", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kRawInsert, -1, &insert, nullptr);
    const int64_t base = Base();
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
          // The id outlives the minute loop, so SQLite may keep the pointer; the time string below
          // dies each round and is copied.
          sqlite3_bind_text(insert, 2, id.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int(insert, 3, c);
          const std::string time = TimeText(base + m * 60);
          sqlite3_bind_text(insert, 4, time.c_str(), -1, SQLITE_TRANSIENT);
          // Temperature cycles through 20.0 to 29.9 every 100 minutes, and humidity through 50.0
          // to 79.9 every 300.
          sqlite3_bind_double(insert, 5, 20 + (m % 100) / 10.0);
          sqlite3_bind_double(insert, 6, 50 + (m % 300) / 10.0);
          for (int i = 7; i <= 14; ++i) sqlite3_bind_double(insert, i, 30);
          sqlite3_step(insert);
          sqlite3_reset(insert);
        }
      }
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // From here on rows() reports the number generated, not the number asked for.
    rows_ = perChannel * kDevices * kChannels;
    // A day is 1,440 rows of a channel, and the result counts from 0. 100,000 rows make 69 days,
    // half is 34, capped to 20, the 21st. With 1,000,000 rows in the table it is 10,000 / 1440 / 2
    // = 3, the fourth day.
    day_ = static_cast<int>(std::min<long long>(20, perChannel / 1440 / 2));
  }

  Folder folder_;
  long long rows_ = 0;
  int day_ = 0;
};

int64_t DayStart() { return Base() + int64_t{LargeHistory::Get().day()} * 86400; }

void BM_SelectChannelDay_HistoryStatement(benchmark::State& state) {
  LargeHistory& history = LargeHistory::Get();
  // Another Folder may have redirected ORVALIS_HOME since the table was made, so this must come
  // before Open.
  history.folder().Use();
  CSqliteDb db;
  if (!db.Open({})) return state.SkipWithError("open failed");
  // Built once, outside the timing. The range ends at 23:59:59 because adding a full 86,400
  // seconds would name the next midnight.
  const DbStatement s = BuildHistorySelect(HistoryTable::History, QStringLiteral("Area1"),
                                           QStringLiteral("D%1").arg(kQueryDevice), QStringLiteral("C%1").arg(kQueryChannel),
                                           DayStart(), DayStart() + 86399, db.NeedsSequences());
  int64_t rows = 0;
  for (auto _ : state) {
    CDbCursor* cursor = nullptr;
    if (!db.Query(s.sql, cursor, s.params)) return state.SkipWithError("query failed");
    while (db.Next(cursor)) {
      // DoNotOptimize keeps the compiler from dropping column reads whose results go unused.
      benchmark::DoNotOptimize(db.GetString(cursor, 3));
      benchmark::DoNotOptimize(db.GetDouble(cursor, 4));
      benchmark::DoNotOptimize(db.GetDouble(cursor, 5));
      ++rows;
    }
    SafeCloseQuery(cursor);
  }
  // The row count runs over all iterations, so this is the average per query: 1,440 when the table
  // covers the whole day. The item rate is rows per second, not queries.
  state.counters["rows_per_query"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.counters["table_rows"] = static_cast<double>(history.rows());
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_SelectChannelDay_HistoryStatement)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Equality on area, device and channel, then a time range inclusive at both ends. The engine and
// the raw library run this same text, so their difference is the engine's own cost.
constexpr const char* kBareSelect =
    "select time, temp_value, humi_value from history where reservoir_id = ? and device_id = ? and channel_id = ? "
    "and time between ? and ? order by time";

void BM_SelectChannelDay_BareIndexed_CBasicDb(benchmark::State& state) {
  LargeHistory& history = LargeHistory::Get();
  history.folder().Use();
  CSqliteDb db;
  if (!db.Open({})) return state.SkipWithError("open failed");
  // In the order of the five placeholders in kBareSelect; 1 is the only area generated.
  const DbParams params = {1, QString::fromStdString(DeviceId(kQueryDevice)), kQueryChannel, FormatTime(DayStart()),
                           FormatTime(DayStart() + 86399)};
  int64_t rows = 0;
  for (auto _ : state) {
    CDbCursor* cursor = nullptr;
    if (!db.Query(QString::fromLatin1(kBareSelect), cursor, params)) return state.SkipWithError("query failed");
    while (db.Next(cursor)) {
      benchmark::DoNotOptimize(db.GetString(cursor, 0));
      benchmark::DoNotOptimize(db.GetDouble(cursor, 1));
      benchmark::DoNotOptimize(db.GetDouble(cursor, 2));
      ++rows;
    }
    SafeCloseQuery(cursor);
  }
  state.counters["rows_per_query"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_SelectChannelDay_BareIndexed_CBasicDb)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SelectChannelDay_BareIndexed_RawSqlite(benchmark::State& state) {
  LargeHistory& history = LargeHistory::Get();
  sqlite3* db = nullptr;
  // Get() above has already built and closed the file, so a read-only connection is enough.
  sqlite3_open_v2(history.folder().DataFile().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kBareSelect, -1, &stmt, nullptr) != SQLITE_OK) return state.SkipWithError("prepare");
  // These strings outlive the loop, which lets the bindings below use SQLITE_STATIC without a
  // copy.
  const std::string device = DeviceId(kQueryDevice);
  const std::string from = TimeText(DayStart());
  const std::string to = TimeText(DayStart() + 86399);
  int64_t rows = 0;
  for (auto _ : state) {
    // Bindings would survive the reset, but they are set again for each query, as the engine is
    // handed its parameters on each call.
    sqlite3_bind_int(stmt, 1, 1);
    sqlite3_bind_text(stmt, 2, device.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(stmt, 3, kQueryChannel);
    sqlite3_bind_text(stmt, 4, from.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 5, to.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
      benchmark::DoNotOptimize(sqlite3_column_double(stmt, 1));
      benchmark::DoNotOptimize(sqlite3_column_double(stmt, 2));
      ++rows;
    }
    // Rewinds the finished SELECT so that the next iteration can bind and run it from the first
    // row.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.counters["rows_per_query"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_SelectChannelDay_BareIndexed_RawSqlite)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
