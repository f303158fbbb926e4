// Importing an enciphered history file into the readings table, on SQLite and on MariaDB: rows
// inserted, a second import keeps the stored limits, a cancel half-way keeps the rows before it,
// a row the database refuses fails the import with nothing of it stored, a file of another kind is
// refused; and opening a file row by row.

#include "history/history_file_import.h"

#include "core/korb/singleton.h"
#include "core/storage/reservoir_area_mgr.h"
#include "history/kel_qvd_file.h"
#include "tests/core/storage/area_mgr_db_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using dbtest::Engine;

// A progress sink that raises the cancel flag from inside the import's own progress call, so the
// cancel lands at a known position and not at a moment that depends on timing. With the default
// cancelAt of -1 it cancels nothing, so the other tests pass it as a plain sink.
struct CancelAfter : IWorkProgress {
  void SetRange(qint64) override {}
  void SetPosition(qint64 p, const QString&) override {
    // A test that sets cancelAt must also point cancel at its flag, since the pointer is followed
    // as soon as the position is reached. Positions reported under another status text don't
    // count.
    if (importing && cancelAt >= 0 && p >= cancelAt) cancel->store(true);
  }
  // The storing phase is recognised by its exact status text. If that wording changes in the
  // import, importing stays false and neither the cancel nor a write that depends on it takes
  // place.
  void SetStatus(const QString& s) override { importing = s == QStringLiteral("正在导入数据......"); }
  bool importing = false;
  qint64 cancelAt = -1;
  std::atomic<bool>* cancel = nullptr;
};

// Each test gets its own database with one area, one device and two channels. The files carry
// names while the table stores keys, so these seeded names are what the import can resolve.
class ImportHistoryFileTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::MySql) ORV_REQUIRE_MYSQL();
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    ASSERT_TRUE(Exec("insert into reservoir_area(reservoir_id, reservoir_name) values(1, ?)", {QStringLiteral("一号库")}));
    ASSERT_TRUE(Exec("insert into device values(1, '04A', 'A', ?, 4, 5, 1, 3, 9600, '', 0, 1, 60)", {QStringLiteral("冷柜")}));
    // The names 通道1 and 通道2 must match those that Write() builds from the row number, otherwise
    // its rows would be skipped as unknown.
    for (int ch = 1; ch <= 2; ++ch)
      ASSERT_TRUE(Exec("insert into channel values(1, '04A', ?, ?, 60, 30, 255, 65280, '℃', '%RH', 1, 1, 0, 5)",
                       {ch, QStringLiteral("通道%1").arg(ch)}));
  }
  // The manager is dropped after each test so that the next one, perhaps on the other engine,
  // doesn't meet an instance from this database. TearDown runs before the members are destroyed,
  // so env still exists here.
  void TearDown() override { korb::singleton<CReservoirAreaMgr>::Destroy(); }

  // Reports the statement and the engine's text on failure, and returns the result so that a
  // caller can wrap it in ASSERT_TRUE and stop there.
  bool Exec(const char* sql, const DbParams& params = {}) {
    const bool ok = env.db()->Execute(QString::fromUtf8(sql), params);
    EXPECT_TRUE(ok) << sql << ": " << env.db()->GetLastError().toStdString();
    return ok;
  }
  int Count(const char* sql) { return dbtest::Count(env.db(), QString::fromUtf8(sql), {}); }

  // Writes the titles and then the rows, two to a minute with the channels alternating: r = 0 is
  // 通道1 at 10:00, r = 1 is 通道2 at 10:00, r = 2 is 通道1 at 10:01. No channel and time pair repeats,
  // so the row count equals the stored count. Beyond 120 rows the minute would pass 59.
  QString Write(const char* name, const QStringList& titles, int rows, const char* value = "21.5") {
    const QString path = dir.filePath(QString::fromLatin1(name));
    CKelQvdFile file(QString::fromLatin1(kDefaultHistoryFileKey));
    EXPECT_TRUE(file.Create(path));
    EXPECT_TRUE(file.WriteRowBlock(titles));
    for (int r = 0; r < rows; ++r) {
      EXPECT_TRUE(file.WriteRowBlock({QStringLiteral("一号库"), QStringLiteral("冷柜"), QStringLiteral("通道%1").arg(r % 2 + 1),
                                      QStringLiteral("2026-12-16 10:%1:00").arg(r / 2, 2, 10, QLatin1Char('0')),
                                      QString::fromLatin1(value), QStringLiteral("55.0")}));
    }
    return path;
  }

  dbtest::ManagerFixture env{GetParam()};
  QTemporaryDir dir;
  // Nothing sets the flag back to false, so an import that follows a cancel in the same test would
  // find it still raised. Each test starts with a fresh one.
  std::atomic<bool> cancel{false};
  CancelAfter progress;
};

