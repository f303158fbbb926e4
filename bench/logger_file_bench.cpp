// The stored-file download of the QX530_TH logger: parsing and storing a 20,000-record file (60,000
// history rows for three channels) on SQLite and, when ORVALIS_TEST_MYSQL names a server, on
// MariaDB, against the same rows written by the database library directly (prepared inserts in one
// transaction), both in the same iteration on the same table; and the completeness test of the receive loop over a 320 KB reply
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
#include "bench/side_by_side.h"
#include "bench/raw_sqlite.h"

#include <mysql.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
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
// folder names, its file, and the rows that the file gives.
struct Row {
  int channel;
  std::string time;
  double temp, humi;
};

class Site {
 public:
  explicit Site(bool mysql) : m_reply(FileReply(kRecords)) {
    setenv("ORVALIS_HOME", QFile::encodeName(m_dir.path()).constData(), 1);
    QDir::setCurrent(m_dir.path());
    QFile ini(m_dir.filePath(QStringLiteral("database.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write(mysql ? QByteArray("MYSQL\n") + QByteArray::fromStdString(MySqlConnection()) + "\n" : QByteArray("\n"));
    ini.close();
    korb::singleton<CDataBaseManager>::Destroy();
    m_ok = DataBaseManager::Instance()->Open();
    RegisterModelClasses();
    m_device.reset(korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
        QStringLiteral("L"), platform::Rect(), DEVICE_TYPE_QX530_TH, QStringLiteral("1"), QString(), nullptr));
    m_db = DataBaseManager::Instance()->OpenSecondConnection();
    m_info.flag = 1;
    m_info.interval = kInterval;
    m_info.count = kRecords;
    m_info.valid = 1;
    m_info.readFailed = 0;
    m_info.start = 1'500'000'000;
    CChannel* first = m_device->FindChannel(1);
    if (!first || m_device->GetChannelCount() != 3) {
      m_ok = false;
      return;
    }
    m_limits = {first->GetTempUpperLimit(),  first->GetTempUpperUpperLimit(), first->GetTempLowerLimit(),
                first->GetTempLowerLowerLimit(), first->GetHumiUpperLimit(),      first->GetHumiUpperUpperLimit(),
                first->GetHumiLowerLimit(),      first->GetHumiLowerLowerLimit()};
    for (std::uint32_t r = 0; r < kRecords; ++r) {
      const std::string time = FormatTime(m_info.start + static_cast<std::int64_t>(r) * kInterval).toStdString();
      for (int c = 1; c <= 3; ++c) m_rows.push_back({c, time, (200 + r % 100) / 10.0, 55.0});
    }
  }
  ~Site() {
    m_db.reset();
    m_device.reset();
    korb::singleton<CDataBaseManager>::Destroy();
  }
  bool ok() const { return m_ok && m_db && m_device; }
  void Empty() { DataBaseManager::Instance()->Execute(QStringLiteral("delete from history")); }
  long long Count() {
    std::vector<QStringList> rows;
    DataBaseManager::Instance()->QueryRows(QStringLiteral("select count(*) from history"), rows, 1);
    return rows.empty() || rows[0].isEmpty() ? -1 : rows[0][0].toLongLong();
  }
  DStoreResult Store() {
    std::atomic<bool> stop{false};
    return StoreLoggerFile(*m_db, *m_device, m_info, m_reply, nullptr, stop, nullptr);
  }
  QString DataFile() const { return m_dir.filePath(QStringLiteral("Data/Data")); }
  int AreaId() const { return m_device->GetAreaId(); }
  std::string DeviceId() const { return m_device->GetDeviceId().toStdString(); }
  const std::vector<Row>& Rows() const { return m_rows; }
  const std::vector<double>& Limits() const { return m_limits; }

 private:
  QTemporaryDir m_dir;
  bool m_ok = false;
  std::unique_ptr<CDevice> m_device;
  std::unique_ptr<CBasicDb> m_db;
  Bytes m_reply;
  DLoggerFileInfo m_info;
  std::vector<Row> m_rows;
  std::vector<double> m_limits;
};

// The same rows through sqlite3 directly: one prepared statement, one transaction.
void RawSqlite(Site& site) { benchraw::InsertRowsSqlite(site); }

// The same rows through the MariaDB client library directly: a prepared statement, one transaction.
bool RawMySql(Site& site) {
  MYSQL* mysql = benchraw::Connect(MySqlConnection());
  if (!mysql) return false;
  MYSQL_STMT* stmt = benchraw::PrepareHistoryInsert(mysql);
  int area = site.AreaId(), channel = 0;
  const std::string deviceText = site.DeviceId();
  char device[32], time[32];
  std::snprintf(device, sizeof device, "%s", deviceText.c_str());
  unsigned long deviceLength = deviceText.size(), timeLength = 0;
  double values[10] = {};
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
  for (int c = 0; c < 10; ++c) {
    bind[4 + c].buffer_type = MYSQL_TYPE_DOUBLE;
    bind[4 + c].buffer = &values[c];
  }
  mysql_stmt_bind_param(stmt, bind);
  for (int c = 0; c < 8; ++c) values[2 + c] = site.Limits()[c];
  mysql_query(mysql, "start transaction");
  for (const Row& row : site.Rows()) {
    channel = row.channel;
    std::snprintf(time, sizeof time, "%s", row.time.c_str());
    timeLength = row.time.size();
    values[0] = row.temp;
    values[1] = row.humi;
    mysql_stmt_execute(stmt);
  }
  mysql_query(mysql, "commit");
  mysql_stmt_close(stmt);
  mysql_close(mysql);
  return true;
}

// The program's store of the file and the raw inserts of its rows in the same iteration on the same
// table, emptied before each side; wall time; the row count checked after each side. Counter
// `ratio`: the program's rate over the raw rate.
void StoreVersusRaw(benchmark::State& state, bool mysql) {
  if (mysql && MySqlConnection().empty()) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  Site site(mysql);
  if (!site.ok()) return state.SkipWithError("the site could not be set up");
  constexpr long long kRows = 3LL * kRecords;
  benchraw::ProgramVersusRaw(
      state, site, mysql, kRows, "store_rows_per_s",
      [&] {
        const auto result = site.Store();
        return result.stored == kRows;
      },
      RawSqlite, RawMySql);
}

void BM_StoreLoggerFileVersusRawSqlite(benchmark::State& state) { StoreVersusRaw(state, false); }
void BM_StoreLoggerFileVersusRawMySql(benchmark::State& state) { StoreVersusRaw(state, true); }
BENCHMARK(BM_StoreLoggerFileVersusRawSqlite)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoggerFileVersusRawMySql)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
