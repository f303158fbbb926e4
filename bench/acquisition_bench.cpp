// One pass of the storage thread: N due channels (100, 1,280 and 10,000) stored as history rows in
// one transaction, on SQLite and, when ORVALIS_TEST_MYSQL names a server, on MariaDB; against the
// same rows written by the database library directly (prepared inserts in one transaction) in the
// same run. Each pass writes a new time, so every row is a new row.

#include "core/storage/ado_db.h"
#include "core/storage/mysql_db.h"
#include "acquisition/drivers/drive.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel_models.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/database_manager.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include "bench/raw_mysql.h"

#include <mysql.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Serves a value for every channel of every device.
class ValueDrive : public CDrive {
 public:
  int GetTypeCode() const override { return DEVICE_TYPE_QX310; }
  bool GetValue(const QString&, int16_t no, DValuePair& v) override {
    v.value1 = 20.0f + static_cast<float>(no) / 10;
    v.value2 = 50;
    return true;
  }
  bool StartSerial(int, int, int) override { return true; }
  void StopSerial() override {}
  bool StartNetwork(const QString&, int, int) override { return true; }
  void StopNetwork() override {}
  int AddDevice(const DDeviceInfo&) override { return ++m_count, 1; }
  void RemoveDevice(const QString&, const QString&) override { --m_count; }
  int GetDeviceCount() override { return m_count; }

 private:
  int m_count = 0;
};

std::string MySqlConnection() {
  const char* env = std::getenv("ORVALIS_TEST_MYSQL");
  return env ? env : "";
}

// An area of QX310 recorders (128 channels each) acquiring on the database that database.ini in
// a private program folder names.
enum class Engine { kSqlite, kMySql, kOdbc };

// The ODBC engine with the MySQL words, on the same server through the MariaDB ODBC driver.
class OdbcMySqlDb final : public CAdoDb {
 public:
  const SqlDialect& GetDialect() const override { return m_dialect; }

 private:
  SqlDialect m_dialect = SqlDialect::MySql("utf8mb4_nopad_bin");
};

// The ODBC connection string to the server of ORVALIS_TEST_MYSQL; a private driver registry unless
// ODBCSYSINI names one.
std::string OdbcConnection(const QTemporaryDir& dir) {
  MySqlSettings s;
  if (!ParseMySqlConnection(MySqlConnection(), s)) return {};
  if (!std::getenv("ODBCSYSINI")) {
    QFile registry(dir.filePath(QStringLiteral("odbcinst.ini")));
    registry.open(QIODevice::WriteOnly);
    registry.write("[MariaDB]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\n");
    registry.close();
    setenv("ODBCSYSINI", QFile::encodeName(dir.path()).constData(), 1);
  }
  return "DRIVER={MariaDB};SERVER=" + s.host + ";PORT=" + std::to_string(s.port) + ";DATABASE=" + s.database +
         ";UID=" + s.user + ";PWD=" + s.password + ";CHARSET=utf8mb4;";
}

class Site {
 public:
  Site(int channels, bool mysql) : Site(channels, mysql ? Engine::kMySql : Engine::kSqlite) {}
  Site(int channels, Engine engine) {
    const bool mysql = engine != Engine::kSqlite;
    setenv("ORVALIS_HOME", QFile::encodeName(m_dir.path()).constData(), 1);
    QDir::setCurrent(m_dir.path());
    QFile ini(m_dir.filePath(QStringLiteral("database.ini")));
    ini.open(QIODevice::WriteOnly);
    if (engine == Engine::kOdbc) {
      CDataBaseManager::SetEngineFactory([](DbEngineKind) { return std::make_unique<OdbcMySqlDb>(); });
      ini.write("SQLSERVER\n" + QByteArray::fromStdString(OdbcConnection(m_dir)) + "\n");
    } else {
      CDataBaseManager::SetEngineFactory({});
      ini.write(mysql ? QByteArray("MYSQL\n") + QByteArray::fromStdString(MySqlConnection()) + "\n" : QByteArray("\n"));
    }
    ini.close();
    korb::singleton<CDataBaseManager>::Destroy();
    m_ok = DataBaseManager::Instance()->Open();
    if (mysql) DataBaseManager::Instance()->Execute(QStringLiteral("delete from history"));
    RegisterModelClasses();
    CDeviceFoctory::SetDriveCreator([](int) { return new ValueDrive; });
    CDriveManager::SetStoragePeriod(std::chrono::hours(24));
    for (int d = 0; d * 128 < channels; ++d) {
      auto* device = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
          QStringLiteral("R%1").arg(d), platform::Rect(), DEVICE_TYPE_QX310, QString::number(d + 1), QString(), nullptr);
      device->SetSerialPort(1);
      std::vector<CChannel*> all;
      device->GetChannels(all);
      for (size_t i = 0; i < all.size(); ++i) {
        if (d * 128 + static_cast<int>(i) >= channels) device->RemoveChannel(all[i]);
      }
      device->GetChannels(m_channels);
      m_list.AddDevice(device);
    }
    m_manager = std::make_unique<CDriveManager>();
    m_manager->StartArea(QStringLiteral("A"), &m_list, &m_view);
    for (CChannel* c : m_channels) {
      c->ResetForAcquisition(1);
      c->SetValues(1, 20, 50);
    }
    m_db = DataBaseManager::Instance()->OpenSecondConnection();
  }
  ~Site() {
    m_manager->Shutdown();
    m_manager.reset();
    m_db.reset();
    korb::singleton<CDataBaseManager>::Destroy();
    CDataBaseManager::SetEngineFactory({});
    CDeviceFoctory::SetDriveCreator(nullptr);
  }
  bool ok() const { return m_ok && m_db; }
  int Tick(int64_t now) { return m_manager->StorageTick(now, m_db.get(), nullptr); }
  QString DataFile() const { return m_dir.filePath(QStringLiteral("Data/Data")); }
  size_t Channels() const { return m_channels.size(); }

 private:
  QTemporaryDir m_dir;
  bool m_ok = false;
  CDeviceList m_list;
  std::vector<CChannel*> m_channels;
  QObject m_view;
  std::unique_ptr<CDriveManager> m_manager;
  std::unique_ptr<CBasicDb> m_db;
};

