// The recorder's readings file imported into a device's history, on SQLite: which lines are data,
// what is stored for which channel, the question about rows already stored, and that a file that
// fails anywhere stores and deletes nothing.

#include "devconfig/import/readings_csv_import.h"

#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "tests/core/storage/commit_fault.h"
#include "tests/support/file_modes.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace {

// Stands in for the window the import reports to: it keeps what it is told and answers the
// question about stored rows from a queue. An empty queue answers kCancel, so a question the test
// did not expect neither hangs nor deletes rows, and it still shows in `questions`.
class RecordingSink : public IReadingsImportSink {
 public:
  void SetRange(int64_t length) override { range = length; }
  void SetProgress(int64_t position, const QString& percent) override {
    lastPosition = position;
    lastPercent = percent;
  }
  void SetStatus(const QString& text) override {
    statuses << text;
    // The order of the conditions matters: a count of 0 switches the trigger off, and the count
    // drops only on a status that starts with 已保存. Starting from 5, the fifth such status brings
    // it to 0 and raises the flag; later ones find 0 and do nothing.
    if (cancelAfterStatus && text.startsWith(QStringLiteral("已保存")) && --cancelAfterStatus == 0) *cancel = true;
  }
  void EnableCancel(bool enable) override { cancelEnabled = enable; }
  Answer AskDeleteExisting() override {
    ++questions;
    if (answers.empty()) return kCancel;
    const Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  int64_t range = -1, lastPosition = -1;
  QString lastPercent;
  QStringList statuses;
  bool cancelEnabled = false;
  int questions = 0;
  std::deque<Answer> answers;
  int cancelAfterStatus = 0;
  // Not owned. It must be set before the import whenever cancelAfterStatus is not 0, because it is
  // dereferenced without a check. Assigning a fresh RecordingSink clears it.
  std::atomic<bool>* cancel = nullptr;
};

class ReadingsImportTest : public ::testing::Test {
 protected:
  // The default lets the TEST_F tests run on SQLite, while the parameterized fixture below passes
  // its own engine.
  explicit ReadingsImportTest(dbtest::Engine engine = dbtest::Engine::Sqlite) : env(engine) {}
  void SetUp() override {
    RegisterModelClasses();
    ASSERT_TRUE(env.Start());
    CDeviceFoctory::SetAreaIdResolver([](const QString& a) { return Areas()->GetAreaId(a); });
    ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("North")));
    // The import writes through this second connection and Rows() reads through env.db(), so the
    // checks look at the table from outside the connection that did the import.
    db = env.db()->OpenSecondConnection();
    ASSERT_TRUE(db);
  }
  // GoogleTest runs this even when SetUp ended early, so db may still be null here. The resolver
  // goes through Areas(), so it is taken away before that manager is destroyed.
  void TearDown() override {
    db.reset();
    CDeviceFoctory::SetAreaIdResolver(nullptr);
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }
  static CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }

  // A stored QX310 recorder with channels 1..n.
  std::unique_ptr<CDevice> Recorder(int n, const QString& serial = QStringLiteral("5")) {
    std::unique_ptr<CDevice> device(korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
        QStringLiteral("R") + serial, platform::Rect(0, 0, 150, 80), DEVICE_TYPE_QX310, serial, QStringLiteral("North"),
        nullptr));
    // The loop runs over this separate list of pointers, so removing a channel from the device
    // does not disturb it. A removed channel's pointer dangles afterwards, and the list is not
    // used again.
    std::vector<CChannel*> channels;
    device->GetChannels(channels);
    for (CChannel* c : channels) {
      if (c->GetChannelNo() > n) {
        device->RemoveChannel(c);  // which deletes it
      }
    }
    // Adds only the numbers still missing, so the device ends with exactly 1..n whatever channels
    // the factory gave it. The count checked below confirms it.
    for (int k = 1; k <= n; ++k) {
      if (device->FindChannel(k)) continue;
      CChannel* c = korb::singleton<CDeviceFoctory>::Instance()->GetHead()->CreateChannel(
          DEVICE_TYPE_QX310, k, device.get(), QStringLiteral("通道%1").arg(k));
      EXPECT_TRUE(device->AddChannel(c));
    }
    EXPECT_EQ(device->GetChannelCount(), n);
    // The channels are settled before the device is inserted. A test that makes several recorders
    // gives each its own serial, which also makes the name differ.
    EXPECT_TRUE(Areas()->InsertDevice(device.get(), QStringLiteral("North")));
    return device;
  }
  // Each call takes the next number, so paths returned earlier keep their contents. The QFile
  // closes as it leaves scope, which flushes the bytes before the import opens the path.
  QString File(const QByteArray& bytes) {
    const QString path = dir.path() + QStringLiteral("/data%1.csv").arg(++files);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  // "channel time temp humi" of every stored row, in order.
  QStringList Rows() {
    // Filled by column, not by row: rows[0] is the whole channel_id column, so its size is the
    // number of rows and rows[2][i] is the temperature of row i.
    std::vector<QStringList> rows;
    EXPECT_TRUE(env.db()->QueryRows(QStringLiteral("select channel_id, time, temp_value, humi_value from history "
                                                   "order by time, channel_id"),
                                    rows, 4));
    QStringList out;
    for (qsizetype i = 0; i < rows[0].size(); ++i) {
      // The time is cut to the 19 characters of "2015-03-01 10:00:00", so anything an engine
      // appends does not matter. Going through double drops trailing zeros, which is why 26.0 in a
      // file is expected as 26.
      out << QStringLiteral("%1 %2 %3 %4")
                 .arg(rows[0][i], rows[1][i].left(19))
                 .arg(rows[2][i].toDouble())
                 .arg(rows[3][i].toDouble());
    }
    return out;
  }
  // Every call shares the fixture's sink and cancel flag. Statuses and question counts add up over
  // several imports unless the test assigns a new sink, and a raised flag stays raised.
  DReadingsImportResult Import(const QString& path, CDevice& device) {
    return ImportReadingsCsv(path, device, *db, sink, cancel);
  }

  dbtest::ManagerFixture env;
  std::unique_ptr<CBasicDb> db;
  QTemporaryDir dir;
  int files = 0;
  RecordingSink sink;
  std::atomic<bool> cancel{false};
};

