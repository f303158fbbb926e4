// Readings and alarm records imported from CSV files (GBK text) on every engine: the line and field
// rules, the time check and its normalised form, insert else update, unknown names skipped, the
// ends with the rows before a failure kept.

#include "history/csv_record_import.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/storage/reservoir_area_mgr.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "tests/core/storage/commit_fault.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

namespace {

using dbtest::Engine;

// Keeps the last percent and status text an import reported, and drops the range. The fixture
// shares one sink between imports, so a test must read these fields before it starts the next
// import.
class NullSink : public ICsvImportSink {
 public:
  void SetRange(int64_t) override {}
  void SetProgress(int64_t, const QString& p) override { percent = p; }
  void SetStatus(const QString& s) override { status = s; }
  QString percent, status;
};

// Each test works on two connections: `env.db()` fills the tables and reads the results, while the
// import writes through `second`. What a test reads back has therefore been committed by the
// import, not merely written inside its open transaction.
class CsvRecordImportTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::MySql) ORV_REQUIRE_MYSQL();
    ASSERT_TRUE(env.Start());
    auto* db = env.db();
    ASSERT_TRUE(db->Execute(QStringLiteral("insert into reservoir_area(reservoir_id, reservoir_name) values(1, ?)"),
                            {QStringLiteral("一号库")}));
    // The comma in the device's name is deliberate: a CSV line has to quote the field to name this
    // device, so the lines that are stored also exercise the quote rule.
    ASSERT_TRUE(db->Execute(QStringLiteral("insert into device values(1, '04A', '04A', ?, 4, 5, 1, 3, 9600, '', 0, 1, 60)"),
                            {QStringLiteral("冷柜,A")}));
    // The CSV lines name a channel by its text (通道1, 通道2), while the stored rows carry the number.
    // The results below thus show that the names were resolved.
    for (int channel = 1; channel <= 2; ++channel) {
      ASSERT_TRUE(db->Execute(
          QStringLiteral("insert into channel values(1, '04A', ?, ?, 60, 30, 255, 65280, '℃', '%RH', 1, 1, 0, 5)"),
          {channel, QStringLiteral("通道%1").arg(channel)}));
    }
    second = db->OpenSecondConnection();
    ASSERT_TRUE(second);
  }
  void TearDown() override {
    // The second connection is closed here, ahead of the database environment it belongs to, and
    // the area manager singleton is dropped so that the next test starts with a new one.
    second.reset();
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }
  QString File(const QString& text) {
    // The counter gives each call a new file name, so a test that imports several times does not
    // overwrite an earlier file.
    const QString path = dir.path() + QStringLiteral("/f%1.csv").arg(++files);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(WideToAnsi(text));  // the program's code page (GBK)
    return path;
  }
  DCsvImportResult Import(const QString& text, CsvImportKind kind) {
    // This flag is never set, so an import started here ends as done or failed. The tests that
    // cancel or watch the progress call `ImportCsvRecords` themselves with their own flag and
    // sink.
    std::atomic<bool> cancel{false};
    return ImportCsvRecords(File(text), kind, *second, sink, cancel);
  }
  // Gives one string per row with the cells joined by spaces. `QueryRows` fills a list per column,
  // hence `rows[c][r]`, and the row count is the length of the first column.
  QStringList Rows(const char* sql, int columns) {
    std::vector<QStringList> rows;
    EXPECT_TRUE(env.db()->QueryRows(QString::fromUtf8(sql), rows, columns));
    QStringList out;
    for (qsizetype r = 0; r < rows[0].size(); ++r) {
      QStringList cells;
      for (int c = 0; c < columns; ++c) {
        const QString cell = rows[c][r];
        bool number = false;
        const double v = cell.toDouble(&number);
        // Brings both engines to one text form: a number goes through double, so 21.50 and 21.5
        // both read "21.5", and other text is cut to 19 characters, the length of "2015-03-07
        // 08:05:00", which drops a fraction of a second. Remarks compared through this function
        // must not be longer than that.
        cells << (number ? QString::number(v) : cell.left(19));
      }
      out << cells.join(u' ');
    }
    return out;
  }
  QStringList History() {
    // The order by time, then channel, is the order of the (time, channel) map keys in the mixed
    // insert and update test, which compares the two lists index by index.
    return Rows("select channel_id, time, temp_value, humi_value, temp_up_limit, temp_upup_limit, temp_down_limit, "
                "temp_downdown_limit, humi_up_limit, humi_upup_limit, humi_down_limit, humi_downdown_limit "
                "from history order by time, channel_id",
                12);
  }

  dbtest::ManagerFixture env{GetParam()};
  std::unique_ptr<CBasicDb> second;
  QTemporaryDir dir;
  int files = 0;
  NullSink sink;
};