void BM_StorageTickSqlite(benchmark::State& state) {
  Site site(static_cast<int>(state.range(0)), false);
  if (!site.ok()) return state.SkipWithError("database did not open");
  int64_t now = 2'000'000'000;
  for (auto _ : state) {
    now += 300;
    if (site.Tick(now) != static_cast<int>(site.Channels())) return state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StorageTickSqlite)->Arg(100)->Arg(1280)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same rows through sqlite3 directly: one prepared statement, one transaction per pass.
void BM_RawInsertSqlite(benchmark::State& state) {
  Site site(1, false);  // for the schema and the file
  sqlite3* db = nullptr;
  sqlite3_open(site.DataFile().toUtf8().constData(), &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "insert into history values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &stmt, nullptr);
  int64_t now = 2'000'000'000;
  for (auto _ : state) {
    now += 300;
    const std::string time = FormatTime(now).toStdString();
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    for (int i = 0; i < state.range(0); ++i) {
      sqlite3_bind_int(stmt, 1, 1);
      sqlite3_bind_text(stmt, 2, "01", -1, SQLITE_STATIC);
      sqlite3_bind_int(stmt, 3, i);
      sqlite3_bind_text(stmt, 4, time.c_str(), -1, SQLITE_STATIC);
      for (int c = 5; c <= 14; ++c) sqlite3_bind_double(stmt, c, 20.5);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawInsertSqlite)->Arg(100)->Arg(1280)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_StorageTickMySql(benchmark::State& state) {
  if (MySqlConnection().empty()) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  Site site(static_cast<int>(state.range(0)), true);
  if (!site.ok()) return state.SkipWithError("database did not open");
  int64_t now = 2'000'000'000;
  for (auto _ : state) {
    now += 300;
    if (site.Tick(now) != static_cast<int>(site.Channels())) return state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StorageTickMySql)->Arg(100)->Arg(1280)->Arg(10000)->Unit(benchmark::kMillisecond);

// One storage pass through the ODBC engine (the SQL Server and Oracle engines' code) on the same
// server: compare with BM_StorageTickMySql/1280 of the same run.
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
BENCHMARK(BM_StorageTickOdbc)->Arg(1280)->Unit(benchmark::kMillisecond);

// The same rows through the MariaDB client library directly: a prepared statement, one transaction.
void BM_RawInsertMySql(benchmark::State& state) {
  const std::string text = MySqlConnection();
  if (text.empty()) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  Site site(1, true);  // for the schema
  MYSQL* mysql = benchraw::Connect(text);
  if (!mysql) {
    return state.SkipWithError("no connection");
  }
  MYSQL_STMT* stmt = benchraw::PrepareHistoryInsert(mysql);
  int area = 2, channel = 0;
  char device[] = "02";
  char time[32];
  unsigned long deviceLength = 2, timeLength = 0;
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
  int64_t now = 2'000'000'000;
  for (auto _ : state) {
    now += 300;
    const std::string t = FormatTime(now).toStdString();
    std::snprintf(time, sizeof time, "%s", t.c_str());
    timeLength = t.size();
    mysql_query(mysql, "start transaction");
    for (channel = 0; channel < state.range(0); ++channel) mysql_stmt_execute(stmt);
    mysql_query(mysql, "commit");
  }
  mysql_stmt_close(stmt);
  mysql_close(mysql);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawInsertMySql)->Arg(100)->Arg(1280)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
