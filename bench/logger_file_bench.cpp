// The stored-file download of the QX530_TH logger: parsing and storing a 20,000-record file (60,000
// history rows for three channels) on SQLite and, when ORVALIS_TEST_MYSQL names a server, on
// MariaDB, against the same rows written by the database library directly (prepared inserts in one
// transaction) in the same run; and the completeness test of the receive loop over a 320 KB reply
// arriving in 4 KB pieces, which must stay linear in the bytes received.

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/database_manager.h"
#include "devconfig/logger_exchange.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bench/raw_mysql.h"

#include <mysql.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRecords = 20000;
constexpr int kInterval = 60;

std::string MySqlConnection() {
  const char* env = std::getenv("ORVALIS_TEST_MYSQL");
  return env ? env : "";
}

// The reply of a file of `records` records from device 1.
Bytes FileReply(std::uint32_t records) {
  Bytes reply{1, 0x13, 0, 0, 0, 0};
  for (std::uint32_t r = 0; r < records; ++r) {
    for (int c = 0; c < 3; ++c) {
      const std::uint16_t t = static_cast<std::uint16_t>(200 + (r % 100)), h = 550;
      reply.push_back(t & 0xFF), reply.push_back(t >> 8);
      reply.push_back(h & 0xFF), reply.push_back(h >> 8);
    }
    reply.insert(reply.end(), 4, 0);
  }
  AppendCrc16(&reply);
  return reply;
}

