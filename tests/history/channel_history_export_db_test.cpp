// The export of a channel's history before the channel is deleted, on SQLite and MariaDB, when the
// database fails under it: a page of the table damaged, readings stored or deleted between the count
// and the read. The export fails and leaves no file; the deletion that waits for it does not run.

#include "history/channel_history_export.h"

#include "core/korb/helpers.h"
#include "core/storage/mysql_db.h"
#include "core/storage/sqlite_db.h"
#include "tests/core/storage/db_test_env.h"
#include "tests/core/storage/sqlite_damage.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using dbtest::Engine;

constexpr int kReadings = 600;  // enough rows for the table to take several pages

QString TimeOf(int n) {
  return QDateTime(QDate(2024, 5, 1), QTime(0, 0)).addSecs(60 * n).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

class RangeHook : public IWorkProgress {
 public:
  void SetRange(qint64 range) override {
    this->range = range;
    if (onRange) onRange();
  }
  void SetPosition(qint64 position, const QString&) override { this->position = position; }
  void SetStatus(const QString&) override {}
  qint64 range = -1, position = -1;
  std::function<void()> onRange;
};

class ChannelHistoryExportDbTest : public ::testing::TestWithParam<Engine> {
 public:  // the cases below reach the fixture
  void SetUp() override {
    if (GetParam() == Engine::MySql) ORV_REQUIRE_MYSQL();
    ASSERT_TRUE(fixture_.Start());
    Exec("insert into reservoir_area(reservoir_id, reservoir_name) values(1, ?)", {QStringLiteral("一号库")});
    Exec("insert into device values(1, '04C', '04C', ?, 4, 5, 1, 3, 9600, '', 0, 1, 60)", {QStringLiteral("冷柜")});
    Exec("insert into channel values(1, '04C', 1, ?, 60, 30, 255, 65280, '℃', '%RH', 1, 1, 0, 5)",
         {QStringLiteral("通道1")});
    ASSERT_TRUE(db()->BeginTransaction());
    for (int n = 0; n < kReadings; ++n) Reading(n);
    ASSERT_TRUE(db()->CommitTransaction());
  }
  CBasicDb* db() { return fixture_.db(); }
  void Exec(const char* sql, const DbParams& params = {}) {
    EXPECT_TRUE(db()->Execute(QString::fromUtf8(sql), params)) << sql << ": " << db()->GetLastError().toStdString();
  }
  void Reading(int n) {
    Exec("insert into history values(1, '04C', 1, ?, ?, 50, 30, 35, 5, 0, 80, 90, 20, 10)", {TimeOf(n), n % 40});
  }
  std::unique_ptr<CBasicDb> Connection() {
    std::unique_ptr<CBasicDb> c;
    if (GetParam() == Engine::Sqlite) {
      c = std::make_unique<CSqliteDb>();
    } else {
      c = std::make_unique<CMySqlDb>();
    }
    EXPECT_TRUE(c->Open(GetParam() == Engine::MySql ? *dbtest::MySqlConnection() : std::string()));
    return c;
  }
  // Exports channel 1 into a new file; `exported` tells whether the export reported success.
  bool Export(RangeHook& progress, QString& error, bool& readFailed) {
    std::unique_ptr<CBasicDb> connection = Connection();
    return ExportChannelHistoryFile(*connection, QStringLiteral("一号库"), QStringLiteral("冷柜"), QStringLiteral("通道1"),
                                    path_, progress, &error, &readFailed);
  }

  dbtest::EngineFixture fixture_{GetParam()};
  QTemporaryDir dir_;
  const QString path_ = dir_.path() + QStringLiteral("/channel.qvd");
};

TEST_P(ChannelHistoryExportDbTest, AReadThatFailsOrDiffersFromTheCountFailsTheExport) {
  const struct {
    const char* name;
    bool sqliteOnly;
    std::function<void(ChannelHistoryExportDbTest&)> beforeExport;  // on the test's connection
    std::function<void(ChannelHistoryExportDbTest&)> afterCount;
  } cases[] = {
      {"a reading stored after the count", false, nullptr, [](auto& t) { t.Reading(kReadings); }},
      {"a reading deleted after the count", false, nullptr,
       [](auto& t) { t.Exec("delete from history where time = ?", {TimeOf(7)}); }},
      {"a damaged page of the table", true,
       [](auto& t) {
         t.db()->Close();
         ASSERT_TRUE(dbtest::DamageSqliteTablePage(GetDataPath(), TimeOf(kReadings * 3 / 5).toUtf8()));
         ASSERT_TRUE(t.fixture_.Reopen());
       },
       nullptr},
  };
  // The same export without a fault is whole.
  {
    RangeHook progress;
    QString error;
    bool readFailed = true;
    ASSERT_TRUE(Export(progress, error, readFailed)) << error.toStdString();
    EXPECT_FALSE(readFailed);
    EXPECT_EQ(progress.range, kReadings);
    EXPECT_EQ(progress.position, kReadings);
    ASSERT_TRUE(QFile::remove(path_));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sqliteOnly && GetParam() != Engine::Sqlite) continue;
    if (c.beforeExport) c.beforeExport(*this);
    RangeHook progress;
    if (c.afterCount) progress.onRange = [this, &c] { c.afterCount(*this); };
    QString error;
    bool readFailed = false;
    EXPECT_FALSE(Export(progress, error, readFailed));
    EXPECT_TRUE(readFailed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(path_));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ChannelHistoryExportDbTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
