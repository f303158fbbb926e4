// The query workers on SQLite and MariaDB: both layouts of readings, alarm records, backup tables,
// a stop half-way, a failed statement and a wait while a query runs.

#include "core/storage/mysql_db.h"
#include "core/storage/sqlite_db.h"
#include "history/history_list_model.h"
#include "history/history_query.h"
#include "history/history_sql.h"
#include "core/korb/helpers.h"
#include "tests/core/storage/db_test_env.h"
#include "tests/core/storage/sqlite_damage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using dbtest::Engine;

// Both helpers work in local time, so a time turned into seconds and back gives the same text in
// any time zone: At(10, 0, 7) becomes "2024-05-01 10:00:07".
int64_t At(int h, int m, int s) { return QDateTime(QDate(2024, 5, 1), QTime(h, m, s)).toSecsSinceEpoch(); }
QString Text(int64_t time) { return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

const QString kArea = QStringLiteral("一号库");
const QString kCooler = QStringLiteral("冷柜");
const QString kLogger = QStringLiteral("记录仪");  // type 7: temperature only

// Records what the workers feed to the curve; may stop the query at a given point.
class RecordingFeed : public IHistoryCurveFeed {
 public:
  // Clearing here means that points holds the samples of the latest query, while removals goes on
  // counting across queries.
  void RemoveAllLines() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++removals;
    points.clear();
  }
  void AddHistoryPoint(const DHistorySample& sample) override {
    // The hook is copied under the lock and called after its release, so it may stop the query or
    // read the feed without blocking on this mutex.
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex);
      points.push_back(sample);
      // Compared after the push, so with hookAt = 3 the third sample is already recorded when the
      // hook runs. The test is for equality, so it fires once per query and not for each later
      // sample.
      if (static_cast<int>(points.size()) == hookAt) hook = onPoint;
    }
    if (hook) hook();
    // Sleeping outside the lock slows the query without keeping the test from reading points.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }
  void Redraw() override { ++redraws; }

  std::mutex mutex;
  int removals = 0;
  // Atomic because Redraw() counts without taking the mutex.
  std::atomic<int> redraws{0};
  std::vector<DHistorySample> points;
  int hookAt = -1;
  std::function<void()> onPoint;
  std::chrono::milliseconds delay{0};
};