const QString kHead = QStringLiteral("库区,设备,通道,时间,温度,湿度,温度上限,温度下限,湿度上限,湿度下限,上上限,下下限,湿上上限,湿下下限\r\n");
// A reading of channel 1 at `time` with value `v`; the name of the device holds a comma, so it is quoted.
QString Reading(const QString& time, const QString& v, const QString& channel = QStringLiteral("通道1")) {
  // The eight limits are all different, so a swapped column shows. The file gives 30,5,80,20 and
  // then the outer limits 35,0,90,10; the table's order turns them into 30 35 5 0 80 90 20 10.
  return QStringLiteral("一号库,\"冷柜,A\",%1,%2,%3,55.5,30,5,80,20,35,0,90,10\r\n").arg(channel, time, v);
}

TEST_P(CsvRecordImportTest, ReadingsLinesFieldsTimesAndLimits) {
  // Covers a time with slashes and single digits, two blank lines, a time with spaces around it,
  // and a last line without a line end. That last line names an unknown area and is the one
  // skipped row; the blank lines are not counted as skipped.
  const DCsvImportResult result = Import(kHead + Reading(QStringLiteral("2015/3/7 8:05:00"), QStringLiteral("21.5")) +
                                             QStringLiteral("\r\n\r\n") +
                                             Reading(QStringLiteral(" 2015-03-07 08:06:00 "), QStringLiteral("21.6"),
                                                     QStringLiteral("通道2")) +
                                             QStringLiteral("未知库,冷柜,通道1,2015-03-07 08:07:00,1,1,1,1,1,1,1,1,1,1"),
                                         CsvImportKind::kReadings);
  EXPECT_EQ(result.end, DCsvImportResult::kDone);
  EXPECT_EQ(result.stored, 2);
  EXPECT_EQ(result.skipped, 1);
  EXPECT_EQ(sink.status, QStringLiteral("导入成功......"));
  EXPECT_EQ(sink.percent, QStringLiteral("100%"));
  // Columns: values, then upper, upper-upper, lower, lower-lower for temperature and humidity.
  EXPECT_EQ(History(), (QStringList{"1 2015-03-07 08:05:00 21.5 55.5 30 35 5 0 80 90 20 10",
                                    "2 2015-03-07 08:06:00 21.6 55.5 30 35 5 0 80 90 20 10"}));

  // The same key again updates its row.
  EXPECT_EQ(Import(kHead + Reading(QStringLiteral("2015-03-07 08:05:00"), QStringLiteral("-3.2")), CsvImportKind::kReadings)
                .stored,
            1);
  // The first import gave this time as 2015/3/7 8:05:00. The update finds that row because the key
  // is stored in the normalised form.
  EXPECT_EQ(History().first(), QStringLiteral("1 2015-03-07 08:05:00 -3.2 55.5 30 35 5 0 80 90 20 10"));
}