// Two leading fields and then two for each channel: six fields for two channels.
const QByteArray kHeading = "时间,序号,温度1,湿度1,温度2,湿度2\n";
const QString kError = QStringLiteral("导入出错,通道数不匹配或数据解析失败");

TEST_F(ReadingsImportTest, DataLinesAndChannelsAsTheFileGivesThem) {
  // `rows` also gives the expected count of stored rows, so a failing case with an empty list
  // expects 0.
  struct Case {
    const char* name;
    int channels;
    QByteArray body;
    DReadingsImportResult::End end;
    QStringList rows;
  };
  // Two lines for two channels make four rows, listed below in the order of Rows(): by time, then
  // by channel.
  const QByteArray twoLines = "2015-03-01 10:00:00,1,25.5,60.2,26.0,58.0\n2015-03-01 10:01:00,2,25.6,60.1,26.1,57.9\n";
  const QStringList twoChannels = {"1 2015-03-01 10:00:00 25.5 60.2", "2 2015-03-01 10:00:00 26 58",
                                   "1 2015-03-01 10:01:00 25.6 60.1", "2 2015-03-01 10:01:00 26.1 57.9"};
  // The cases with a bad middle line have good lines on both sides of it, so an empty table shows
  // that the good line before it was not kept either. 2015-02-31 has the right form but is no
  // calendar date.
  const Case cases[] = {
      {"two channels", 2, kHeading + twoLines, DReadingsImportResult::kDone, twoChannels},
      {"three channels: still data lines, channel 3 gets nothing", 3, kHeading + twoLines, DReadingsImportResult::kDone,
       twoChannels},
      {"five channels: not data lines", 5, kHeading + twoLines, DReadingsImportResult::kError, {}},
      {"a heading with fewer fields", 2, QByteArray("时间,序号\n") + twoLines, DReadingsImportResult::kError, {}},
      {"CR LF and blank lines", 2,
       QByteArray(kHeading).replace("\n", "\r\n") + QByteArray(twoLines).replace("\n", "\r\n\r\n"),
       DReadingsImportResult::kDone, twoChannels},
      {"no line end after the last line", 2, kHeading + twoLines.chopped(1), DReadingsImportResult::kDone, twoChannels},
      {"a bad time in a middle line", 2,
       kHeading + "2015-03-01 10:00:00,1,1,1,1,1\n2015-02-31 10:00:30,1,1,1,1,1\n2015-03-01 10:01:00,1,1,1,1,1\n",
       DReadingsImportResult::kError, {}},
      {"slashes in a middle line", 2,
       kHeading + "2015-03-01 10:00:00,1,1,1,1,1\n2015/03/01 10:00:30,1,1,1,1,1\n2015-03-01 10:01:00,1,1,1,1,1\n",
       DReadingsImportResult::kError, {}},
      {"a heading only", 2, kHeading, DReadingsImportResult::kError, {}},
  };
  int serial = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows() does not filter by device, so rows left from the case before would mix with this
    // one's.
    env.db()->Execute(QStringLiteral("delete from history"));
    sink = RecordingSink();
    auto device = Recorder(c.channels, QString::number(++serial));
    const DReadingsImportResult result = Import(File(c.body), *device);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(Rows(), c.rows);
    EXPECT_EQ(result.stored, c.rows.size());
    if (c.end == DReadingsImportResult::kDone) {
      EXPECT_EQ(sink.statuses.back(), QStringLiteral("导入成功, 已保存 %1 条数据").arg(c.rows.size()));
      EXPECT_EQ(sink.lastPercent, QStringLiteral("100%"));
    } else {
      EXPECT_EQ(sink.statuses.back(), kError);
      // A failed import puts the progress back to 0%, however far it had come.
      EXPECT_EQ(sink.lastPercent, QStringLiteral("0%"));
    }
    // Nothing was stored for this device beforehand, so there is nothing to ask about.
    EXPECT_EQ(sink.questions, 0);
  }
}

