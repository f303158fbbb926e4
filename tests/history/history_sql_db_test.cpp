// Readings and alarm records written, selected with the history statements, updated and deleted,
// on every engine.

#include "history/history_rows.h"
#include "history/history_sql.h"
#include "tests/core/storage/db_test_env.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

using dbtest::Engine;

// Takes a day of May 2024 and a wall-clock time in the machine's own zone. Text() turns the
// seconds back in the same zone, so At(1, 10, 2) is stored as "2024-05-01 10:02:00" wherever the
// tests run.
int64_t At(int day, int hour, int minute, int second = 0) {
  return QDateTime(QDate(2024, 5, day), QTime(hour, minute, second)).toSecsSinceEpoch();
}

// The inverse of At(), in the form the time columns are written in and compared with.
QString Text(int64_t time) { return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

const QString kArea1 = QStringLiteral("一号库");
const QString kArea2 = QStringLiteral("二号库");
// In a quoted SQL literal the quote would end the text early, and on MySQL the backslash would by
// default escape the closing quote. The name therefore has to travel as a bound parameter.
const QString kDevA = QStringLiteral("冷柜'A\\");  // a quote and a trailing backslash
const QString kDevB = QStringLiteral("冷柜B");
// Differs from kDevB only in case, so a comparison without case takes the two for one name.
const QString kDevLowerB = QStringLiteral("冷柜b");

// Each TEST_P below runs once per engine on a new object of this class. The expected row counts
// hold only if the tables contain just what SetUp() and the test itself wrote, so a change to the
// rows added here changes numbers in nearly every test.
class HistorySqlDbTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::MySql) ORV_REQUIRE_MYSQL();
    // A fatal failure in SetUp() also keeps the test body from running, so no test reaches db_
    // while it is still null.
    ASSERT_TRUE(fixture_.Start());
    db_ = fixture_.db();
    ASSERT_TRUE(Exec("insert into reservoir_area(reservoir_id, reservoir_name) values(1, ?)", {kArea1}));
    ASSERT_TRUE(Exec("insert into reservoir_area(reservoir_id, reservoir_name) values(2, ?)", {kArea2}));
    // Area 1: devices A, B and b; area 2: another B. Every device has channels 1 and 2.
    AddDevice(1, "04A", kDevA);
    AddDevice(1, "04B", kDevB);
    // Both id and name differ from the previous device only in case.
    AddDevice(1, "04b", kDevLowerB);
    // Shares its name with device 04B of area 1; only the area tells the two apart.
    AddDevice(2, "04C", kDevB);
    // Puts the 48 readings (4 devices, 2 channels, 6 times each) into one commit.
    db_->BeginTransaction();
    // The first element spells out std::pair because the list's type is deduced from it; the bare
    // braces after it then convert to that type.
    for (const auto& [area, id] : {std::pair{1, "04A"}, {1, "04B"}, {1, "04b"}, {2, "04C"}}) {
      for (int channel = 1; channel <= 2; ++channel) {
        // The minute is also the value: channel 1 at 10:02 gets temperature 21.2 and humidity 52.
        for (int minute = 0; minute < 5; ++minute) AddReading(area, id, channel, At(1, 10, minute), minute);
        // One reading on the 2nd, so that a period ending on the 1st must give 5 rows per channel
        // and one over both days 6.
        AddReading(area, id, channel, At(2, 10, 0), 99);
      }
    }
    db_->CommitTransaction();
  }

  // Reports the statement and the engine's error without ending the test. Callers that cannot go
  // on wrap it in ASSERT_TRUE; AddDevice() and AddReading() ignore the result and carry on, with
  // the test already marked as failed.
  bool Exec(const char* sql, const DbParams& params) {
    const bool ok = db_->Execute(QString::fromUtf8(sql), params);
    EXPECT_TRUE(ok) << sql << ": " << db_->GetLastError().toStdString();
    return ok;
  }
  void AddDevice(int area, const char* id, const QString& name) {
    // No column list, so the values must follow the table's own column order and count. This also
    // holds for the channel, history and alarm inserts below.
    Exec("insert into device values(?, ?, ?, ?, 4, 5, 1, 3, 9600, '', 0, 1, 60)", {area, id, id, name});
    for (int channel = 1; channel <= 2; ++channel) {
      // The colours 255 and 65280, the units and the final 5 come back as columns 6 to 9 and 13 of
      // the readings select.
      Exec("insert into channel values(?, ?, ?, ?, 60, 30, 255, 65280, '℃', '%RH', 1, 1, 0, 5)",
           {area, id, channel, QStringLiteral("通道%1").arg(channel)});
    }
  }
  // Temperature 20 + value/10 + channel, humidity 50 + value; limits 30, 35, 5, 0, 80, 90, 20, 10.
  void AddReading(int area, const char* id, int channel, int64_t time, int value) {
    // Dividing by 10.0 keeps the fraction: value 3 on channel 2 gives 22.3, where an integer
    // division would give 22.
    Exec("insert into history values(?, ?, ?, ?, ?, ?, 30, 35, 5, 0, 80, 90, 20, 10)",
         {area, id, channel, Text(time), 20 + value / 10.0 + channel, 50.0 + value});
  }

  // Rows of a statement as texts of the given columns.
  std::vector<QStringList> Rows(const DbStatement& s, std::initializer_list<int> columns) {
    std::vector<QStringList> rows;
    CDbCursor* cursor = nullptr;
    // A fatal assertion cannot be used in a function that returns a value, so a failed query is
    // reported here and the null check in the loop condition stops the reading.
    EXPECT_TRUE(db_->Query(s.sql, cursor, s.params)) << db_->GetLastError().toStdString();
    while (cursor && db_->Next(cursor)) {
      QStringList row;
      // The row follows the order of the columns asked for, so callers index by position in their
      // list: with {1, 2, 3}, row[2] is column 3, the time.
      for (int c : columns) row << db_->GetString(cursor, c);
      rows.push_back(row);
    }
    SafeCloseQuery(cursor);
    return rows;
  }

  // Built from the engine parameter together with the test object, before SetUp() starts it.
  dbtest::EngineFixture fixture_{GetParam()};
  // Taken from fixture_ in SetUp() and not deleted here; null until then.
  CBasicDb* db_ = nullptr;
};

TEST_P(HistorySqlDbTest, OneChannelOverAPeriod) {
  // NeedsSequences() is passed as the flag that chooses to_date() literals over plain quoted
  // times.
  const DbStatement s = BuildHistorySelect(HistoryTable::History, kArea1, kDevA, QStringLiteral("通道1"),
                                           At(1, 10, 1), At(1, 10, 3), db_->NeedsSequences());
  CDbCursor* cursor = nullptr;
  ASSERT_TRUE(db_->Query(s.sql, cursor, s.params)) << db_->GetLastError().toStdString();
  // Serves as the expected minute of the next row and as the row count. Three rows take it from 1
  // to 4; with no rows it stays 1 and the check after the loop fails, which the checks inside the
  // loop could not do.
  int minute = 1;
  while (db_->Next(cursor)) {
    // Three names, the time, two readings and eight channel settings.
    EXPECT_EQ(db_->GetFieldCount(cursor), 14);
    EXPECT_EQ(db_->GetString(cursor, 0), kArea1);
    EXPECT_EQ(db_->GetString(cursor, 1), kDevA);
    EXPECT_EQ(db_->GetString(cursor, 2), QStringLiteral("通道1"));
    EXPECT_EQ(db_->GetString(cursor, 3), Text(At(1, 10, minute)));
    // The value was stored as 20 + minute / 10.0 + 1, summed in another order, so the last bits
    // may differ. EXPECT_DOUBLE_EQ allows for that.
    EXPECT_DOUBLE_EQ(db_->GetDouble(cursor, 4), 21 + minute / 10.0);
    EXPECT_DOUBLE_EQ(db_->GetDouble(cursor, 5), 50.0 + minute);
    EXPECT_EQ(db_->GetInt(cursor, 6), 255);
    EXPECT_EQ(db_->GetInt(cursor, 7), 65280);
    EXPECT_EQ(db_->GetString(cursor, 8), QStringLiteral("℃"));
    EXPECT_EQ(db_->GetString(cursor, 9), QStringLiteral("%RH"));
    EXPECT_EQ(db_->GetInt(cursor, 13), 5);
    ++minute;
  }
  SafeCloseQuery(cursor);
  EXPECT_EQ(minute, 4);  // 10:01, 10:02 and 10:03, both ends included
}

TEST_P(HistorySqlDbTest, AllDevicesAllChannelsAndMixes) {
  // This text and the next stand for "no condition" in the builder; they are not names of stored
  // rows.
  const QString all = QStringLiteral("所有设备");
  const QString allChannels = QStringLiteral("所有通道");
  // The whole area, in time order, then device name, then channel name.
  auto rows = Rows(BuildHistorySelect(HistoryTable::History, kArea1, all, allChannels, At(1, 10, 4), At(1, 10, 4),
                                      false),
                   {1, 2});
  std::vector<QStringList> expected;
  // The period is the single instant 10:04, so the six rows tie on time and only the names decide
  // their order.
  for (const QString& device : {kDevA, kDevB, kDevLowerB}) {
    for (const char* channel : {"通道1", "通道2"}) expected.push_back({device, QString::fromUtf8(channel)});
  }
  // By character code the quote (0x27) comes before B (0x42) and B before b (0x62).
  std::sort(expected.begin(), expected.end());  // device names sort the same way on every engine
  EXPECT_EQ(rows, expected);

  // One device (exactly that name: not "冷柜b", not the other area's "冷柜B"), every channel.
  rows = Rows(BuildHistorySelect(HistoryTable::History, kArea1, kDevB, allChannels, At(1, 0, 0), At(2, 23, 59),
                                 false),
              {1, 2, 3});
  // Two channels with five readings on the 1st and one on the 2nd. Taking in "冷柜b" as well would
  // give 24.
  ASSERT_EQ(rows.size(), 12u);
  for (const QStringList& row : rows) EXPECT_EQ(row[0], kDevB);
  EXPECT_EQ(rows.front()[2], Text(At(1, 10, 0)));
  EXPECT_EQ(rows.back()[2], Text(At(2, 10, 0)));

  // One channel name in every device of the area.
  rows = Rows(BuildHistorySelect(HistoryTable::History, kArea2, all, QStringLiteral("通道2"), At(1, 0, 0),
                                 At(1, 23, 59), false),
              {0, 1, 2});
  // Area 2 has one device, and its reading on the 2nd lies past the end of the period.
  ASSERT_EQ(rows.size(), 5u);
  for (const QStringList& row : rows) EXPECT_EQ(row, (QStringList{kArea2, kDevB, QStringLiteral("通道2")}));

  // A name no row has.
  EXPECT_TRUE(Rows(BuildHistorySelect(HistoryTable::History, kArea1, QStringLiteral("冷柜A"), allChannels,
                                      At(1, 0, 0), At(2, 23, 59), false),
                   {0})
                  .empty());
}

TEST_P(HistorySqlDbTest, AlarmRecordsAndLimitsIncludingBackups) {
  ASSERT_TRUE(Exec("insert into warn values(1, '04A', 2, ?, 36.5, 55, 30, 5, 80, 20, ?)",
                   {Text(At(1, 10, 2)), QStringLiteral("温度上上限报警")}));
  // Lies within the period queried below and differs in every value from the row in warn, so a
  // select that reads the wrong table shows up in the count or the remark.
  ASSERT_TRUE(Exec("insert into warn_backup values(1, '04A', 2, ?, 1.5, 15, 30, 5, 80, 20, ?)",
                   {Text(At(1, 9, 0)), QStringLiteral("备份")}));
  // The values run from 1 to 10 in column order, so two swapped columns in the select cannot pass
  // unseen.
  ASSERT_TRUE(Exec("insert into history_backup values(1, '04A', 2, ?, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)",
                   {Text(At(1, 9, 0))}));

  auto rows = Rows(BuildWarnSelect(HistoryTable::Warn, kArea1, kDevA, QStringLiteral("通道2"), At(1, 0, 0),
                                   At(1, 23, 59), false),
                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // The backup alarm at 09:00 is in the period too; a second row would mean that the tables were
  // mixed.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].mid(0, 4), (QStringList{kArea1, kDevA, QStringLiteral("通道2"), Text(At(1, 10, 2))}));
  EXPECT_DOUBLE_EQ(rows[0][4].toDouble(), 36.5);
  EXPECT_DOUBLE_EQ(rows[0][9].toDouble(), 20);
  EXPECT_EQ(rows[0][10], QStringLiteral("温度上上限报警"));

  rows = Rows(BuildWarnSelect(HistoryTable::WarnBackup, kArea1, QStringLiteral("所有设备"), QStringLiteral("所有通道"),
                              At(1, 0, 0), At(1, 23, 59), false),
              {10});
  EXPECT_EQ(rows, (std::vector<QStringList>{{QStringLiteral("备份")}}));

  // The history table holds five readings of this channel on that day, so the single row expected
  // here can only come from the backup.
  rows = Rows(BuildHistoryLimitSelect(HistoryTable::HistoryBackup, kArea1, kDevA, QStringLiteral("通道2"),
                                      At(1, 0, 0), At(1, 23, 59), false),
              {4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  ASSERT_EQ(rows.size(), 1u);
  // Column 4 + i of the select must hold i + 1: the two readings first, then the eight limits.
  for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(rows[0][i].toDouble(), i + 1) << i;

  // Start and end are the same second. The bounds are inclusive, so exactly that reading is found.
  rows = Rows(BuildHistoryLimitSelect(HistoryTable::History, kArea1, kDevA, QStringLiteral("通道2"), At(1, 10, 0),
                                      At(1, 10, 0), false),
              {6, 7, 8, 9, 10, 11, 12, 13});
  ASSERT_EQ(rows.size(), 1u);
  // Up, upper up, down and lower down limit, first for temperature and then for humidity, as
  // AddReading() writes them.
  const double limits[] = {30, 35, 5, 0, 80, 90, 20, 10};
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(rows[0][i].toDouble(), limits[i]) << i;
}

TEST_P(HistorySqlDbTest, RowsUpdatedAndDeleted) {
  // These four columns together pick out one reading.
  const QString key = QStringLiteral("reservoir_id = ? and device_id = ? and channel_id = ? and time = ?");
  // Parameters bind by position: the two new values first, then the four parts of the key.
  ASSERT_TRUE(db_->Execute(QStringLiteral("update history set temp_value = ?, humi_value = ? where ") + key,
                           {-5.25, 12.0, 1, "04A", 1, Text(At(1, 10, 2))}));
  const DbStatement s = BuildHistorySelect(HistoryTable::History, kArea1, kDevA, QStringLiteral("通道1"), At(1, 10, 2),
                                           At(1, 10, 2), false);
  auto rows = Rows(s, {4, 5});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_DOUBLE_EQ(rows[0][0].toDouble(), -5.25);
  EXPECT_DOUBLE_EQ(rows[0][1].toDouble(), 12.0);

  // Delete one channel's period; the rest of the area stays.
  ASSERT_TRUE(db_->Execute(QStringLiteral("delete from history where reservoir_id = ? and device_id = ? and "
                                          "channel_id = ? and time between ? and ?"),
                           {1, "04A", 1, Text(At(1, 0, 0)), Text(At(1, 23, 59, 59))}));
  EXPECT_TRUE(Rows(BuildHistorySelect(HistoryTable::History, kArea1, kDevA, QStringLiteral("通道1"), At(1, 0, 0),
                                      At(1, 23, 59), false),
                   {0})
                  .empty());
  EXPECT_EQ(Rows(BuildHistorySelect(HistoryTable::History, kArea1, kDevA, QStringLiteral("所有通道"), At(1, 0, 0),
                                    At(2, 23, 59), false),
                 {2})
                .size(),
            7u);  // channel 1 on the 2nd, channel 2 on both days
  // 48 readings from SetUp() less the five deleted leaves 43, so no other device or area lost
  // rows.
  EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select count(*) from history")), 4 * 2 * 6 - 5);
}

// A select of one channel that reads by the channel's keys gives the joined select's rows, columns
// and order, whatever the names hold; names that match no channel give no rows, and names that
// match several channels fall back to the joined select.
TEST_P(HistorySqlDbTest, OneChannelReadByItsKeysGivesTheJoinedSelectsRows) {
  // Holds a single quote, a double quote and a backslash.
  const QString quoted = QStringLiteral("通道'3\"\\");
  // The settings differ from those AddDevice() gives, so settings taken from another channel would
  // show in the comparison.
  ASSERT_TRUE(Exec("insert into channel values(2, '04C', 3, ?, 60, 30, 17, 34, 'F', '%', 0, 1, 1, 9)", {quoted}));
  // Written from the latest minute to the earliest, so rows returned in insertion order would not
  // match the time order of the joined select.
  for (int minute = 4; minute >= 0; --minute) AddReading(2, "04C", 3, At(1, 11, minute), minute);
  ASSERT_TRUE(Exec("insert into warn values(1, '04A', 2, ?, 36.5, 55, 30, 5, 80, 20, ?)",
                   {Text(At(1, 10, 2)), QStringLiteral("温度'上限\"报警")}));
  // Inserted after the 10:02 alarm but earlier in time, which puts the order of alarms to the test
  // as well.
  ASSERT_TRUE(Exec("insert into warn values(1, '04A', 2, ?, 37.5, 56, 30, 5, 80, 20, '')", {Text(At(1, 10, 1))}));
  ASSERT_TRUE(Exec("insert into history_backup values(1, '04A', 2, ?, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)",
                   {Text(At(1, 9, 0))}));

  // The way CHistoryRows is expected to read. Either is for names whose match depends on how the
  // server compares case; there only the equality of the two reads is checked.
  enum class Path { Keys, Joined, Either };
  struct Case {
    HistorySelect select;
    HistoryTable table;
    QString area, device, channel;
    int64_t start, end;
    Path path;
    // Expected number of rows; not looked at when path is Either.
    size_t rows;
  };
  const QString c1 = QStringLiteral("通道1"), c2 = QStringLiteral("通道2");
  const int64_t from = At(1, 0, 0), to = At(2, 23, 59);
  // One channel over both days gives 6 rows, so all channels of one device give 12 and one channel
  // name in three devices 18. Names that match nothing are expected to stay on the keys path and
  // give 0 rows, not to fall back.
  const std::vector<Case> cases = {
      {HistorySelect::Readings, HistoryTable::History, kArea1, kDevA, c1, from, to, Path::Keys, 6},
      {HistorySelect::Readings, HistoryTable::History, kArea1, kDevA, c2, At(1, 10, 1), At(1, 10, 3), Path::Keys, 3},
      {HistorySelect::Readings, HistoryTable::History, kArea2, kDevB, quoted, from, to, Path::Keys, 5},
      {HistorySelect::Readings, HistoryTable::History, kArea2, kDevB, c1, from, to, Path::Keys, 6},
      // "冷柜B" and "冷柜b" are one name where the server compares without case.
      {HistorySelect::Readings, HistoryTable::History, kArea1, kDevB, c2, from, to, Path::Either, 0},
      {HistorySelect::Alarms, HistoryTable::Warn, kArea1, kDevA, c2, from, to, Path::Keys, 2},
      {HistorySelect::Alarms, HistoryTable::WarnBackup, kArea1, kDevA, c2, from, to, Path::Keys, 0},
      {HistorySelect::Limits, HistoryTable::HistoryBackup, kArea1, kDevA, c2, from, to, Path::Keys, 1},
      {HistorySelect::Limits, HistoryTable::History, kArea1, kDevA, c2, At(2, 0, 0), to, Path::Keys, 1},
      // Missing keys.
      {HistorySelect::Readings, HistoryTable::History, QStringLiteral("三号库"), kDevA, c1, from, to, Path::Keys, 0},
      {HistorySelect::Readings, HistoryTable::History, kArea2, kDevA, c1, from, to, Path::Keys, 0},
      {HistorySelect::Readings, HistoryTable::History, kArea1, kDevA, QStringLiteral("通道9"), from, to, Path::Keys,
       0},
      // More than one channel.
      {HistorySelect::Readings, HistoryTable::History, kArea1, kDevA, QStringLiteral("所有通道"), from, to,
       Path::Joined, 12},
      {HistorySelect::Readings, HistoryTable::History, kArea1, QStringLiteral("所有设备"), c1, from, to, Path::Joined,
       18},
  };
  const bool oracle = db_->NeedsSequences();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const HistorySelectColumns columns = SelectColumns(c.select);
    // The three name columns come before the data and config columns, so count spans the whole
    // select list for readings, alarms and limits alike.
    const int count = 3 + static_cast<int>(columns.data.size() + columns.config.size());
    // Every column as text, integer and real, as the workers read them.
    std::vector<QStringList> joined;
    const DbStatement s = BuildSelect(c.select, c.table, c.area, c.device, c.channel, c.start, c.end, oracle);
    CDbCursor* cursor = nullptr;
    ASSERT_TRUE(db_->Query(s.sql, cursor, s.params)) << i << ": " << db_->GetLastError().toStdString();
    while (db_->Next(cursor)) {
      QStringList row;
      for (int f = 0; f < count; ++f) {
        // Each field adds three texts to the row. Seventeen significant digits tell any two
        // doubles apart, so even a difference in the last bit is caught.
        row << db_->GetString(cursor, f) << QString::number(db_->GetInt(cursor, f))
            << QString::number(db_->GetDouble(cursor, f), 'g', 17);
      }
      joined.push_back(row);
    }
    // The joined cursor is closed before CHistoryRows starts to read on the same connection.
    SafeCloseQuery(cursor);

    std::vector<QStringList> byKeys;
    CHistoryRows rows(db_);
    ASSERT_TRUE(rows.Open(c.select, c.table, c.area, c.device, c.channel, c.start, c.end))
        << i << ": " << db_->GetLastError().toStdString();
    while (rows.Next()) {
      QStringList row;
      for (int f = 0; f < count; ++f) {
        row << rows.GetString(f) << QString::number(rows.GetInt(f)) << QString::number(rows.GetDouble(f), 'g', 17);
      }
      byKeys.push_back(row);
    }
    if (c.path != Path::Either) {
      EXPECT_EQ(rows.ReadByKeys(), c.path == Path::Keys) << i;
    }
    rows.Close();

    // Compares order as well as content, since both are lists of rows in the order read.
    EXPECT_EQ(byKeys, joined) << i;
    if (c.path != Path::Either) {
      // Without this, two reads that both wrongly came back empty would count as equal.
      EXPECT_EQ(joined.size(), c.rows) << i;
    }
  }
}

// Names that match two channels on every engine: the read by keys, begun already, gives way to the
// joined select; the next read of one channel by the same rows object reads by its keys again.
TEST_P(HistorySqlDbTest, NamesOfTwoChannelsFallBackToTheJoinedSelect) {
  // A second device of area 1 under the name of 04A, so area, device and channel name now match
  // channel 1 of both.
  AddDevice(1, "04D", kDevA);
  // Adds one row to the six of 04A, hence 7 below; its temperature is 20 + 4.2 + 1 = 25.2.
  AddReading(1, "04D", 1, At(1, 10, 2), 42);
  const QString c1 = QStringLiteral("通道1");
  const int64_t from = At(1, 0, 0), to = At(2, 23, 59);
  // Kept across the loop on purpose: a fallback remembered from one Open() to the next would fail
  // the second case.
  CHistoryRows rows(db_);
  struct Case {
    QString area, device;
    bool byKeys;
    size_t rows;
  };
  // Fallback, keys, fallback again, so the change is tried in both directions.
  for (const Case& c : {Case{kArea1, kDevA, false, 7}, Case{kArea2, kDevB, true, 6}, Case{kArea1, kDevA, false, 7}}) {
    ASSERT_TRUE(rows.Open(HistorySelect::Readings, HistoryTable::History, c.area, c.device, c1, from, to))
        << db_->GetLastError().toStdString();
    std::vector<QStringList> read;
    while (rows.Next()) read.push_back({rows.GetString(1), rows.GetString(3), rows.GetString(4)});
    EXPECT_EQ(rows.ReadByKeys(), c.byKeys);
    // Closed before the joined select runs and before the next round opens the same object again.
    rows.Close();
    const DbStatement joined = BuildSelect(HistorySelect::Readings, HistoryTable::History, c.area, c.device, c1,
                                           from, to, db_->NeedsSequences());
    EXPECT_EQ(read, Rows(joined, {1, 3, 4}));
    EXPECT_EQ(read.size(), c.rows);
  }
}

// Many tests above pass false for the time literal flag, which suits these two engines. An engine
// that needs to_date() could not simply be added to the list.
INSTANTIATE_TEST_SUITE_P(Engines, HistorySqlDbTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace

namespace {

// On SQLite the history statement reaches the readings by the whole key (area, device, channel and
// the time range), not by walking every reading of the area, even before any ANALYZE.
TEST(HistorySqlPlan, SqliteSearchesReadingsByTheWholeKey) {
  dbtest::EngineFixture fixture(Engine::Sqlite);
  ASSERT_TRUE(fixture.Start());
  CBasicDb* db = fixture.db();
  for (HistoryTable table : {HistoryTable::History, HistoryTable::HistoryBackup, HistoryTable::Warn,
                             HistoryTable::WarnBackup}) {
    const DbStatement s = BuildHistoryLimitSelect(table, kArea1, kDevB, QStringLiteral("通道1"), At(1, 0, 0),
                                                  At(1, 23, 59), false);
    CDbCursor* cursor = nullptr;
    // Both statements are built for every table, but only the one whose columns fit the table is
    // queried.
    const bool limits = table == HistoryTable::History || table == HistoryTable::HistoryBackup;
    const DbStatement w = BuildWarnSelect(table, kArea1, kDevB, QStringLiteral("通道1"), At(1, 0, 0), At(1, 23, 59),
                                          false);
    const DbStatement& statement = limits ? s : w;
    // With this prefix SQLite describes how it would run the statement instead of running it;
    // column 3 of each row holds the description.
    ASSERT_TRUE(db->Query(QStringLiteral("explain query plan ") + statement.sql, cursor, statement.params))
        << db->GetLastError().toStdString();
    QStringList plan;
    while (db->Next(cursor)) plan << db->GetString(cursor, 3);
    SafeCloseQuery(cursor);
    const QString name = QString::fromLatin1(HistoryTableName(table));
    // SQLite itself makes the sqlite_autoindex index for a primary key or unique constraint, and
    // shows the between as time>? AND time<?. The list's contains() compares whole entries, so a
    // plan that uses only part of the key, such as reservoir_id alone, does not match.
    EXPECT_TRUE(plan.contains(QStringLiteral("SEARCH %1 USING INDEX sqlite_autoindex_%1_1 (reservoir_id=? AND "
                                             "device_id=? AND channel_id=? AND time>? AND time<?)")
                                  .arg(name)))
        << plan.join(QLatin1Char('\n')).toStdString();
  }
}

}  // namespace