TEST_P(CsvRecordImportTest, AFileWhoseRowsPartlyExistInsertsElseUpdatesInTheFilesOrder) {
  // Rows already stored (every third minute of channel 1), with limits that the import replaces.
  const QDateTime base(QDate(2015, 3, 7), QTime(0, 0));
  const auto timeOf = [&](int minute) { return base.addSecs(minute * 60).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); };
  std::map<std::pair<QString, int>, QString> expected;  // (time, channel) -> the row's cells after the channel
  ASSERT_TRUE(env.db()->BeginTransaction());
  // Stores 434 rows, minutes 0 to 1299 in steps of 3. The import's regular lines stop at minute
  // 1199, so the 34 rows from minute 1200 on must come out with their 99 and 98 untouched.
  for (int minute = 0; minute < 1300; minute += 3) {
    DHistoryRow row;
    row.areaId = 1;
    row.deviceId = QStringLiteral("04A");
    row.channelNo = 1;
    row.time = timeOf(minute);
    row.value1 = 99;
    row.value2 = 98;
    ASSERT_TRUE(korb::singleton<CReservoirAreaMgr>::Instance()->InsertHistoryRow(row, QStringLiteral("history"), env.db()));
    expected[{row.time, 1}] = QStringLiteral("99 98 0 0 0 0 0 0 0 0");
  }
  // Committed before the import starts, because the import runs on the other connection and would
  // not see these rows otherwise.
  ASSERT_TRUE(env.db()->CommitTransaction());
  // Lines over both channels, then keys given again (updates of rows of this file, before and
  // after a batch's end), and values that are not numbers SQL takes (the row stays as it was).
  std::vector<std::tuple<int, int, QString>> lines;  // minute, channel, temperature
  for (int minute = 0; minute < 1200; ++minute) {
    for (int channel = 1; channel <= 2; ++channel) {
      // The remainder is taken on integers before the division, so the values run from -5.0 to
      // 34.9. Minute 0 of channel 1 gives 1 / 10.0 - 5 = -4.9.
      lines.emplace_back(minute, channel, QString::number((minute * 7 + channel) % 400 / 10.0 - 5, 'f', 1));
    }
  }
  // With two lines a minute and batches of 1,000 rows, minute 499 of channel 1 is row 999 and
  // minute 500 is row 1,001, on either side of a batch's end. Minute 1199 is row 2,399, in the
  // same batch as its repeat here.
  for (int minute : {1, 3, 499, 500, 501, 1199}) lines.emplace_back(minute, 1, QStringLiteral("7.5"));
  // Minute 3 now has four values: the stored 99, its regular line, 7.5 and 8.5. The last one in
  // the file has to win, so updates may not be reordered within a batch.
  lines.emplace_back(3, 1, QStringLiteral("8.5"));
  lines.emplace_back(6, 1, QStringLiteral("inf"));
  // Minute 1250 is not a multiple of 3, so no row exists and the refused value must not create
  // one. Minute 6 above has a row, which keeps its earlier value.
  lines.emplace_back(1250, 1, QStringLiteral("inf"));
  lines.emplace_back(1251, 2, QStringLiteral("6.5"));
  QString text = kHead;
  int stored = 0;
  for (const auto& [minute, channel, temp] : lines) {
    text += QStringLiteral("一号库,\"冷柜,A\",通道%1,%2,%3,55.5,30,5,80,20,35,0,90,10\r\n").arg(channel).arg(timeOf(minute), temp);
    // A refused line leaves both the count and the expected row as they are. In all 2,408 lines
    // are stored, ending in 2,435 rows: 2,400 regular ones, the 34 untouched ones and minute 1251
    // of channel 2.
    if (temp == QStringLiteral("inf")) continue;
    ++stored;
    // The temperature goes through double here as it does in `Rows`, so a line with "-5.0" is
    // expected back as "-5".
    expected[{timeOf(minute), channel}] = QStringLiteral("%1 55.5 30 35 5 0 80 90 20 10").arg(temp.toDouble());
  }
  const DCsvImportResult result = Import(text, CsvImportKind::kReadings);
  EXPECT_EQ(result.end, DCsvImportResult::kDone);
  EXPECT_EQ(result.stored, stored);
  QStringList want;
  for (const auto& [key, cells] : expected) want << QStringLiteral("%1 %2 %3").arg(key.second).arg(key.first, cells);
  const QStringList got = History();
  ASSERT_EQ(got.size(), want.size());
  for (qsizetype i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
}

TEST_P(CsvRecordImportTest, AFailingLineEndsTheImportAndKeepsTheRowsBeforeIt) {
  struct Case {
    const char* name;
    QString bad;  // the third line
    DCsvImportResult::End end;
  };
  const QString ok1 = Reading(QStringLiteral("2015-03-07 08:00:00"), QStringLiteral("1"));
  const QString ok2 = Reading(QStringLiteral("2015-03-07 08:01:00"), QStringLiteral("2"));
  // The lines with 13 and 15 fields name a device that is not in the database, 冷柜A without the
  // comma. They end the import instead of being skipped, so the field count is checked before the
  // names are looked up.
  const Case cases[] = {
      {"13 fields", QStringLiteral("一号库,冷柜A,通道1,2015-03-07 08:02:00,1,1,1,1,1,1,1,1,1\r\n"), DCsvImportResult::kFailed},
      {"15 fields", QStringLiteral("一号库,冷柜A,通道1,2015-03-07 08:02:00,1,1,1,1,1,1,1,1,1,1,1\r\n"),
       DCsvImportResult::kFailed},
      {"one colon", Reading(QStringLiteral("2015-03-07 08:02"), QStringLiteral("3")), DCsvImportResult::kFailed},
      {"month 13", Reading(QStringLiteral("2015-13-07 08:02:00"), QStringLiteral("3")), DCsvImportResult::kFailed},
      {"31 February", Reading(QStringLiteral("2015-02-31 08:02:00"), QStringLiteral("3")), DCsvImportResult::kFailed},
      {"a line over 10,239 bytes", QString(10240, QLatin1Char('x')) + QStringLiteral("\r\n"), DCsvImportResult::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case expects exactly the two rows of its own import, so the rows of the case before
    // have to go first.
    env.db()->Execute(QStringLiteral("delete from history"));
    const DCsvImportResult result = Import(kHead + ok1 + ok2 + c.bad + ok1, CsvImportKind::kReadings);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.failedLine, 4);
    EXPECT_EQ(sink.status, QStringLiteral("导入出错......"));
    EXPECT_EQ(History().size(), 2);
  }

  // The heading alone: with its line end the import is done and stores nothing; without, it fails.
  EXPECT_EQ(Import(kHead, CsvImportKind::kReadings).end, DCsvImportResult::kDone);
  // Chopping two characters takes off the CR and LF, so the heading becomes a line that never
  // ends.
  EXPECT_EQ(Import(kHead.chopped(2), CsvImportKind::kReadings).end, DCsvImportResult::kFailed);
  std::atomic<bool> cancel{false};
  EXPECT_EQ(ImportCsvRecords(dir.path() + QStringLiteral("/none.csv"), CsvImportKind::kReadings, *second, sink, cancel).end,
            DCsvImportResult::kFailed);
}

TEST_P(CsvRecordImportTest, AlarmRecordsKeepCommasInTheirRemark) {
  const QString head = QStringLiteral("库区,设备,通道,时间,触发温度,触发湿度,温度上限,温度下限,湿度上限,湿度下限,备注\r\n");
  // An alarm record has 11 fields, and what follows the tenth comma outside quotes is the remark
  // as it stands. "high,check" therefore stays whole where a reading with a field too many fails,
  // and the spaces around the second remark are kept, though those around a time are trimmed.
  const DCsvImportResult result =
      Import(head + QStringLiteral("一号库,\"冷柜,A\",通道1,2015-3-7 8:05:00,31.5,50,30,5,80,20,high,check\r\n") +
                 QStringLiteral("一号库,\"冷柜,A\",通道2,2015-3-7 8:05:00,1,2,3,4,5,6, 超 上限 \r\n"),
             CsvImportKind::kAlarmRecords);
  EXPECT_EQ(result.end, DCsvImportResult::kDone);
  EXPECT_EQ(Rows("select channel_id, time, trigger_temp_value, temp_up_limit, humi_down_limit, remark from warn "
                 "order by channel_id",
                 6),
            (QStringList{"1 2015-03-07 08:05:00 31.5 30 20 high,check", "2 2015-03-07 08:05:00 1 3 6  超 上限 "}));
}