// The steps build on each other: each import starts from the rows the one before left, and the
// sink is not replaced, so `questions` runs on to 3.
TEST_F(ReadingsImportTest, RowsOfThePeriodAlreadyStoredAreDeletedKeptOrTheImportCancelled) {
  auto device = Recorder(1);
  const QString first = File(kHeading + "2015-03-01 10:00:00,1,20,50\n2015-03-01 10:02:00,1,21,51\n");
  // The table is still empty, so this import asks nothing and needs no queued answer.
  ASSERT_EQ(Import(first, *device).stored, 2);
  const QString second = File(kHeading + "2015-03-01 10:01:00,1,30,60\n2015-03-01 10:02:00,1,31,61\n");

  // Cancel: nothing deleted, nothing stored.
  sink.answers = {IReadingsImportSink::kCancel};
  DReadingsImportResult result = Import(second, *device);
  EXPECT_EQ(result.end, DReadingsImportResult::kCancelled);
  EXPECT_EQ(sink.statuses.back(), QStringLiteral("已取消导入"));
  EXPECT_EQ(Rows(), (QStringList{"1 2015-03-01 10:00:00 20 50", "1 2015-03-01 10:02:00 21 51"}));

  // No: the stored rows stay; only the missing time is added.
  sink.answers = {IReadingsImportSink::kNo};
  result = Import(second, *device);
  EXPECT_EQ(result.end, DReadingsImportResult::kDone);
  // Of the two lines only 10:01 is new. 10:02 keeps 21 and 51 and is not counted as stored.
  EXPECT_EQ(result.stored, 1);
  EXPECT_EQ(Rows(), (QStringList{"1 2015-03-01 10:00:00 20 50", "1 2015-03-01 10:01:00 30 60",
                                 "1 2015-03-01 10:02:00 21 51"}));

  // Yes: the period 10:01-10:02 is replaced; 10:00 lies before it and stays.
  sink.answers = {IReadingsImportSink::kYes};
  result = Import(second, *device);
  // Both lines count this time, because the 10:01 row added by the previous import was deleted
  // along with 10:02.
  EXPECT_EQ(result.stored, 2);
  EXPECT_TRUE(sink.statuses.contains(QStringLiteral("正在删除历史数据......")));
  EXPECT_EQ(Rows(), (QStringList{"1 2015-03-01 10:00:00 20 50", "1 2015-03-01 10:01:00 30 60",
                                 "1 2015-03-01 10:02:00 31 61"}));
  EXPECT_EQ(sink.questions, 3);

  // A file that fails asks nothing and deletes nothing.
  sink.answers = {IReadingsImportSink::kYes};
  // The last time has no seconds, so it does not parse. The first line's time is already stored
  // and would bring up the question in a good file; the unchanged count of 3 shows the queued kYes
  // was not taken.
  result = Import(File(kHeading + "2015-03-01 10:01:00,1,1,1\n2015-03-01 10:02,1,1,1\n"), *device);
  EXPECT_EQ(result.end, DReadingsImportResult::kError);
  EXPECT_EQ(sink.questions, 3);
  EXPECT_EQ(Rows().size(), 3);
}