class HistoryQueryDbTest : public ::testing::TestWithParam<Engine> {
 protected:
  // The end of a query reaches the test through the Qt event loop, which needs an application
  // object. It is created once and kept for the process; argc and argv are static because
  // QCoreApplication goes on referring to them.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  void SetUp() override {
    if (GetParam() == Engine::MySql) ORV_REQUIRE_MYSQL();
    ASSERT_TRUE(fixture_.Start());
    db_ = fixture_.db();
    Exec("insert into reservoir_area(reservoir_id, reservoir_name) values(1, ?)", {kArea});
    Exec("insert into device values(1, '04C', '04C', ?, 4, 5, 1, 3, 9600, '', 0, 1, 60)", {kCooler});
    Exec("insert into device values(1, '07L', '07L', ?, 7, 5, 1, 3, 9600, '', 0, 1, 60)", {kLogger});
    for (int channel = 1; channel <= 2; ++channel) {
      Exec("insert into channel values(1, '04C', ?, ?, 60, 30, 255, 65280, '℃', '%RH', 1, 1, 0, 5)",
           {channel, QStringLiteral("通道%1").arg(channel)});
    }
    Exec("insert into channel values(1, '07L', 1, ?, 60, 30, 255, 65280, '℃', '', 1, 0, 1, 4)",
         {QStringLiteral("探头")});
    // One transaction for the readings, so that they are not committed row by row.
    db_->BeginTransaction();
    // Cooler channel 1 at 10:00:07, 10:03:00, 10:12:00, 10:20:00; channel 2 at 10:06:00 and 10:08:00;
    // the logger at 10:00:07.
    AddReading("history", "04C", 1, At(10, 0, 7), 1, 51);
    AddReading("history", "04C", 1, At(10, 3, 0), 2, 52);
    AddReading("history", "04C", 2, At(10, 6, 0), 20, 60);
    AddReading("history", "04C", 2, At(10, 8, 0), 21, 61);
    AddReading("history", "04C", 1, At(10, 12, 0), 3, 53);
    AddReading("history", "04C", 1, At(10, 20, 0), 4, 54);
    AddReading("history", "07L", 1, At(10, 0, 7), 9.5, 0);
    // No reading in the main table has this time, so a result shows which of the two tables was
    // read.
    AddReading("history_backup", "04C", 1, At(9, 0, 0), 7, 77);
    db_->CommitTransaction();
    // The values and limits all differ from each other, so two swapped columns in the alarm list
    // would be noticed.
    Exec("insert into warn values(1, '04C', 1, ?, 36.5, 55, 30, 5, 80, 20, ?)",
         {Text(At(10, 3, 0)), QStringLiteral("温度上限报警")});
    Exec("insert into warn values(1, '07L', 1, ?, 40, 0, 35, 2, 0, 0, ?)",
         {Text(At(10, 4, 0)), QStringLiteral("温度上限报警")});
    Exec("insert into warn_backup values(1, '04C', 2, ?, 1, 2, 3, 4, 5, 6, ?)",
         {Text(At(8, 0, 0)), QStringLiteral("备份")});
  }

  void Exec(const char* sql, const DbParams& params) {
    EXPECT_TRUE(db_->Execute(QString::fromUtf8(sql), params)) << sql << ": " << db_->GetLastError().toStdString();
  }
  // The table name is put into the text because SQL can't bind it as a parameter; the values are
  // bound. The UTF-8 temporary lives to the end of the full expression, so the pointer stays valid
  // during Exec().
  void AddReading(const char* table, const char* device, int channel, int64_t time, double t, double h) {
    Exec(QStringLiteral("insert into %1 values(1, ?, ?, ?, ?, ?, 30, 35, 5, 0, 80, 90, 20, 10)")
             .arg(QString::fromLatin1(table))
             .toUtf8()
             .constData(),
         {device, channel, Text(time), t, h});
  }

  // A second connection to the fixture's database, as the manager would give the worker.
  CHistoryQuery::ConnectionFactory Factory() {
    // The engine is captured by value, so the returned function touches no member of the fixture
    // when the query calls it later.
    const Engine engine = GetParam();
    return [engine]() -> std::unique_ptr<CBasicDb> {
      std::unique_ptr<CBasicDb> db;
      if (engine == Engine::Sqlite) {
        db = std::make_unique<CSqliteDb>();
      } else {
        db = std::make_unique<CMySqlDb>();
      }
      // A connection that can't be opened is given back as null, and the half-made object is freed
      // on the way out.
      if (!db->Open(engine == Engine::MySql ? *dbtest::MySqlConnection() : std::string())) return nullptr;
      return db;
    };
  }

  // The base request of the tests: the whole of 2024-05-01 in the vertical layout from the main
  // tables. Tests change the copy they get, so a horizontal query has to switch vertical off
  // again.
  DHistoryQueryRequest Request(HistoryQueryKind kind, const QString& device, const QString& channel) {
    DHistoryQueryRequest r;
    r.kind = kind;
    r.area = kArea;
    r.device = device;
    r.channel = channel;
    r.start = At(0, 0, 0);
    r.end = At(23, 59, 59);
    // The caller states what kind of device it is; here the logger is the one with a single value.
    r.temperatureOnly = device == kLogger;
    r.condition.vertical = 1;
    return r;
  }

  // Runs a query to its end; the end and its error text.
  std::pair<HistoryQueryEnd, QString> Run(const DHistoryQueryRequest& r) {
    // Connects before starting so that an early end isn't missed, then handles events until
    // Finished arrives or ten seconds pass. On a timeout the caller gets the preset Failed with
    // "no end", which can't be taken for an engine error.
    bool finished = false;
    std::pair<HistoryQueryEnd, QString> result{HistoryQueryEnd::Failed, QStringLiteral("no end")};
    const auto c = QObject::connect(&query_, &CHistoryQuery::Finished, [&](HistoryQueryEnd end, const QString& e) {
      finished = true;
      result = {end, e};
    });
    EXPECT_TRUE(query_.Start(r));
    QElapsedTimer timer;
    timer.start();
    while (!finished && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The slot refers to locals of this call, so it must be gone before the method returns, or a
    // later query would write into a dead stack frame.
    QObject::disconnect(c);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(query_.IsRunning());
    return result;
  }

  // Takes the list as text, row by row, so that a whole table can be compared at once.
  std::vector<QStringList> Rows() const {
    std::vector<QStringList> rows;
    for (int r = 0; r < model_.RowCount(); ++r) {
      QStringList row;
      for (int c = 0; c < model_.ColumnCount(); ++c) row << model_.CellText(r, c);
      rows.push_back(row);
    }
    return rows;
  }

  dbtest::EngineFixture fixture_{GetParam()};
  // Owned by fixture_. It has to be fetched again after a reopen.
  CBasicDb* db_ = nullptr;
  CHistoryListModel model_;
  RecordingFeed feed_;
  // Declared last so that it is destroyed first, while the model and the feed it points to still
  // exist. Factory() just builds the function here; the database is started later, in SetUp().
  CHistoryQuery query_{&model_, Factory()};
};

