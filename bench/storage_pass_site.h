#pragma once
// The site of the storage pass benchmarks: an area of QX310 recorders (128 channels each) acquiring
// on the database that database.ini in a private program folder names (SQLite, MariaDB through the
// MySQL engine, or the same server through the ODBC engine and the MariaDB ODBC driver), and the
// rows of a pass as the baselines write them.

#include "acquisition/drivers/drive.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/ado_db.h"
#include "core/storage/database_manager.h"
#include "core/storage/mysql_db.h"
#include "core/storage/reservoir_area_mgr.h"

#include "bench/recorder_site.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace benchsite {

inline std::string MySqlConnection() {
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
inline std::string OdbcConnection(const QTemporaryDir& dir) {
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
    CDeviceFoctory::SetDriveCreator([](int) { return new bench::ValueDrive; });
    CDriveManager::SetStoragePeriod(std::chrono::hours(24));
    bench::AddQx310Recorders(m_list, channels, m_channels);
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
  int Tick(int64_t now, IBackupWriter* backup = nullptr) { return m_manager->StorageTick(now, m_db.get(), backup); }
  // The same pass written through `db`.
  int TickOn(int64_t now, CBasicDb* db) { return m_manager->StorageTick(now, db, nullptr); }
  // A connection of the ODBC engine to the MariaDB site's server (null when it does not open).
  std::unique_ptr<CBasicDb> OpenOdbc() {
    auto db = std::make_unique<OdbcMySqlDb>();
    if (!db->Open(OdbcConnection(m_dir))) return nullptr;
    return db;
  }
  QString DataFile() const { return m_dir.filePath(QStringLiteral("Data/Data")); }
  QString Folder() const { return m_dir.path(); }
  size_t Channels() const { return m_channels.size(); }
  const std::vector<CChannel*>& ChannelList() const { return m_channels; }

 private:
  QTemporaryDir m_dir;
  bool m_ok = false;
  CDeviceList m_list;
  std::vector<CChannel*> m_channels;
  QObject m_view;
  std::unique_ptr<CDriveManager> m_manager;
  std::unique_ptr<CBasicDb> m_db;
};

// The rows of a pass as the baseline writes them: each channel's keys, and its values and limits
// with one decimal, as the program stores them.
struct RawRow {
  int area = 0;
  std::string device;
  int channel = 0;
  double values[10] = {};
};

inline std::vector<RawRow> RawRows(const Site& site) {
  std::vector<RawRow> rows;
  for (CChannel* c : site.ChannelList()) {
    RawRow r;
    r.area = c->GetAreaId();
    r.device = c->GetDeviceId().toStdString();
    r.channel = c->GetChannelNo();
    const double values[10] = {20.0f + static_cast<float>(c->GetChannelNo()) / 10, 50, c->GetTempUpperLimit(),
                               c->GetTempUpperUpperLimit(), c->GetTempLowerLimit(), c->GetTempLowerLowerLimit(),
                               c->GetHumiUpperLimit(), c->GetHumiUpperUpperLimit(), c->GetHumiLowerLimit(),
                               c->GetHumiLowerLowerLimit()};
    for (int i = 0; i < 10; ++i) r.values[i] = *StoredOneDecimal(values[i]);
    rows.push_back(std::move(r));
  }
  return rows;
}

inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of this thread, in seconds (shown beside the wall times: on a busy machine it tells the
// work from the waiting).
inline double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One storage pass of N due channels against the baseline writing the same rows (at the next
// second, so the key takes both) to the same table of the same database: the two sides take turns
// within each iteration, their order alternating, and the table's row count is checked after each.
// Wall time; the reported time is the program's. `ratio` is the baseline's time over the program's
// (1 when the program is as fast).
template <typename Raw>
void StoragePassVersusRaw(benchmark::State& state, Site& site, Raw& raw) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<RawRow> rows = RawRows(site);
  if (static_cast<int>(rows.size()) != n) return state.SkipWithError("the site has the wrong number of channels");
  double program = 0, baseline = 0, programCpu = 0, baselineCpu = 0;
  int64_t now = 2'000'000'000;
  // One pass of each side first: statements prepared, connections and caches warm.
  if (site.Tick(now) != n || !raw.Pass(rows, now + 1)) return state.SkipWithError("the first passes failed");
  int64_t expected = raw.Count();
  bool programFirst = true;
  for (auto _ : state) {
    now += 300;
    double programSeconds = 0;
    for (int side = 0; side < 2; ++side) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu = ThreadCpu();
      if ((side == 0) == programFirst) {
        const int stored = site.Tick(now);
        programSeconds = Seconds(start);
        programCpu += ThreadCpu() - cpu;
        if (stored != n) return state.SkipWithError("the pass did not store every row");
      } else {
        if (!raw.Pass(rows, now + 1)) return state.SkipWithError("the baseline failed");
        baseline += Seconds(start);
        baselineCpu += ThreadCpu() - cpu;
      }
      expected += n;
      if (raw.Count() != expected) return state.SkipWithError("rows missing from the table");
    }
    programFirst = !programFirst;
    program += programSeconds;
    state.SetIterationTime(programSeconds);
  }
  state.counters["pass_rows_per_s"] = static_cast<double>(n) * static_cast<double>(state.iterations()) / program;
  state.counters["raw_rows_per_s"] = static_cast<double>(n) * static_cast<double>(state.iterations()) / baseline;
  state.counters["pass_cpu_ms"] = programCpu * 1000 / static_cast<double>(state.iterations());
  state.counters["raw_cpu_ms"] = baselineCpu * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = baseline / program;
}

}  // namespace benchsite