TEST_P(ImportHistoryFileTest, InsertsThenUpdatesOnlyTheValues) {
  const QString path = Write("backup.qvd", CKelQvdFile::HeaderRow(), 10);
  ASSERT_EQ(ImportHistoryFile(path, cancel, progress), WorkResult::kDone);
  EXPECT_EQ(Count("select count(*) from history"), 10);
  // The file has no columns for the limits, so a newly inserted row is expected to hold 0 there.
  EXPECT_EQ(Count("select count(*) from history where temp_value = 21.5 and humi_value = 55 and temp_up_limit = 0"), 10);

  // The limits are made different from the inserted 0, so a second import that replaced whole rows
  // would show up as limits back at 0.
  ASSERT_TRUE(Exec("update history set temp_up_limit = 30, humi_downdown_limit = 5"));
  // The same ten channel and time pairs with another temperature: every row must match a stored
  // one, so the count stays at 10 while the value moves from 21.5 to 19.
  const QString again = Write("again.qvd", CKelQvdFile::HeaderRow(), 10, "19.0");
  ASSERT_EQ(ImportHistoryFile(again, cancel, progress), WorkResult::kDone);
  EXPECT_EQ(Count("select count(*) from history"), 10);
  EXPECT_EQ(Count("select count(*) from history where temp_value = 19 and temp_up_limit = 30 and humi_downdown_limit = 5"),
            10);
}

TEST_P(ImportHistoryFileTest, ListExportTitlesAreTakenOthersAreRefused) {
  const QStringList listTitles = {QStringLiteral("库区"), QStringLiteral("设备"), QStringLiteral("通道"),
                                  QStringLiteral("时间"), QStringLiteral("温度"), QStringLiteral("湿度")};
  EXPECT_EQ(ImportHistoryFile(Write("list.qvd", listTitles, 4), cancel, progress), WorkResult::kDone);
  EXPECT_EQ(Count("select count(*) from history"), 4);
  // The same six titles with the first two swapped, so the check has to look at their order and
  // not just at their presence.
  const QStringList wrong = {QStringLiteral("设备"), QStringLiteral("库区"), QStringLiteral("通道"),
                             QStringLiteral("时间"), QStringLiteral("温度"), QStringLiteral("湿度")};
  EXPECT_EQ(ImportHistoryFile(Write("wrong.qvd", wrong, 4), cancel, progress), WorkResult::kFailed);
  // Valid titles with no rows below them count as a failure, not as a successful import of
  // nothing.
  EXPECT_EQ(ImportHistoryFile(Write("empty.qvd", listTitles, 0), cancel, progress), WorkResult::kFailed);
  EXPECT_EQ(ImportHistoryFile(dir.filePath(QStringLiteral("missing.qvd")), cancel, progress), WorkResult::kFailed);
  // Still the four rows of the first file: none of the three failed imports added or removed any.
  EXPECT_EQ(Count("select count(*) from history"), 4);
}

TEST_P(ImportHistoryFileTest, ACancelHalfWayKeepsTheRowsBeforeIt) {
  const QString path = Write("big.qvd", CKelQvdFile::HeaderRow(), 100);
  progress.cancel = &cancel;
  // Position 50 of 100 lies well inside the storing phase, which leaves rows on both sides of the
  // cancel.
  progress.cancelAt = 50;
  ASSERT_EQ(ImportHistoryFile(path, cancel, progress), WorkResult::kCancelled);
  const int stored = Count("select count(*) from history");
  // A range and not an exact number, because the import may finish some rows between the raising
  // of the flag and its next look at it.
  EXPECT_GE(stored, 50);
  EXPECT_LT(stored, 100);
  // The transaction was ended: the connection takes new work.
  EXPECT_TRUE(Exec("delete from history"));
}