TEST_P(HistoryQueryDbTest, VerticalReadingsFeedListAndCurve) {
  query_.SetCurveFeed(&feed_);
  auto [end, error] = Run(Request(HistoryQueryKind::Readings, kCooler, QString::fromUtf8(kAllChannels)));
  EXPECT_EQ(end, HistoryQueryEnd::Done) << error.toStdString();
  EXPECT_EQ(model_.Titles(), (QStringList{"序号", "库区", "设备", "通道", "时间", "温度", "湿度"}));
  const auto rows = Rows();
  // Four readings of channel 1 and two of channel 2; the logger's reading and the backup row must
  // stay out.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].mid(0, 5), (QStringList{"1", kArea, kCooler, "通道1", "2024-05-01 10:00:07"}));
  // Values are compared as numbers, so the test doesn't depend on how many decimals the list
  // shows.
  EXPECT_EQ(rows[0][5].toDouble(), 1.0);
  EXPECT_EQ(rows[0][6].toDouble(), 51.0);
  // The rows run by time across the channels: 10:00:07, 10:03:00, then channel 2 at 10:06:00.
  // Sorted channel by channel, this row would be channel 1 at 10:12:00.
  EXPECT_EQ(rows[2][3], QStringLiteral("通道2"));
  EXPECT_TRUE(model_.HasRows());
  EXPECT_EQ(feed_.removals, 1);
  EXPECT_EQ(feed_.redraws.load(), 1);
  ASSERT_EQ(feed_.points.size(), 6u);
  EXPECT_EQ(feed_.points[0].time, At(10, 0, 7));
  EXPECT_EQ(feed_.points[0].temperatureColour, 255);
  EXPECT_EQ(feed_.points[0].humidityUnit, QStringLiteral("%RH"));
  EXPECT_EQ(feed_.points[0].averageCount, 5);

  // A temperature-only device: one value column, and no averaging handed to the curve.
  std::tie(end, error) = Run(Request(HistoryQueryKind::Readings, kLogger, QString::fromUtf8(kAllChannels)));
  EXPECT_EQ(end, HistoryQueryEnd::Done);
  EXPECT_EQ(model_.Titles(), (QStringList{"序号", "库区", "设备", "通道", "时间", "数据"}));
  ASSERT_EQ(model_.RowCount(), 1);
  EXPECT_EQ(model_.CellText(0, 5).toDouble(), 9.5);
  // One point and not seven: the second query cleared the six of the first before feeding its own.
  ASSERT_EQ(feed_.points.size(), 1u);
  EXPECT_EQ(feed_.points[0].averaging, 0);
}