TEST_P(CsvRecordImportTest, ACancelKeepsTheRowsStoredBeforeIt) {
  class CancellingSink : public NullSink {
   public:
    void SetProgress(int64_t position, const QString& p) override {
      NullSink::SetProgress(position, p);
      // The flag is raised from inside the import's own progress call, so the cancel falls at a
      // fixed point without a second thread. A report at position 0 does not count as a line.
      if (position > 0 && ++lines == 2) *cancel = true;
    }
    int lines = 0;
    std::atomic<bool>* cancel = nullptr;
  } cancelling;
  std::atomic<bool> cancel{false};
  cancelling.cancel = &cancel;
  QString text = kHead;
  for (int minute = 0; minute < 5; ++minute) {
    text += Reading(QStringLiteral("2015-03-07 08:0%1:00").arg(minute), QStringLiteral("1"));
  }
  const DCsvImportResult result = ImportCsvRecords(File(text), CsvImportKind::kReadings, *second, cancelling, cancel);
  EXPECT_EQ(result.end, DCsvImportResult::kCancelled);
  EXPECT_EQ(cancelling.status, QStringLiteral("已取消导入......"));
  // Two of the five rows are in the table: a cancel commits what was stored so far instead of
  // rolling it back.
  EXPECT_EQ(History().size(), 2);
}

// The final commit refused by the engine after a full batch went in: nothing is stored, so the
// import ends as failed with the engine's text and counts no row stored.
TEST_P(CsvRecordImportTest, ACommitTheEngineRefusesEndsAsAFailureWithItsText) {
  class TrippingSink : public NullSink {
   public:
    void SetProgress(int64_t position, const QString& p) override {
      NullSink::SetProgress(position, p);
      if (p == QStringLiteral("100%")) fault->Trip();  // the last line read, before the commit
    }
    dbtest::CommitFault* fault = nullptr;
  } tripping;
  dbtest::CommitFault fault(GetParam(), *env.db(), *second);
  tripping.fault = &fault;
  QString text = kHead;
  for (int minute = 0; minute < 1001; ++minute) {  // a batch of 1,000 rows and one row more
    text += Reading(QDateTime(QDate(2015, 3, 7), QTime(0, 0)).addSecs(60 * minute).toString("yyyy-MM-dd HH:mm:ss"),
                    QStringLiteral("1"));
  }
  std::atomic<bool> cancel{false};
  const DCsvImportResult result = ImportCsvRecords(File(text), CsvImportKind::kReadings, *second, tripping, cancel);
  EXPECT_EQ(result.end, DCsvImportResult::kFailed);
  // The first 1,000 rows had already gone to the engine as a batch. A count of 0 shows that a
  // batch is not committed by itself and that `stored` is corrected when the commit fails.
  EXPECT_EQ(result.stored, 0);
  EXPECT_FALSE(result.error.isEmpty());
  if (GetParam() == Engine::Sqlite) {
    EXPECT_TRUE(result.error.contains(QStringLiteral("FOREIGN KEY"))) << result.error.toStdString();
  }
  // A failure of the engine adds its text to the status, while a bad line in the file leaves the
  // plain status. The percent falls back from the 100% that tripped the fault to 0%.
  EXPECT_EQ(tripping.status, QStringLiteral("导入出错......") + result.error);
  EXPECT_EQ(tripping.percent, QStringLiteral("0%"));
  EXPECT_TRUE(History().isEmpty());
}