// A file holding channels the database does not know (one renamed since the backup, one of an area
// of another site), at the same times as a known one: only the known rows are stored, the others are
// skipped and counted, and nothing is stored under an unresolved key (-1).
TEST_P(ImportHistoryFileTest, RowsOfUnknownNamesAreSkippedAndCounted) {
  const QString path = dir.filePath(QStringLiteral("other.qvd"));
  {
    // The inner scope destroys the writer before the import opens the same path.
    CKelQvdFile file(QString::fromLatin1(kDefaultHistoryFileKey));
    ASSERT_TRUE(file.Create(path));
    ASSERT_TRUE(file.WriteRowBlock(CKelQvdFile::HeaderRow()));
    // One triple that resolves, then three that each have one wrong name: the channel, the area,
    // the device. Over three minutes that makes 12 rows, of which 3 are stored and 9 skipped.
    const QStringList names[] = {{QStringLiteral("一号库"), QStringLiteral("冷柜"), QStringLiteral("通道1")},
                                 {QStringLiteral("一号库"), QStringLiteral("冷柜"), QStringLiteral("旧通道")},
                                 {QStringLiteral("外地库"), QStringLiteral("冷柜"), QStringLiteral("通道1")},
                                 {QStringLiteral("一号库"), QStringLiteral("旧设备"), QStringLiteral("通道1")}};
    for (int minute = 0; minute < 3; ++minute) {
      for (const QStringList& n : names) {
        // The four rows of a minute share their time and values, so a row put under the wrong key
        // would collide with the known one or add to the count. The temperatures come out as 20.5,
        // 21.5 and 22.5; the dot after %1 ends the place marker, where a digit would be read as
        // part of it.
        ASSERT_TRUE(file.WriteRowBlock(n + QStringList{QStringLiteral("2026-12-16 10:0%1:00").arg(minute),
                                                       QStringLiteral("2%1.5").arg(minute), QStringLiteral("55.0")}));
      }
    }
  }
  QString message;
  DHistoryFileImportCounts counts;
  ASSERT_EQ(ImportHistoryFile(path, cancel, progress, &message, {}, &counts), WorkResult::kDone);
  EXPECT_EQ(counts.stored, 3);
  EXPECT_EQ(counts.skipped, 9);
  EXPECT_EQ(Count("select count(*) from history"), 3);
  EXPECT_EQ(Count("select count(*) from history where reservoir_id = 1 and device_id = '04A' and channel_id = 1"), 3);
  EXPECT_EQ(HistoryFileImportSummary(counts),
            QStringLiteral("已导入 3 条数据\n跳过 9 条数据:库区、设备或通道名称在数据库中不存在"));
  // With nothing skipped the summary is one line, without the sentence about unknown names.
  EXPECT_EQ(HistoryFileImportSummary({5, 0}), QStringLiteral("已导入 5 条数据"));

  // The row writers refuse an unresolved key of any kind, whoever calls them.
  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  // Channel 2 at 11:00 is a key the file didn't use, so this row is an insert and brings the table
  // from 3 rows to 4.
  DHistoryRow known;
  known.areaId = 1;
  known.deviceId = QStringLiteral("04A");
  known.channelNo = 2;
  known.time = QStringLiteral("2026-12-16 11:00:00");
  // The copies are taken while known is valid, and each then gets a single bad key, so every
  // refusal has one possible cause.
  DHistoryRow noArea = known, noDevice = known, deviceMinusOne = known, noChannel = known;
  noArea.areaId = -1;
  noDevice.deviceId.clear();
  deviceMinusOne.deviceId = QStringLiteral("-1");
  noChannel.channelNo = -1;
  std::vector<char> stored;
  // The valid row stands second among refused ones, which shows that a refusal doesn't end the
  // batch and that the stored flags follow the order of the input.
  EXPECT_EQ(areas->InsertHistoryRows({&noArea, &known, &noDevice, &deviceMinusOne, &noChannel}, QStringLiteral("history"),
                                     nullptr, &stored),
            1);
  EXPECT_EQ(stored, (std::vector<char>{0, 1, 0, 0, 0}));
  EXPECT_EQ(Count("select count(*) from history"), 4);
  EXPECT_EQ(Count("select count(*) from history where reservoir_id < 0 or channel_id < 0 or device_id = '' or "
                  "device_id = '-1'"),
            0);
}