TEST_P(HistoryQueryDbTest, HorizontalReadingsOnAGridWithPreviousPoint) {
  DHistoryQueryRequest r = Request(HistoryQueryKind::Readings, kCooler, QString::fromUtf8(kAllChannels));
  r.condition.vertical = 0;
  r.condition.horizontal = 1;
  // A grid of 300 seconds that starts at the first reading, 10:00:07, and not at a round minute.
  r.condition.useInterval = 1;
  r.condition.interval = 300;
  r.condition.useFill = 1;
  r.condition.fillText = QString::fromUtf8(kFillPreviousPoint);
  r.condition.fillPrevious = 1;
  r.condition.showTemperature = 1;
  r.condition.showHumidity = 1;
  const auto [end, error] = Run(r);
  EXPECT_EQ(end, HistoryQueryEnd::Done) << error.toStdString();
  // Within each channel the humidity column stands before the temperature.
  EXPECT_EQ(model_.Titles(), (QStringList{"序号", "时间", "通道1 %RH", "通道1 ℃", "通道2 %RH", "通道2 ℃"}));
  const QString prev = QString::fromUtf8(kFillPreviousPoint);
  // Each cell takes the channel's latest reading at or before the grid time. At 10:05:07 channel 1
  // shows its 10:03:00 reading, while channel 2 has none before 10:06:00 and keeps the fill text.
  // At 10:10:07 channel 2 shows 10:08:00, passing over 10:06:00. The next step, 10:20:07, lies
  // past the last reading at 10:20:00, so there is no fifth row and the values 4 and 54 appear
  // nowhere.
  const std::vector<QStringList> expected = {
      {"1", "2024-05-01 10:00:07", "51.0", "1.0", prev, prev},
      {"2", "2024-05-01 10:05:07", "52.0", "2.0", prev, prev},
      {"3", "2024-05-01 10:10:07", "52.0", "2.0", "61.0", "21.0"},
      {"4", "2024-05-01 10:15:07", "53.0", "3.0", "61.0", "21.0"},
  };
  EXPECT_EQ(Rows(), expected);
  EXPECT_TRUE(model_.HasRows());
}

TEST_P(HistoryQueryDbTest, AlarmRecordsOrdinaryAndTemperatureOnly) {
  auto [end, error] = Run(Request(HistoryQueryKind::Alarms, kCooler, QString::fromUtf8(kAllChannels)));
  EXPECT_EQ(end, HistoryQueryEnd::Done) << error.toStdString();
  EXPECT_EQ(model_.ColumnCount(), 12);
  ASSERT_EQ(model_.RowCount(), 1);
  auto row = Rows()[0];
  EXPECT_EQ(row.mid(0, 5), (QStringList{"1", kArea, kCooler, "通道1", "2024-05-01 10:03:00"}));
  EXPECT_EQ(row[5].toDouble(), 36.5);
  EXPECT_EQ(row[6].toDouble(), 55.0);
  EXPECT_EQ(row[9].toDouble(), 80.0);
  EXPECT_EQ(row[11], QStringLiteral("温度上限报警"));

  std::tie(end, error) = Run(Request(HistoryQueryKind::Alarms, kLogger, QString::fromUtf8(kAllChannels)));
  EXPECT_EQ(model_.Titles(),
            (QStringList{"序号", "库区", "设备", "通道", "时间", "触发值", "上限设定值", "下限设定值", "报警信息"}));
  ASSERT_EQ(model_.RowCount(), 1);
  row = Rows()[0];
  // The stored row is 40, 0, 35, 2, 0, 0. The second value and its two limits are left out, so 35
  // and 2 move up beside the trigger value and the list has 9 columns in place of 12.
  EXPECT_EQ(row[5].toDouble(), 40.0);
  EXPECT_EQ(row[6].toDouble(), 35.0);
  EXPECT_EQ(row[7].toDouble(), 2.0);
  EXPECT_EQ(row[8], QStringLiteral("温度上限报警"));
}