TEST_F(ReadingsImportTest, ACancelMidFileKeepsTheRowsStoredSoFar) {
  auto device = Recorder(2);
  QByteArray body = kHeading;
  for (int minute = 0; minute < 30; ++minute) {
    // The minute is padded to two digits for the time, 07 for 7, and used again unpadded as the
    // second field.
    body += QStringLiteral("2015-03-01 10:%1:00,%2,1.5,2.5,3.5,4.5\n").arg(minute, 2, 10, QLatin1Char('0')).arg(minute).toLatin1();
  }
  // This is the same flag that Import() passes on, so the sink raises it from inside the running
  // import.
  sink.cancel = &cancel;
  sink.cancelAfterStatus = 5;  // after the fifth stored row
  const DReadingsImportResult result = Import(File(body), *device);
  EXPECT_EQ(result.end, DReadingsImportResult::kCancelled);
  // Rows 1 to 4 come from the first two lines. The fifth is channel 1 of the third line, and
  // channel 2 of that line still follows, which makes 6.
  EXPECT_EQ(result.stored, 6);  // the line in progress is finished: both of its channels
  // A cancel during the import commits what is there, unlike an error, which leaves nothing of the
  // file.
  EXPECT_EQ(Rows().size(), 6);
}

TEST_F(ReadingsImportTest, AReadOnlyFileImportsAndAMissingOneFails) {
  auto device = Recorder(1);
  const QString path = File(kHeading + "2015-03-01 10:00:00,1,20,50\n");
  // The import has to open the file for reading only; asking for write access as well would fail
  // here.
  ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
  {
    testsupport::FileModesApply modes;
    EXPECT_EQ(Import(path, *device).end, DReadingsImportResult::kDone);
  }
  EXPECT_EQ(Rows().size(), 1);
  EXPECT_EQ(Import(dir.path() + QStringLiteral("/missing.csv"), *device).end, DReadingsImportResult::kError);
}

// A hostile readings file: a line is read no further than kMaxReadingsLineBytes, whether it is the
// heading, a middle line or the last line (found from the end of the file), so a file of one
// endless line or of huge lines costs no more than a line's worth of memory. The import ends with
// its own status and stores nothing; a line just at the bound is still a data line.
TEST_F(ReadingsImportTest, LinesPastTheBoundEndTheImportWithTheirOwnStatus) {
  const QByteArray line1 = "2015-03-01 10:00:00,1,20,50\n";
  const QByteArray line3 = "2015-03-01 10:02:00,3,22,52\n";
  // "2015-03-01 10:01:00,2,21,51" and blanks in its last field, up to `bytes` bytes.
  const auto padded = [](int bytes) {
    QByteArray line = "2015-03-01 10:01:00,2,21,51";
    line += QByteArray(bytes - line.size(), ' ');
    return line + "\n";
  };
  const QByteArray heading = "时间,序号,温度1,湿度1\n";
  // The endless lines are 8 MiB with no line end at all. One is the whole file, the other comes
  // after good lines, so both the reading from the start and the search from the end meet one.
  const struct {
    const char* name;
    QByteArray body;
    bool done;
  } cases[] = {
      {"a middle line at the bound", heading + line1 + padded(kMaxReadingsLineBytes) + line3, true},
      {"a last line at the bound", heading + line1 + padded(kMaxReadingsLineBytes), true},
      {"a middle line one byte past it", heading + line1 + padded(kMaxReadingsLineBytes + 1) + line3, false},
      {"a last line one byte past it", heading + line1 + padded(kMaxReadingsLineBytes + 1), false},
      {"a heading past it", QByteArray(kMaxReadingsLineBytes + 1, ',') + "\n" + line1 + line3, false},
      {"one endless line", QByteArray(8 << 20, '7'), false},
      {"an endless last line", heading + line1 + line3 + QByteArray(8 << 20, ','), false},
  };
  int serial = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.db()->Execute(QStringLiteral("delete from history"));
    sink = RecordingSink();
    auto device = Recorder(1, QString::number(++serial));
    const DReadingsImportResult result = Import(File(c.body), *device);
    if (c.done) {
      EXPECT_EQ(result.end, DReadingsImportResult::kDone);
      // Two rows when the padded line is the last, three when line3 follows it. In both cases the
      // padded line is second by time, hence value(1) below, which gives an empty string rather
      // than failing if the row is absent.
      EXPECT_GE(result.stored, 2);
      EXPECT_EQ(Rows().value(1), QStringLiteral("1 2015-03-01 10:01:00 21 51"));
    } else {
      EXPECT_EQ(result.end, DReadingsImportResult::kError);
      EXPECT_EQ(result.stored, 0);
      EXPECT_TRUE(Rows().isEmpty());
      EXPECT_EQ(sink.statuses.back(), QStringLiteral("导入出错,文件中有超过 10239 字节的行"));
    }
  }
  // A line that is merely wrong keeps the usual status.
  sink = RecordingSink();
  auto device = Recorder(1, QStringLiteral("60"));
  // The middle line holds a time and no other field. It is short, so this error must not be
  // reported as a line past the bound.
  EXPECT_EQ(Import(File(heading + line1 + "2015-03-01 10:01:00\n" + line3), *device).end, DReadingsImportResult::kError);
  EXPECT_EQ(sink.statuses.back(), kError);
}

// Runs the tests below once for each engine, with the set-up, helpers and tear-down of the SQLite
// tests.
class ReadingsImportEnginesTest : public ReadingsImportTest, public ::testing::WithParamInterface<dbtest::Engine> {
 protected:
  // GoogleTest sets the parameter before it constructs the fixture, so GetParam() can already be
  // used here.
  ReadingsImportEnginesTest() : ReadingsImportTest(GetParam()) {}
  void SetUp() override {
    // Checked before the base SetUp, which is what starts the engine.
    if (GetParam() == dbtest::Engine::MySql) ORV_REQUIRE_MYSQL();
    ReadingsImportTest::SetUp();
  }
};

TEST_P(ReadingsImportEnginesTest, KeepingStoredRowsAddsOnlyTheMissingOnesOfEachLine) {
  auto device = Recorder(3);
  // 10:00, 10:02 and 10:04 stored for channels 1 and 3 only.
  ASSERT_EQ(Import(File("时间,序号,温度1,湿度1,温度2,湿度2,温度3,湿度3\n"
                        "2015-03-01 10:00:00,1,20,50,20,50,20,50\n"
                        "2015-03-01 10:02:00,2,22,52,22,52,22,52\n"
                        "2015-03-01 10:04:00,3,24,54,24,54,24,54\n"),
                   *device)
                .stored,
            9);
  // Takes 3 of the 9 rows away, so each stored time now has channels 1 and 3 but lacks channel 2.
  // Keeping rows therefore has to be decided for each channel, not for a whole line.
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("delete from history where channel_id = 2")));

  QByteArray body = "时间,序号,温度1,湿度1,温度2,湿度2,温度3,湿度3\n";
  QStringList expected;
  for (int minute = 0; minute < 6; ++minute) {
    const QString time = QStringLiteral("2015-03-01 10:0%1:00").arg(minute);
    // For minute 4 this gives the time 10:04:00, then 4, then 34.5 and 64.5 three times. The
    // halves set these values apart from the whole numbers stored before.
    body += QStringLiteral("%1,%2,%3.5,6%2.5,%3.5,6%2.5,%3.5,6%2.5\n").arg(time).arg(minute).arg(30 + minute).toLatin1();
    for (int channel = 1; channel <= 3; ++channel) {
      // Minute 2 shows both outcomes: channel 1 keeps 22 and 52, while channel 2 gets 32.5 and
      // 62.5 from the file.
      const bool kept = minute % 2 == 0 && channel != 2;
      expected << (kept ? QStringLiteral("%1 %2 %3 %4").arg(channel).arg(time).arg(20 + minute).arg(50 + minute)
                        : QStringLiteral("%1 %2 %3.5 6%4.5").arg(channel).arg(time).arg(30 + minute).arg(minute));
    }
  }
  // The first import left its own statuses in the sink; they would add to the counts checked
  // below.
  sink = RecordingSink();
  sink.answers = {IReadingsImportSink::kNo};
  const DReadingsImportResult result = Import(File(body), *device);
  EXPECT_EQ(result.end, DReadingsImportResult::kDone);
  // Six lines for three channels make 18 rows, less the 6 that are kept.
  EXPECT_EQ(result.stored, 12);
  EXPECT_EQ(sink.questions, 1);
  EXPECT_EQ(Rows(), expected);
  // A status for every row stored, counting up.
  QStringList counts;
  for (const QString& status : sink.statuses) {
    // The closing status also contains 已保存 but begins with 导入成功, so it is not counted here.
    if (status.startsWith(QStringLiteral("已保存"))) counts << status;
  }
  ASSERT_EQ(counts.size(), 12);
  EXPECT_EQ(counts.back(), QStringLiteral("已保存 12 条数据"));
}

// The final commit refused by the engine after every line went in (the deletion of the rows
// already stored included): the import ends as an error with the engine's text, nothing counted
// as stored, and the rows stored before stay.
TEST_P(ReadingsImportEnginesTest, ACommitTheEngineRefusesEndsAsAnErrorWithItsText) {
  auto device = Recorder(2);
  const QByteArray head = "时间,序号,温度1,湿度1,温度2,湿度2\n";
  ASSERT_EQ(Import(File(head + "2015-03-01 10:00:00,1,20,50,20,50\n"), *device).stored, 2);

  // Sets off the commit fault from inside the import, since the test has no other point of control
  // between the last row and the commit.
  class TrippingSink : public RecordingSink {
   public:
    void SetProgress(int64_t position, const QString& percent) override {
      RecordingSink::SetProgress(position, percent);
      // `fault` has to be set before the import starts. The 0% reported after the failure does not
      // match, so it does not trip the fault again.
      if (percent == QStringLiteral("100%")) fault->Trip();  // the last line stored, before the commit
    }
    dbtest::CommitFault* fault = nullptr;
  } tripping;
  dbtest::CommitFault fault(GetParam(), *env.db(), *db);
  tripping.fault = &fault;
  // The 10:00 rows are already stored, so the question comes up. Without this answer the empty
  // queue would cancel the import and the commit would not be reached.
  tripping.answers = {IReadingsImportSink::kYes};
  std::atomic<bool> never{false};
  // Called directly because Import() always passes the fixture's own sink. The flag given here is
  // never raised, so a cancel cannot be the reason for the end.
  const DReadingsImportResult result =
      ImportReadingsCsv(File(head + "2015-03-01 10:00:00,1,30,60,30,60\n2015-03-01 10:01:00,2,31,61,31,61\n"), *device,
                        *db, tripping, never);
  EXPECT_EQ(result.end, DReadingsImportResult::kError);
  EXPECT_EQ(result.stored, 0);
  EXPECT_FALSE(result.error.isEmpty());
  ASSERT_FALSE(tripping.statuses.isEmpty());
  EXPECT_EQ(tripping.statuses.back(), QStringLiteral("导入出错,") + result.error);
  EXPECT_EQ(tripping.lastPercent, QStringLiteral("0%"));
  // The old values 20 and 50 are back at 10:00, so the deletion was undone together with the new
  // rows.
  EXPECT_EQ(Rows(), (QStringList{"1 2015-03-01 10:00:00 20 50", "2 2015-03-01 10:00:00 20 50"}));
}

// The last argument puts the engine's name into each test's name, so a failure shows which engine
// it came from.
INSTANTIATE_TEST_SUITE_P(Engines, ReadingsImportEnginesTest,
                         ::testing::Values(dbtest::Engine::Sqlite, dbtest::Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

// The strict form wants dashes and colons but accepts unpadded numbers and extra blanks. The
// lenient one also takes slashes in the date and dashes in the time, yet still refuses a day that
// does not exist, such as 2015-02-31. Hour 24 and missing seconds are refused in the strict form.
TEST(ReadingsCsvTime, StrictAndLenientForms) {
  const struct {
    const char* text;
    bool lenient;
    bool ok;
  } cases[] = {
      {"2015-03-01 10:00:00", false, true}, {"2015-3-1 8:5:0", false, true},   {"2015/03/01 10:00:00", false, false},
      {"2015/03/01 10-00-00", true, true},  {"2015-03-01 10:00", false, false}, {"2015-13-01 10:00:00", false, false},
      {"2015-02-31 10:00:00", true, false}, {"2015-03-01 24:00:00", false, false}, {"", false, false},
      {" 2015-03-01  10:00:00", false, true},
  };
  for (const auto& c : cases) {
    int64_t time = 0;
    EXPECT_EQ(ParseCsvTime(QString::fromLatin1(c.text), c.lenient, time), c.ok) << c.text;
  }
}

}  // namespace