// The database refuses one row of the file (a trigger stands for a full disk or a lost server):
// the import fails and stores none of its rows. On MariaDB a reading that the program writes
// through its own connection meanwhile is not taken into the import's transaction: it stays.
TEST_P(ImportHistoryFileTest, ARefusedRowFailsTheImportAndStoresNothingOfIt) {
  // The two engines need different trigger syntax, but both raise the text 'refused', which is
  // looked for in the import's error below.
  if (GetParam() == Engine::MySql) {
    ASSERT_TRUE(Exec("create trigger refuse_hot before insert on history for each row begin "
                     "if new.temp_value > 99 then signal sqlstate '45000' set message_text = 'refused'; end if; end"));
  } else {
    ASSERT_TRUE(Exec("create trigger refuse_hot before insert on history when new.temp_value > 99 "
                     "begin select raise(abort, 'refused'); end"));
  }
  const QString path = dir.filePath(QStringLiteral("hot.qvd"));
  {
    CKelQvdFile file(QString::fromLatin1(kDefaultHistoryFileKey));
    ASSERT_TRUE(file.Create(path));
    ASSERT_TRUE(file.WriteRowBlock(CKelQvdFile::HeaderRow()));
    // Ten minutes of one channel with the hot value at r = 7: seven good rows come before it, and
    // they must be gone after the failure too.
    for (int r = 0; r < 10; ++r) {
      ASSERT_TRUE(file.WriteRowBlock({QStringLiteral("一号库"), QStringLiteral("冷柜"), QStringLiteral("通道1"),
                                      QStringLiteral("2026-12-16 10:%1:00").arg(r, 2, 10, QLatin1Char('0')),
                                      r == 7 ? QStringLiteral("120.0") : QStringLiteral("21.5"), QStringLiteral("55.0")}));
    }
  }
  // Writes one reading through the manager from inside the import's progress call, which places it
  // in the middle of the import without a second thread.
  struct WriteMeanwhile : IWorkProgress {
    void SetRange(qint64) override {}
    void SetStatus(const QString& s) override { importing = s == QStringLiteral("正在导入数据......"); }
    void SetPosition(qint64 p, const QString&) override {
      // Waits for position 3 of the storing phase so that the import is already under way. A
      // successful write sets written and isn't repeated, while a refused one would be tried again
      // at the next position.
      if (!importing || p < 3 || written || !writeOnProgramConnection) return;
      DHistoryRow row;
      row.areaId = 1;
      row.deviceId = QStringLiteral("04A");
      // The file uses channel 1 alone, so the channel number tells this reading apart from the
      // imported rows in the counts below.
      row.channelNo = 2;
      row.time = QStringLiteral("2026-12-16 11:59:00");
      row.value1 = 18.5f;
      written = korb::singleton<CReservoirAreaMgr>::Instance()->InsertHistoryRow(row);
    }
    bool importing = false;
    bool written = false;
    bool writeOnProgramConnection = false;
  } meanwhile;
  // On SQLite a second writer waits for the import's transaction: nothing is written meanwhile.
  meanwhile.writeOnProgramConnection = GetParam() == Engine::MySql;
  QString error;
  EXPECT_EQ(ImportHistoryFile(path, cancel, meanwhile, &error), WorkResult::kFailed);
  EXPECT_TRUE(error.contains(QStringLiteral("refused"))) << error.toStdString();
  EXPECT_EQ(Count("select count(*) from history where channel_id = 1"), 0);
  if (meanwhile.writeOnProgramConnection) {
    EXPECT_TRUE(meanwhile.written);
    EXPECT_EQ(Count("select count(*) from history where channel_id = 2 and temp_value = 18.5"), 1);
  }
  // Without the refused row the same file goes in whole.
  ASSERT_TRUE(Exec("drop trigger refuse_hot"));
  // The file still holds the 120.0 row, which now goes in with the others. The full 10 also shows
  // that the failed import left nothing that stands in the way.
  EXPECT_EQ(ImportHistoryFile(path, cancel, progress), WorkResult::kDone);
  EXPECT_EQ(Count("select count(*) from history where channel_id = 1"), 10);
}

INSTANTIATE_TEST_SUITE_P(Engines, ImportHistoryFileTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

// Works on the file alone, without a database: the reader takes the titles as they are, here x and
// y, and leaves it to the import to judge them.
TEST(ReadHistoryFile, RowsOfAnotherWidthOrADamagedTailFailTheOpening) {
  QTemporaryDir dir;
  std::atomic<bool> cancel{false};
  CancelAfter progress;
  const QString path = dir.filePath(QStringLiteral("a.qvd"));
  {
    CKelQvdFile file(QString::fromLatin1(kDefaultHistoryFileKey));
    ASSERT_TRUE(file.Create(path));
    ASSERT_TRUE(file.WriteRowBlock({QStringLiteral("x"), QStringLiteral("y")}));
    ASSERT_TRUE(file.WriteRowBlock({QStringLiteral("1"), QStringLiteral("2")}));
  }
  QStringList titles;
  int rows = 0;
  EXPECT_EQ(ReadHistoryFile(path, cancel, progress, titles, [&](const QStringList&) { ++rows; }), WorkResult::kDone);
  EXPECT_EQ(titles, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
  // The first block is handed back as titles and isn't passed to the row callback, so two written
  // blocks give one row.
  EXPECT_EQ(rows, 1);
  {
    CKelQvdFile file(QString::fromLatin1(kDefaultHistoryFileKey));
    ASSERT_TRUE(file.OpenAppend(path));
    // One cell under two titles. The good row before it doesn't save the file: the whole reading
    // fails.
    ASSERT_TRUE(file.WriteRowBlock({QStringLiteral("only one")}));
  }
  EXPECT_EQ(ReadHistoryFile(path, cancel, progress, titles, nullptr), WorkResult::kFailed);
  QFile f(path);
  // Truncating leaves a file of zero bytes, which exists but has no title row to read.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.close();
  EXPECT_EQ(ReadHistoryFile(path, cancel, progress, titles, nullptr), WorkResult::kFailed);
}

}  // namespace