TEST_P(HistoryQueryDbTest, BackupTables) {
  DHistoryQueryRequest r = Request(HistoryQueryKind::Readings, kCooler, QString::fromUtf8(kAllChannels));
  r.backup = true;
  Run(r);
  ASSERT_EQ(model_.RowCount(), 1);
  EXPECT_EQ(model_.CellText(0, 4), QStringLiteral("2024-05-01 09:00:00"));
  // The same request with backup still set: the flag leads to the alarm backup table as well as to
  // the readings one.
  r.kind = HistoryQueryKind::Alarms;
  Run(r);
  ASSERT_EQ(model_.RowCount(), 1);
  EXPECT_EQ(model_.CellText(0, 11), QStringLiteral("备份"));
}

TEST_P(HistoryQueryDbTest, StopHalfWayKeepsRowsWithoutHasRows) {
  query_.SetCurveFeed(&feed_);
  feed_.hookAt = 3;
  // Stop() is called from inside the feed of the third sample, so it must ask for the end without
  // waiting for the worker, which is still in this call. The third row is still listed and nothing
  // after it.
  feed_.onPoint = [this] { query_.Stop(); };
  const auto [end, error] = Run(Request(HistoryQueryKind::Readings, kCooler, QString::fromUtf8(kAllChannels)));
  EXPECT_EQ(end, HistoryQueryEnd::Stopped);
  EXPECT_EQ(model_.RowCount(), 3);
  EXPECT_FALSE(model_.HasRows());
  // A stopped query leaves the curve without its final redraw.
  EXPECT_EQ(feed_.redraws.load(), 0);
}

TEST_P(HistoryQueryDbTest, FailedStatementIsReportedWithTheEngineError) {
  // A table of that name without the expected columns (a missing table would be created again
  // when the worker connects).
  Exec("drop table history_backup", {});
  Exec("create table history_backup(x int)", {});
  DHistoryQueryRequest r = Request(HistoryQueryKind::Readings, kCooler, QString::fromUtf8(kAllChannels));
  r.backup = true;
  const auto [end, error] = Run(r);
  EXPECT_EQ(end, HistoryQueryEnd::Failed);
  // Looking for the table's name makes sure that the engine's own text comes through and not a
  // general message.
  EXPECT_TRUE(error.contains(QStringLiteral("history_backup"))) << error.toStdString();
  EXPECT_FALSE(model_.HasRows());
}

