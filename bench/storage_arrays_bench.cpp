// The storage pass on MariaDB against the least a client does for the same rows, and the ODBC
// engine's writer against the MySQL engine's:
// - BM_StoragePassVersusArrayMySql: one pass of N due channels (1,280 and 10,000) through the MySQL
//   engine, against the same rows sent as one prepared INSERT with the values bound as arrays
//   (MariaDB's bulk execution) in one transaction, prepared once, through the client library on its
//   own connection. Interleaved on the same table; `ratio` is the baseline's wall time over the
//   pass's (1 when the pass is as fast); pass_cpu_ms and raw_cpu_ms are this thread's CPU a pass.
// - BM_OdbcVersusMySqlWriterCpu: the same pass of 152 channels (a second's readings of 152 channels
//   stored every second) written in turn through the MySQL engine and through the ODBC engine (the
//   MariaDB ODBC driver) to the same server; `ratio` is the ODBC pass's CPU time over the MySQL
//   pass's (1 when ODBC costs no more).

#include "bench/raw_mysql.h"
#include "bench/storage_pass_site.h"

#include <benchmark/benchmark.h>

#include <mysql.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace benchsite;

// The baseline: every row of the pass in one execution of a prepared single-row INSERT, the values
// bound column by column as arrays, in one transaction.
class RawArrayMySql {
 public:
  explicit RawArrayMySql(const std::string& connection) : mysql_(benchraw::Connect(connection)) {
    if (mysql_) stmt_ = benchraw::PrepareHistoryInsert(mysql_);
  }
  ~RawArrayMySql() {
    if (stmt_) mysql_stmt_close(stmt_);
    if (mysql_) mysql_close(mysql_);
  }
  RawArrayMySql(const RawArrayMySql&) = delete;
  RawArrayMySql& operator=(const RawArrayMySql&) = delete;

  bool ok() const { return mysql_ && stmt_; }
  bool Pass(const std::vector<RawRow>& rows, int64_t time) {
    const std::string text = FormatTime(time).toStdString();
    const size_t n = rows.size();
    areas_.resize(n);
    channels_.resize(n);
    devices_.resize(n);
    deviceLengths_.resize(n);
    times_.assign(n, const_cast<char*>(text.c_str()));
    timeLengths_.assign(n, static_cast<unsigned long>(text.size()));
    for (auto& column : values_) column.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const RawRow& r = rows[i];
      areas_[i] = r.area;
      channels_[i] = r.channel;
      devices_[i] = const_cast<char*>(r.device.c_str());
      deviceLengths_[i] = static_cast<unsigned long>(r.device.size());
      for (int c = 0; c < 10; ++c) values_[c][i] = r.values[c];
    }
    MYSQL_BIND b[14];
    std::memset(b, 0, sizeof b);
    b[0].buffer_type = MYSQL_TYPE_LONG;
    b[0].buffer = areas_.data();
    b[1].buffer_type = MYSQL_TYPE_STRING;
    b[1].buffer = devices_.data();
    b[1].length = deviceLengths_.data();
    b[2].buffer_type = MYSQL_TYPE_LONG;
    b[2].buffer = channels_.data();
    b[3].buffer_type = MYSQL_TYPE_STRING;
    b[3].buffer = times_.data();
    b[3].length = timeLengths_.data();
    for (int c = 0; c < 10; ++c) {
      b[4 + c].buffer_type = MYSQL_TYPE_DOUBLE;
      b[4 + c].buffer = values_[c].data();
    }
    auto size = static_cast<unsigned int>(n);
    bool ok = mysql_query(mysql_, "start transaction") == 0;
    ok = ok && mysql_stmt_attr_set(stmt_, STMT_ATTR_ARRAY_SIZE, &size) == 0 && mysql_stmt_bind_param(stmt_, b) == 0 &&
         mysql_stmt_execute(stmt_) == 0;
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
  MYSQL_STMT* stmt_ = nullptr;
  std::vector<int> areas_, channels_;
  std::vector<char*> devices_, times_;
  std::vector<unsigned long> deviceLengths_, timeLengths_;
  std::vector<double> values_[10];
};

void BM_StoragePassVersusArrayMySql(benchmark::State& state) {
  if (MySqlConnection().empty()) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  Site site(static_cast<int>(state.range(0)), Engine::kMySql);
  if (!site.ok()) return state.SkipWithError("database did not open");
  RawArrayMySql raw(MySqlConnection());
  if (!raw.ok()) return state.SkipWithError("no raw connection");
  StoragePassVersusRaw(state, site, raw);
}
BENCHMARK(BM_StoragePassVersusArrayMySql)
    ->Arg(1280)
    ->Arg(10000)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// Rows of the history table, through the client library on its own connection.
int64_t CountRows(MYSQL* mysql) {
  int64_t n = -1;
  if (mysql_query(mysql, "select count(*) from history") != 0) return n;
  if (MYSQL_RES* result = mysql_store_result(mysql)) {
    if (MYSQL_ROW row = mysql_fetch_row(result)) n = row[0] ? std::atoll(row[0]) : -1;
    mysql_free_result(result);
  }
  return n;
}

void BM_OdbcVersusMySqlWriterCpu(benchmark::State& state) {
  if (MySqlConnection().empty()) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  const int n = static_cast<int>(state.range(0));
  Site site(n, Engine::kMySql);
  if (!site.ok()) return state.SkipWithError("database did not open");
  std::unique_ptr<CBasicDb> odbc = site.OpenOdbc();
  if (!odbc) return state.SkipWithError("the ODBC engine did not open");
  MYSQL* counter = benchraw::Connect(MySqlConnection());
  if (!counter) return state.SkipWithError("no raw connection");
  struct Closer {
    MYSQL* mysql;
    ~Closer() { mysql_close(mysql); }
  } closer{counter};
  int64_t now = 2'000'000'000;
  // One pass of each first: statements prepared, connections and caches warm.
  if (site.Tick(now) != n || site.TickOn(now + 300, odbc.get()) != n) {
    return state.SkipWithError("the first passes failed");
  }
  int64_t expected = CountRows(counter);
  double mysqlCpu = 0, odbcCpu = 0, mysqlWall = 0, odbcWall = 0;
  bool mysqlFirst = true;
  for (auto _ : state) {
    now += 600;  // each side's pass at its own time, every channel due again
    for (int side = 0; side < 2; ++side) {
      const bool mysql = (side == 0) == mysqlFirst;
      const auto start = std::chrono::steady_clock::now();
      const double cpu = ThreadCpu();
      const int stored = mysql ? site.Tick(now) : site.TickOn(now + 300, odbc.get());
      const double spent = ThreadCpu() - cpu;
      const double wall = Seconds(start);
      if (stored != n) return state.SkipWithError("the pass did not store every row");
      (mysql ? mysqlCpu : odbcCpu) += spent;
      (mysql ? mysqlWall : odbcWall) += wall;
      expected += n;
      if (CountRows(counter) != expected) return state.SkipWithError("rows missing from the table");
    }
    mysqlFirst = !mysqlFirst;
  }
  const auto passes = static_cast<double>(state.iterations());
  state.counters["mysql_cpu_ms"] = mysqlCpu * 1000 / passes;
  state.counters["odbc_cpu_ms"] = odbcCpu * 1000 / passes;
  state.counters["mysql_wall_ms"] = mysqlWall * 1000 / passes;
  state.counters["odbc_wall_ms"] = odbcWall * 1000 / passes;
  state.counters["ratio"] = odbcCpu / mysqlCpu;
}
BENCHMARK(BM_OdbcVersusMySqlWriterCpu)->Arg(152)->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace
