// The recorder's readings file imported into history: one day of a 128-channel recorder (1,440
// lines, 184,320 rows) through ImportReadingsCsv, against raw prepared inserts of the same rows in
// one transaction through the database library, on SQLite and (when ORVALIS_TEST_MYSQL names a
// server) on MariaDB. Both sides run in the same iteration on the same table, which is emptied
// before each side; wall time; the row count is checked after each side.

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/storage/schema.h"
#include "devconfig/import/readings_csv_import.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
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

constexpr int kChannels = 128;
constexpr int kLines = 1440;
constexpr int kRows = kChannels * kLines;

// An unset variable gives an empty string, which RunSideBySide takes as "no server" and skips on.
std::string MySqlConnection() {
  const char* env = std::getenv("ORVALIS_TEST_MYSQL");
  return env ? env : "";
}

// Takes the import's progress reports without showing them and answers its question about existing
// rows with yes, so a run needs no user.
class NullSink : public IReadingsImportSink {
 public:
  void SetRange(int64_t) override {}
  void SetProgress(int64_t, const QString&) override {}
  void SetStatus(const QString&) override {}
  void EnableCancel(bool) override {}
  Answer AskDeleteExisting() override { return kYes; }
};

// The time is kept as text because the raw SQLite side binds its pointer without copying; the rows
// must stay in place while they are inserted.
struct Row {
  int channel;
  std::string time;
  double temp, humi;
};

// A private program folder with the database that database.ini names, one stored recorder and its
// day file.
class Site {
 public:
  // Every early return leaves m_ok false, and RunSideBySide then skips the benchmark. The order
  // matters: folder and database.ini first, then the managers, then area A, then the device stored
  // in it.
  explicit Site(bool mysql) {
    setenv("ORVALIS_HOME", QFile::encodeName(m_dir.path()).constData(), 1);
    QDir::setCurrent(m_dir.path());
    QFile ini(m_dir.filePath(QStringLiteral("database.ini")));
    ini.open(QIODevice::WriteOnly);
    // MariaDB gets two lines, the word MYSQL and the connection text; SQLite gets one empty line.
    ini.write(mysql ? QByteArray("MYSQL\n") + QByteArray::fromStdString(MySqlConnection()) + "\n" : QByteArray("\n"));
    ini.close();
    // Both benchmarks run in one process, so managers left from before are dropped here and
    // Instance() below makes new ones after database.ini is written.
    korb::singleton<CDataBaseManager>::Destroy();
    korb::singleton<CReservoirAreaMgr>::Destroy();
    if (!korb::singleton<CDataBaseManager>::Instance()->Open()) return;
    RegisterModelClasses();
    auto* db = korb::singleton<CDataBaseManager>::Instance();
    // Whatever an earlier run left (MariaDB keeps its tables).
    for (DbTable table : kDbTables) {
      if (table != DbTable::User) db->Execute(QStringLiteral("delete from ") + QString::fromLatin1(TableName(table)));
    }
    auto* areas = korb::singleton<CReservoirAreaMgr>::Instance();
    if (areas->GetAreaId(QStringLiteral("A")) <= 0) areas->InsertArea(QStringLiteral("A"));
    // The resolver is installed for this one NewDevice call, after area A exists, and cleared
    // straight after it.
    CDeviceFoctory::SetAreaIdResolver([](const QString& a) { return korb::singleton<CReservoirAreaMgr>::Instance()->GetAreaId(a); });
    m_device.reset(korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
        QStringLiteral("R"), platform::Rect(), DEVICE_TYPE_QX310, QStringLiteral("77"), QStringLiteral("A"), nullptr));
    CDeviceFoctory::SetAreaIdResolver(nullptr);
    if (m_device->GetChannelCount() < kChannels || !areas->InsertDevice(m_device.get(), QStringLiteral("A"))) {
      std::fprintf(stderr, "device not stored: %s\n", db->GetLastError().toLocal8Bit().constData());
      return;
    }
    // Import writes through this connection, while Empty and Count go through the manager's. A
    // null result is noticed at the end of the constructor.
    m_db = db->OpenSecondConnection();

    // The file, and the rows that it gives (channel limits as the channels hold them).
    const int64_t base = QDateTime(QDate(2015, 3, 1), QTime(0, 0)).toSecsSinceEpoch();
    QByteArray text = "时间,序号";
    for (int k = 1; k <= kChannels; ++k) text += QStringLiteral(",温度%1,湿度%1").arg(k).toUtf8();
    text += "\r\n";
    for (int line = 0; line < kLines; ++line) {
      const int64_t time = base + line * 60;
      const QString timeText = FormatTime(time);
      text += timeText.toLatin1() + "," + QByteArray::number(line);
      for (int k = 1; k <= kChannels; ++k) {
        const double temp = (k * 7 + line) % 400 / 10.0 - 5, humi = (k * 3 + line) % 900 / 10.0;
        text += "," + QByteArray::number(temp, 'f', 1) + "," + QByteArray::number(humi, 'f', 1);
        m_rows.push_back({k, timeText.toStdString(), temp, humi});
      }
      text += "\r\n";
    }
    m_path = m_dir.filePath(QStringLiteral("day.csv"));
    QFile file(m_path);
    file.open(QIODevice::WriteOnly);
    // The rest of the text reaches the disk when the QFile is destroyed at the end of the
    // constructor, before Import can open the path.
    file.write(text);
    CChannel* first = m_device->FindChannel(1);
    // Channel 1's limits serve for the rows of every channel on the raw sides. Their order here is
    // the order of the insert's last eight columns.
    m_limits = {first->GetTempUpperLimit(),  first->GetTempUpperUpperLimit(), first->GetTempLowerLimit(),
                first->GetTempLowerLowerLimit(), first->GetHumiUpperLimit(),      first->GetHumiUpperUpperLimit(),
                first->GetHumiLowerLimit(),      first->GetHumiLowerLowerLimit()};
    m_ok = m_db != nullptr;
  }
  // The second connection and the device go before the managers. The folder is removed last, after
  // this body, when the database has been let go.
  ~Site() {
    m_db.reset();
    m_device.reset();
    korb::singleton<CReservoirAreaMgr>::Destroy();
    korb::singleton<CDataBaseManager>::Destroy();
  }
  bool ok() const { return m_ok; }
  void Empty() { korb::singleton<CDataBaseManager>::Instance()->Execute(QStringLiteral("delete from history")); }
  // Returns -1 when the query gives no row, so a failed count can't pass for an empty table.
  long long Count() {
    std::vector<QStringList> rows;
    korb::singleton<CDataBaseManager>::Instance()->QueryRows(QStringLiteral("select count(*) from history"), rows, 1);
    return rows.empty() || rows[0].isEmpty() ? -1 : rows[0][0].toLongLong();
  }
  DReadingsImportResult Import() {
    NullSink sink;
    std::atomic<bool> cancel{false};
    return ImportReadingsCsv(m_path, *m_device, *m_db, sink, cancel);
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
  std::vector<Row> m_rows;
  std::vector<double> m_limits;
  QString m_path;
};

// Fixes the template's Site type, so that the insert can be passed on as an ordinary function.
void RawSqlite(Site& site) { benchraw::InsertRowsSqlite(site); }

// Returns false when no connection could be made.
bool RawMySql(Site& site) {
  const std::string text = MySqlConnection();
  MYSQL* mysql = benchraw::Connect(text);
  if (!mysql) {
    return false;
  }
  MYSQL_STMT* stmt = benchraw::PrepareHistoryInsert(mysql);
  int area = site.AreaId(), channel = 0;
  const std::string deviceText = site.DeviceId();
  // The bindings point at these buffers, so both texts must be shorter than 32 characters; the
  // device number "77" has length 2.
  char device[32], time[32];
  std::snprintf(device, sizeof device, "%s", deviceText.c_str());
  unsigned long deviceLength = deviceText.size(), timeLength = 0;
  double values[10] = {};
  // Zeroed, so the fields not set below, such as the null indicators, mean a plain value that is
  // not null.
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
  // Parameters 5 to 14: values[0] and values[1] are temperature and humidity, values[2] to
  // values[9] the eight limits.
  for (int c = 0; c < 10; ++c) {
    bind[4 + c].buffer_type = MYSQL_TYPE_DOUBLE;
    bind[4 + c].buffer = &values[c];
  }
  // Binding stores addresses, not values, so one call is enough: each execute sends what the
  // variables hold at that moment. They must outlive the statement's last execute.
  mysql_stmt_bind_param(stmt, bind);
  // The limits are the same for every row and are filled in once, outside the loop.
  for (int c = 0; c < 8; ++c) values[2 + c] = site.Limits()[c];
  // Without an open transaction the server's default autocommit would commit each of the 184,320
  // inserts by itself.
  mysql_query(mysql, "start transaction");
  for (const Row& row : site.Rows()) {
    channel = row.channel;
    std::snprintf(time, sizeof time, "%s", row.time.c_str());
    timeLength = row.time.size();
    values[0] = row.temp;
    values[1] = row.humi;
    mysql_stmt_execute(stmt);
  }
  // Must come before the close, since the server rolls back a transaction left open by its
  // connection.
  mysql_query(mysql, "commit");
  mysql_stmt_close(stmt);
  mysql_close(mysql);
  return true;
}

void RunSideBySide(benchmark::State& state, bool mysql) {
  // Checked before the site is built, which would otherwise write an empty connection text into
  // database.ini.
  if (mysql && MySqlConnection().empty()) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  Site site(mysql);
  if (!site.ok()) return state.SkipWithError("the site could not be set up");
  benchraw::ProgramVersusRaw(
      state, site, mysql, kRows, "import_rows_per_s",
      [&] {
        const auto result = site.Import();
        // An import that ends normally but stores fewer rows than the file holds counts as failed.
        return result.end == DReadingsImportResult::kDone && result.stored == kRows;
      },
      RawSqlite, RawMySql);
}

void BM_ReadingsImportSqlite(benchmark::State& state) { RunSideBySide(state, false); }
void BM_ReadingsImportMySql(benchmark::State& state) { RunSideBySide(state, true); }
// Manual time counts just what is reported for each iteration, not the whole loop body. The fixed
// two iterations replace the library's own search for a count.
BENCHMARK(BM_ReadingsImportSqlite)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadingsImportMySql)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