// One QX530_TH logger (three channels) on the database that database.ini in a private program
// folder names.
class Site {
 public:
  explicit Site(bool mysql) {
    setenv("ORVALIS_HOME", QFile::encodeName(m_dir.path()).constData(), 1);
    QDir::setCurrent(m_dir.path());
    QFile ini(m_dir.filePath(QStringLiteral("database.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write(mysql ? QByteArray("MYSQL\n") + QByteArray::fromStdString(MySqlConnection()) + "\n" : QByteArray("\n"));
    ini.close();
    korb::singleton<CDataBaseManager>::Destroy();
    m_ok = DataBaseManager::Instance()->Open();
    if (mysql) DataBaseManager::Instance()->Execute(QStringLiteral("delete from history"));
    RegisterModelClasses();
    m_device.reset(korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
        QStringLiteral("L"), platform::Rect(), DEVICE_TYPE_QX530_TH, QStringLiteral("1"), QString(), nullptr));
    m_db = DataBaseManager::Instance()->OpenSecondConnection();
  }
  ~Site() {
    m_db.reset();
    m_device.reset();
    korb::singleton<CDataBaseManager>::Destroy();
  }
  bool ok() const { return m_ok && m_db && m_device; }
  CBasicDb& db() { return *m_db; }
  CDevice& device() { return *m_device; }
  QString DataFile() const { return m_dir.filePath(QStringLiteral("Data/Data")); }

 private:
  QTemporaryDir m_dir;
  bool m_ok = false;
  std::unique_ptr<CDevice> m_device;
  std::unique_ptr<CBasicDb> m_db;
};

void StoreFile(benchmark::State& state, bool mysql) {
  Site site(mysql);
  if (!site.ok()) return state.SkipWithError("database did not open");
  const Bytes reply = FileReply(kRecords);
  DLoggerFileInfo info;
  info.flag = 1;
  info.interval = kInterval;
  info.count = kRecords;
  info.valid = 1;
  info.readFailed = 0;
  info.start = 1'500'000'000;
  std::atomic<bool> stop{false};
  for (auto _ : state) {
    info.start += static_cast<std::int64_t>(kRecords) * kInterval + 3600;  // a new period: every row is new
    const DStoreResult result = StoreLoggerFile(site.db(), site.device(), info, reply, nullptr, stop, nullptr);
    if (result.stored != static_cast<int>(3 * kRecords)) return state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * 3 * kRecords);
}

void BM_StoreLoggerFileSqlite(benchmark::State& state) { StoreFile(state, false); }
BENCHMARK(BM_StoreLoggerFileSqlite)->Unit(benchmark::kMillisecond);

void BM_StoreLoggerFileMySql(benchmark::State& state) {
  if (MySqlConnection().empty()) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  StoreFile(state, true);
}
BENCHMARK(BM_StoreLoggerFileMySql)->Unit(benchmark::kMillisecond);

// The same 60,000 rows through sqlite3 directly: one prepared statement, one transaction.
void BM_RawInsertSqlite(benchmark::State& state) {
  Site site(false);  // for the schema and the file
  sqlite3* db = nullptr;
  sqlite3_open(site.DataFile().toUtf8().constData(), &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "insert into history values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &stmt, nullptr);
  int64_t start = 1'500'000'000;
  for (auto _ : state) {
    start += static_cast<std::int64_t>(kRecords) * kInterval + 3600;
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    for (std::uint32_t r = 0; r < kRecords; ++r) {
      const std::string time = FormatTime(start + r * kInterval).toStdString();
      for (int c = 1; c <= 3; ++c) {
        sqlite3_bind_int(stmt, 1, 1);
        sqlite3_bind_text(stmt, 2, "101", -1, SQLITE_STATIC);
        sqlite3_bind_int(stmt, 3, c);
        sqlite3_bind_text(stmt, 4, time.c_str(), -1, SQLITE_TRANSIENT);
        for (int k = 5; k <= 14; ++k) sqlite3_bind_double(stmt, k, 20.5);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
      }
    }
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * 3 * kRecords);
}
BENCHMARK(BM_RawInsertSqlite)->Unit(benchmark::kMillisecond);

// The same rows through the MariaDB client library directly: a prepared statement, one transaction.
void BM_RawInsertMySql(benchmark::State& state) {
  const std::string text = MySqlConnection();
  if (text.empty()) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  Site site(true);  // for the schema
  MYSQL* mysql = benchraw::Connect(text);
  if (!mysql) {
    return state.SkipWithError("no connection");
  }
  MYSQL_STMT* stmt = benchraw::PrepareHistoryInsert(mysql);
  int area = 2, channel = 0;
  char device[] = "201";
  char time[32];
  unsigned long deviceLength = 3, timeLength = 0;
  double value = 20.5;
  MYSQL_BIND bind[14] = {};
  bind[0].buffer_type = MYSQL_TYPE_LONG;
  bind[0].buffer = &area;
  bind[1].buffer_type = MYSQL_TYPE_STRING;
  bind[1].buffer = device;
  bind[1].length = &deviceLength;
  bind[2].buffer_type = MYSQL_TYPE_LONG;
  bind[2].buffer = &channel;
  bind[3].buffer_type = MYSQL_TYPE_STRING;
  bind[3].buffer = time;
  bind[3].length = &timeLength;
  for (int c = 4; c < 14; ++c) {
    bind[c].buffer_type = MYSQL_TYPE_DOUBLE;
    bind[c].buffer = &value;
  }
  mysql_stmt_bind_param(stmt, bind);
  int64_t start = 1'500'000'000;
  for (auto _ : state) {
    start += static_cast<std::int64_t>(kRecords) * kInterval + 3600;
    mysql_query(mysql, "start transaction");
    for (std::uint32_t r = 0; r < kRecords; ++r) {
      const std::string t = FormatTime(start + r * kInterval).toStdString();
      std::snprintf(time, sizeof time, "%s", t.c_str());
      timeLength = t.size();
      for (channel = 1; channel <= 3; ++channel) mysql_stmt_execute(stmt);
    }
    mysql_query(mysql, "commit");
  }
  mysql_stmt_close(stmt);
  mysql_close(mysql);
  state.SetItemsProcessed(state.iterations() * 3 * kRecords);
}
BENCHMARK(BM_RawInsertMySql)->Unit(benchmark::kMillisecond);

// The receive loop's completeness test after every 4 KB piece of a 320 KB reply.
void BM_FileCompletenessWhileReceiving(benchmark::State& state) {
  const std::uint32_t records = (320 * 1024 - 8) / 16;
  const Bytes reply = FileReply(records);
  for (auto _ : state) {
    int complete = 0;
    for (std::size_t size = 4096; size < reply.size() + 4096; size += 4096) {
      complete += IsFileReplyComplete(reply.data(), std::min(size, reply.size()), records) ? 1 : 0;
    }
    if (complete != 1) return state.SkipWithError("completeness wrong");
    benchmark::DoNotOptimize(complete);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_FileCompletenessWhileReceiving)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