// A page of the readings damaged on the disk: the cursor fails part-way. Each query ends failed with
// the engine's text; the rows read before stay in the list, marked incomplete, and are neither
// exported nor printed (no has-rows flag); the curve is not redrawn as if whole. (MariaDB hands a
// query its rows whole, so its failures come at the statement, as above.)
TEST_P(HistoryQueryDbTest, ACursorFailingPartWayEndsFailedWithTheRowsReadMarkedIncomplete) {
  // On MariaDB the test ends here and counts as passed, not as skipped.
  if (GetParam() != Engine::Sqlite) return;
  constexpr int kMore = 600;  // rows enough for the table to take several pages
  db_->BeginTransaction();
  // One reading a minute from 11:00 to 20:59, all within the day that Request() asks for.
  for (int n = 0; n < kMore; ++n) AddReading("history", "04C", 1, At(11, 0, 0) + 60 * n, n % 30, 50);
  db_->CommitTransaction();
  db_->Close();
  // The page to damage is found by the text of a reading: 600 * 3 / 5 = 360 minutes after 11:00 is
  // 17:00:00, so many readable rows come before it. The database is closed first because the file
  // is changed behind the engine's back.
  ASSERT_TRUE(dbtest::DamageSqliteTablePage(GetDataPath(), Text(At(11, 0, 0) + 60 * (kMore * 3 / 5)).toUtf8()));
  ASSERT_TRUE(fixture_.Reopen());
  // The old pointer belongs to the connection before the reopen.
  db_ = fixture_.db();

  DHistoryQueryRequest horizontal = Request(HistoryQueryKind::Readings, kCooler, QString::fromUtf8(kAllChannels));
  horizontal.condition.vertical = 0;
  horizontal.condition.horizontal = 1;
  horizontal.condition.showTemperature = 1;
  // The same damage met by three ways of reading. Where rowsBefore is false the number of rows
  // read first is left open, since it depends on the order in which the engine visits the pages.
  const struct {
    const char* name;
    DHistoryQueryRequest request;
    bool rowsBefore;  // the rows before the damaged page are read first
  } cases[] = {
      {"one channel, read by its keys", Request(HistoryQueryKind::Readings, kCooler, QStringLiteral("通道1")), true},
      {"every channel of the device", Request(HistoryQueryKind::Readings, kCooler, QString::fromUtf8(kAllChannels)),
       false},
      {"every channel on a grid", horizontal, false},
  };
  query_.SetCurveFeed(&feed_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The feed is shared by the three cases, so each compares with the count it started from.
    const int redraws = feed_.redraws.load();
    const auto [end, error] = Run(c.request);
    EXPECT_EQ(end, HistoryQueryEnd::Failed);
    EXPECT_TRUE(error.contains(QStringLiteral("malformed"))) << error.toStdString();
    if (c.rowsBefore) {
      EXPECT_GT(model_.RowCount(), 0);
      // Channel 1 has the 600 added rows and 4 from SetUp(); fewer than 604 shows that the reading
      // broke off.
      EXPECT_LT(model_.RowCount(), kMore + 4);
    }
    // The mark goes with rows that are there: a failure before the first row leaves an empty list,
    // which isn't marked.
    EXPECT_EQ(model_.IsIncomplete(), model_.RowCount() > 0);
    EXPECT_FALSE(model_.HasRows());
    EXPECT_EQ(feed_.redraws.load(), redraws);
  }
  // A query after the failure that reads no damaged page is whole again.
  const auto [end, error] = Run(Request(HistoryQueryKind::Readings, kCooler, QStringLiteral("通道2")));
  EXPECT_EQ(end, HistoryQueryEnd::Done) << error.toStdString();
  // The readings of channel 2 at 10:06:00 and 10:08:00, both stored before the added rows.
  EXPECT_EQ(model_.RowCount(), 2);
  EXPECT_FALSE(model_.IsIncomplete());
  EXPECT_TRUE(model_.HasRows());
}

TEST_P(HistoryQueryDbTest, WaitDuringAQueryReturnsWithoutTheEventLoop) {
  db_->BeginTransaction();
  for (int i = 0; i < 400; ++i) AddReading("history", "04C", 1, At(11, 0, 0) + i, i, i);
  db_->CommitTransaction();
  query_.SetCurveFeed(&feed_);
  // With 400 added rows and 6 from SetUp(), 5 ms each makes a full run last at least 2 seconds,
  // long enough for Wait() to come in the middle.
  feed_.delay = std::chrono::milliseconds(5);
  // Set at the first sample, so Wait() is called on a query that is already feeding and not on one
  // still starting.
  std::atomic<bool> entered{false};
  feed_.hookAt = 1;
  feed_.onPoint = [&] { entered = true; };
  ASSERT_TRUE(query_.Start(Request(HistoryQueryKind::Readings, kCooler, QString::fromUtf8(kAllChannels))));
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  QElapsedTimer timer;
  timer.start();
  // This thread handles no events here, so a worker that needed it to take a row or a signal
  // before going on would hang both. Wait() also cuts the query short and doesn't let it run out,
  // as the counts below 406 show.
  query_.Wait();  // no events are handled meanwhile
  EXPECT_LT(timer.elapsed(), 5000);
  {
    std::lock_guard<std::mutex> lock(feed_.mutex);
    EXPECT_LT(feed_.points.size(), 406u);
  }
  // Delivers what the worker left in the event queue, so the state and the row count are checked
  // after it has been handled.
  QCoreApplication::processEvents();
  EXPECT_FALSE(query_.IsRunning());
  EXPECT_LT(model_.RowCount(), 406);
}

INSTANTIATE_TEST_SUITE_P(Engines, HistoryQueryDbTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
