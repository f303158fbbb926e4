// A readings CSV import of 100,000 lines (ten channels, 10,000 times each) through
// ImportCsvRecords, against raw prepared inserts of the same rows in one transaction through the
// database library, on SQLite and (when ORVALIS_TEST_MYSQL names a server) on MariaDB. Both sides
// run in the same iteration on the same table, which is emptied before each side; wall time; the
// row count is checked after each side. Counter `ratio`: the import's rate over the raw rate.

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/storage/schema.h"
#include "history/csv_record_import.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bench/raw_mysql.h"
#include "bench/side_by_side.h"

#include <mysql.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Ten channels at 10,000 times give kRows = 100,000, the number of rows each side must leave in
// the table.
constexpr int kChannels = 10;
constexpr int kTimes = 10000;
constexpr int kRows = kChannels * kTimes;
// Limits of every line, in table order (upper, upper-upper, lower, lower-lower; temperature, humidity).
constexpr double kLimits[8] = {30, 35, 5, 0, 80, 90, 20, 10};

// An unset variable comes back as an empty string, which RunSideBySide tests before it builds a
// MariaDB site.
std::string MySqlConnection() {
  const char* env = std::getenv("ORVALIS_TEST_MYSQL");
  return env ? env : "";
}

// Discards every progress report, so that showing progress adds no more than an empty virtual call
// to the import's time.
class NullSink : public ICsvImportSink {
 public:
  void SetRange(int64_t) override {}
  void SetProgress(int64_t, const QString&) override {}
  void SetStatus(const QString&) override {}
};

// One reading as the raw side binds it; the time is already text, so no date formatting falls into
// the raw side's loop.
struct Row {
  int channel;
  std::string time;
  double temp, humi;
};

// A private program folder with the database that database.ini names, one area, one device with
// its channels, and the readings file.
class Site {
 public:
  // Any early return leaves m_ok false. The environment variable, the working folder and
  // database.ini come first, and the old singletons are destroyed after them, so that the manager
  // created next starts out in this folder.
  explicit Site(bool mysql) {
    setenv("ORVALIS_HOME", QFile::encodeName(m_dir.path()).constData(), 1);
    QDir::setCurrent(m_dir.path());
    QFile ini(m_dir.filePath(QStringLiteral("database.ini")));
    ini.open(QIODevice::WriteOnly);
    // MariaDB gets two lines, the word MYSQL and the connection string; SQLite gets a single empty
    // line.
    ini.write(mysql ? QByteArray("MYSQL\n") + QByteArray::fromStdString(MySqlConnection()) + "\n" : QByteArray("\n"));
    ini.close();
    korb::singleton<CDataBaseManager>::Destroy();
    korb::singleton<CReservoirAreaMgr>::Destroy();
    auto* db = korb::singleton<CDataBaseManager>::Instance();
    if (!db->Open()) return;
    // A MariaDB database outlives the temporary folder, so rows of an earlier run could still be
    // there and collide with the inserts below. The User table is left as it is.
    for (DbTable table : kDbTables) {
      if (table != DbTable::User) db->Execute(QStringLiteral("delete from ") + QString::fromLatin1(TableName(table)));
    }
    // The area, device and channel names inserted here must match the CSV text below letter for
    // letter: its lines carry names, while the raw rows carry 1, "04A" and the channel number.
    db->Execute(QStringLiteral("insert into reservoir_area(reservoir_id, reservoir_name) values(1, ?)"),
                {QStringLiteral("一号库")});
    db->Execute(QStringLiteral("insert into device values(1, '04A', '04A', ?, 4, 5, 1, 3, 9600, '', 0, 1, 60)"),
                {QStringLiteral("冷柜")});
    for (int k = 1; k <= kChannels; ++k) {
      db->Execute(QStringLiteral("insert into channel values(1, '04A', ?, ?, 60, 30, 255, 65280, '℃', '%RH', 1, 1, 0, 5)"),
                  {k, QStringLiteral("通道%1").arg(k)});
    }
    // The import writes through this second connection, while Empty and Count go through the
    // manager's own. A null result makes ok() false.
    m_db = db->OpenSecondConnection();

    const int64_t base = QDateTime(QDate(2015, 3, 1), QTime(0, 0)).toSecsSinceEpoch();
    QString text = QStringLiteral("库区,设备,通道,时间,温度,湿度,温度上限,温度下限,湿度上限,湿度下限,上上限,下下限,湿上上限,湿下下限\r\n");
    for (int t = 0; t < kTimes; ++t) {
      // One step of t is one minute: t = 0 gives 00:00:00 and t = 1359 gives 22:39:00 on the same
      // day.
      const QString time = QDateTime::fromSecsSinceEpoch(base + t * 60).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      for (int k = 1; k <= kChannels; ++k) {
        // The remainder is taken in integers before the division, so values have one decimal and
        // lose nothing in the text. For k = 1, t = 0: 7 / 10.0 - 5 = -4.3 and 3 / 10.0 = 0.3.
        // Temperatures run from -5.0 to 34.9, humidities from 0.0 to 89.9.
        const double temp = (k * 7 + t) % 400 / 10.0 - 5, humi = (k * 3 + t) % 900 / 10.0;
        // The limits are those of kLimits in the file's column order: upper and lower of both
        // quantities first, then the outer limits. A change to one must be made in the other.
        text += QStringLiteral("一号库,冷柜,通道%1,%2,%3,%4,30,5,80,20,35,0,90,10\r\n")
                    .arg(k)
                    .arg(time, QString::number(temp, 'f', 1), QString::number(humi, 'f', 1));
        m_rows.push_back({k, time.toStdString(), temp, humi});
      }
    }
    m_path = m_dir.filePath(QStringLiteral("readings.csv"));
    // The local QFile closes when the constructor ends, so the whole text is on disk before Import
    // opens the path.
    QFile file(m_path);
    file.open(QIODevice::WriteOnly);
    file.write(WideToAnsi(text));
    m_ok = m_db != nullptr;
  }
  // The second connection goes before the manager that opened it, and both before the folder that
  // holds the SQLite file.
  ~Site() {
    m_db.reset();
    korb::singleton<CReservoirAreaMgr>::Destroy();
    korb::singleton<CDataBaseManager>::Destroy();
  }
  bool ok() const { return m_ok; }
  void Empty() { korb::singleton<CDataBaseManager>::Instance()->Execute(QStringLiteral("delete from history")); }
  // Returns -1 when the query yields nothing, which no real count can equal, so a failed query is
  // not taken for an empty table.
  long long Count() {
    std::vector<QStringList> rows;
    korb::singleton<CDataBaseManager>::Instance()->QueryRows(QStringLiteral("select count(*) from history"), rows, 1);
    return rows.empty() || rows[0].isEmpty() ? -1 : rows[0][0].toLongLong();
  }
  DCsvImportResult Import() {
    NullSink sink;
    std::atomic<bool> cancel{false};
    return ImportCsvRecords(m_path, CsvImportKind::kReadings, *m_db, sink, cancel);
  }
  QString DataFile() const { return m_dir.filePath(QStringLiteral("Data/Data")); }
  const std::vector<Row>& Rows() const { return m_rows; }

 private:
  // Declared first and therefore destroyed last: the folder is removed after the other members are
  // gone.
  QTemporaryDir m_dir;
  bool m_ok = false;
  std::unique_ptr<CBasicDb> m_db;
  std::vector<Row> m_rows;
  QString m_path;
};

void RawSqlite(Site& site) {
  sqlite3* db = nullptr;
  sqlite3_open(site.DataFile().toUtf8().constData(), &db);
  // Waits up to five seconds for a lock held by one of the site's connections instead of failing
  // at once.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "insert into history values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &stmt, nullptr);
  // Without the explicit transaction SQLite would commit after each row, and the baseline would
  // measure commits rather than inserts.
  sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
  for (const Row& row : site.Rows()) {
    sqlite3_bind_int(stmt, 1, 1);
    sqlite3_bind_text(stmt, 2, "04A", -1, SQLITE_STATIC);
    sqlite3_bind_int(stmt, 3, row.channel);
    // SQLITE_STATIC makes SQLite keep the pointer without copying; the string lives in the site's
    // rows, which stay unchanged throughout the loop.
    sqlite3_bind_text(stmt, 4, row.time.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_double(stmt, 5, row.temp);
    sqlite3_bind_double(stmt, 6, row.humi);
    // c = 0 to 7 fills parameters 7 to 14, the last eight of the fourteen.
    for (int c = 0; c < 8; ++c) sqlite3_bind_double(stmt, 7 + c, kLimits[c]);
    sqlite3_step(stmt);
    // A statement must be reset before it can be bound and stepped again.
    sqlite3_reset(stmt);
  }
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  // The statement is finalized first, since sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Returns false when no connection can be made. The parameters are bound once, by address; the
// loop then only changes the variables and executes.
bool RawMySql(Site& site) {
  MYSQL* mysql = benchraw::Connect(MySqlConnection());
  if (!mysql) return false;
  MYSQL_STMT* stmt = benchraw::PrepareHistoryInsert(mysql);
  int area = 1, channel = 0;
  char device[] = "04A";
  char time[32];
  unsigned long deviceLength = 3, timeLength = 0;
  double values[10] = {};
  // Zeroed so that unset members keep their defaults; a null is_null pointer means the value is
  // not NULL.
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
    // values[0] and values[1] are the reading, values[2] to values[9] the limits; they land in
    // bind[4] to bind[13].
    bind[4 + c].buffer_type = MYSQL_TYPE_DOUBLE;
    bind[4 + c].buffer = &values[c];
  }
  mysql_stmt_bind_param(stmt, bind);
  for (int c = 0; c < 8; ++c) values[2 + c] = kLimits[c];
  mysql_query(mysql, "start transaction");
  for (const Row& row : site.Rows()) {
    channel = row.channel;
    std::snprintf(time, sizeof time, "%s", row.time.c_str());
    // The length is read through the bound pointer at each execute. The time format gives 19
    // characters, well within the 32-byte buffer.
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

void RunSideBySide(benchmark::State& state, bool mysql) {
  if (mysql && MySqlConnection().empty()) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  Site site(mysql);
  if (!site.ok()) return state.SkipWithError("the site could not be set up");
  benchraw::ProgramVersusRaw(
      state, site, mysql, kRows, "import_rows_per_s",
      [&] {
        const auto result = site.Import();
        // A finished import that stored fewer than 100,000 rows counts as failed, so skipped lines
        // cannot pass for speed.
        return result.end == DCsvImportResult::kDone && result.stored == kRows;
      },
      RawSqlite, RawMySql);
}

void BM_CsvReadingsImportSqlite(benchmark::State& state) { RunSideBySide(state, false); }
void BM_CsvReadingsImportMySql(benchmark::State& state) { RunSideBySide(state, true); }
// The iteration count is fixed because one iteration already writes 200,000 rows, half of them by
// each side.
BENCHMARK(BM_CsvReadingsImportSqlite)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvReadingsImportMySql)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