// A disk that fills up half-way: the import ends at the first statement the engine refuses, with
// its text, and leaves no row of its own (SQLite rolls the transaction back by itself; a statement
// after that would be stored on its own).
TEST_P(CsvRecordImportTest, AFullDiskEndsTheImportAndLeavesNoRowOfIt) {
  if (GetParam() != Engine::Sqlite) GTEST_SKIP() << "the disk is emulated with SQLite's page limit";
  const QString alarmHead = QStringLiteral("库区,设备,通道,时间,触发温度,触发湿度,温度上限,温度下限,湿度上限,湿度下限,备注\r\n");
  for (const CsvImportKind kind : {CsvImportKind::kReadings, CsvImportKind::kAlarmRecords}) {
    SCOPED_TRACE(static_cast<int>(kind));
    QString text = kind == CsvImportKind::kReadings ? kHead : alarmHead;
    // Some 6,000 rows with long remarks: far more than the pages left.
    for (int minute = 0; minute < 6000; ++minute) {
      const QString time =
          QDateTime(QDate(2015, 3, 7), QTime(0, 0)).addSecs(60 * minute).toString("yyyy-MM-dd HH:mm:ss");
      text += kind == CsvImportKind::kReadings
                  ? Reading(time, QStringLiteral("1"))
                  : QStringLiteral("一号库,\"冷柜,A\",通道1,%1,1,2,3,4,5,6,%2\r\n").arg(time, QString(60, u'x'));
    }
    // The file may grow by 16 pages (64 KiB) from here.
    std::vector<QStringList> pages;
    ASSERT_TRUE(second->QueryRows(QStringLiteral("pragma page_count"), pages, 1));
    // SQLite keeps this limit per connection, so it has to be set on `second`, the one the import
    // writes through.
    ASSERT_TRUE(second->Execute(QStringLiteral("pragma max_page_count = %1").arg(pages[0].value(0).toInt() + 16)));
    const DCsvImportResult result = Import(text, kind);
    EXPECT_EQ(result.end, DCsvImportResult::kFailed);
    EXPECT_EQ(result.stored, 0);
    EXPECT_TRUE(result.error.contains(QStringLiteral("full"))) << result.error.toStdString();
    EXPECT_EQ(sink.status, QStringLiteral("导入出错......") + result.error);
    EXPECT_GT(result.failedLine, 1);
    EXPECT_EQ(dbtest::Count(env.db(), QStringLiteral("select count(*) from history")), 0);
    EXPECT_EQ(dbtest::Count(env.db(), QStringLiteral("select count(*) from warn")), 0);
    // The limit holds for the connection until it is set again, so it is lifted before the next
    // kind of record takes its turn.
    ASSERT_TRUE(second->Execute(QStringLiteral("pragma max_page_count = 1073741823")));
  }
}

TEST(CsvLines, SplitAndTimeRules) {
  EXPECT_EQ(SplitCsvLine("a,,b"), (QStringList{"a", "", "b"}));
  // Inside quotes a comma is text and a doubled quote stands for one, so "x,""y""" gives x,"y" and
  // the comma after the closing quote starts the field z.
  EXPECT_EQ(SplitCsvLine("\"x,\"\"y\"\"\",z"), (QStringList{"x,\"y\"", "z"}));
  EXPECT_EQ(SplitCsvLine("a\"b,c"), (QStringList{"a\"b", "c"}));  // a quote inside an unquoted field stays
  // An empty line is one empty field, not an empty list.
  EXPECT_EQ(SplitCsvLine(""), QStringList{""});
  const std::pair<const char*, const char*> times[] = {
      {"2015/3/7 8:05:00", "2015-03-07 08:05:00"}, {"2015-03-07 08-05:00", ""},  // needs two colons
      {"2015-03-07 23:59:59", "2015-03-07 23:59:59"}, {"2015-03-07 24:00:00", ""},
      {"2016-02-29 00:00:00", "2016-02-29 00:00:00"}, {"2015-02-29 00:00:00", ""},
      {"2015-03-07 08:05:60", ""}, {"10001-01-01 00:00:00", ""}, {"abc:def:", ""},
  };
  for (const auto& [in, out] : times) {
    QString time = QString::fromLatin1(in);
    // An empty expected text means the time must be refused. The year 10001 and the two colons of
    // "abc:def:" show that having two colons is not enough; the parts must also form a real date
    // and time with a four-digit year.
    EXPECT_EQ(NormaliseCsvTime(time), *out != 0) << in;
    if (*out) EXPECT_EQ(time, QString::fromLatin1(out)) << in;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, CsvRecordImportTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
