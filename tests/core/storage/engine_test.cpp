// The same cases on every engine: SQLite in a private program folder and MySQL on the test server.

#include "core/storage/basic_db.h"
#include "core/storage/schema.h"
#include "tests/core/storage/db_test_env.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using dbtest::Engine;

class EngineTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() != Engine::Sqlite) ORV_REQUIRE_MYSQL();
    ASSERT_TRUE(fixture_.Start());
    db_ = fixture_.db();
  }

  bool AddArea(const QString& name) {
    return db_->Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {name});
  }
  int AreaId(const QString& name) {
    CDbCursor* cursor = nullptr;
    if (!db_->Query(QStringLiteral("select reservoir_id from reservoir_area where reservoir_name = ?"), cursor,
                    {name})) {
      return -1;
    }
    int id = -1;
    int rows = 0;
    while (db_->Next(cursor)) {
      id = db_->GetInt(cursor, 0);
      ++rows;
    }
    SafeCloseQuery(cursor);
    return rows == 1 ? id : -rows;
  }

  dbtest::EngineFixture fixture_{GetParam()};
  CBasicDb* db_ = nullptr;
};

TEST_P(EngineTest, SchemaIsCreatedOnAnEmptyDatabase) {
  EXPECT_TRUE(db_->IsOpen());
  for (DbTable table : kDbTables) {
    EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select count(*) from %1").arg(TableName(table))), 0)
        << TableName(table) << ": " << db_->GetLastError().toStdString();
  }
  EXPECT_FALSE(db_->NeedsSequences());
}

TEST_P(EngineTest, ExistingTablesAndRowsAreLeftAlone) {
  ASSERT_TRUE(AddArea(QStringLiteral("一号库")));
  ASSERT_TRUE(fixture_.Reopen());
  db_ = fixture_.db();
  EXPECT_EQ(dbtest::Column(db_, QStringLiteral("select reservoir_name from reservoir_area")),
            QStringList{QStringLiteral("一号库")});
}

TEST_P(EngineTest, TableWithOtherColumnsIsUsedUnchanged) {
  // A warn table of another shape, made before the engine first opens the database.
  db_->Close();
  if (GetParam() == Engine::Sqlite) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(fixture_.folder()->file(QStringLiteral("Data/Data")).toUtf8().constData(), &raw),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "drop table warn; create table warn(x integer)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  } else {
    dbtest::MySqlClient client(*dbtest::MySqlConnection());
    ASSERT_TRUE(client.Exec("drop table warn")) << client.error();
    ASSERT_TRUE(client.Exec("create table warn(x int)")) << client.error();
  }
  ASSERT_TRUE(fixture_.Reopen());
  db_ = fixture_.db();
  EXPECT_TRUE(db_->Execute(QStringLiteral("insert into warn(x) values(?)"), {7}));
  EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select x from warn")), 7);
  EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select count(remark) from warn")), -1);
}

TEST_P(EngineTest, TextsRoundTripUnchanged) {
  const QString names[] = {
      QStringLiteral("冷库一号"),
      QStringLiteral("库'区\\"),           // a quote and a trailing backslash
      QStringLiteral("a'; drop table device; --"),
      QStringLiteral("温度 ℃ 湿度"),
  };
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(AddArea(name)) << db_->GetLastError().toStdString();
    EXPECT_GT(AreaId(name), 0);
  }
  QStringList stored = dbtest::Column(db_, QStringLiteral("select reservoir_name from reservoir_area order by reservoir_id"));
  EXPECT_EQ(stored, QStringList(std::begin(names), std::end(names)));
  EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select count(*) from device")), 0);  // still there

  // Texts written into the statement itself arrive the same way.
  ASSERT_TRUE(db_->Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values('二号''库')")));
  EXPECT_GT(AreaId(QStringLiteral("二号'库")), 0);
}

TEST_P(EngineTest, NamesDifferingOnlyInCaseOrTrailingBlanksStayDistinct) {
  const QString names[] = {QStringLiteral("Area"), QStringLiteral("area"), QStringLiteral("area "),
                           QStringLiteral("AREA")};
  for (const QString& name : names) ASSERT_TRUE(AddArea(name)) << db_->GetLastError().toStdString();
  std::set<int> ids;
  for (const QString& name : names) {
    const int id = AreaId(name);
    EXPECT_GT(id, 0) << name.toStdString() << " matched " << -id << " rows";
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(AreaId(QStringLiteral("ARea")), 0);
  // The unique name still refuses the very same name.
  EXPECT_FALSE(AddArea(QStringLiteral("area")));
  EXPECT_FALSE(db_->GetLastError().isEmpty());
}

TEST_P(EngineTest, NumbersNullsAndBadValues) {
  CDbCursor* cursor = nullptr;
  ASSERT_TRUE(db_->Query(QStringLiteral("select ?, ?, ?, null"), cursor, {-123456, 25.125, QStringLiteral("7.5x")}));
  ASSERT_TRUE(db_->Next(cursor));
  EXPECT_EQ(db_->GetFieldCount(cursor), 4);
  EXPECT_EQ(db_->GetInt(cursor, 0), -123456);
  EXPECT_DOUBLE_EQ(db_->GetDouble(cursor, 1), 25.125);
  EXPECT_EQ(db_->GetString(cursor, 2), QStringLiteral("7.5x"));
  EXPECT_EQ(db_->GetString(cursor, 3), QString());
  EXPECT_EQ(db_->GetInt(cursor, 3), 0);
  EXPECT_DOUBLE_EQ(db_->GetDouble(cursor, 3), 0.0);
  EXPECT_EQ(db_->GetString(cursor, 9), QString());  // no such column
  EXPECT_FALSE(db_->Next(cursor));
  SafeCloseQuery(cursor);
  EXPECT_EQ(cursor, nullptr);

  // A value that is not finite never reaches the database, and nothing is written.
  const QString insert = QStringLiteral(
      "insert into history values(1, 'dev', 1, '2024-05-01 00:00:00', ?, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
  EXPECT_FALSE(db_->Execute(insert, {std::numeric_limits<double>::quiet_NaN()}));
  EXPECT_EQ(db_->GetLastError(), QStringLiteral("数值无效"));
  EXPECT_FALSE(db_->Execute(insert, {-std::numeric_limits<double>::infinity()}));
  EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select count(*) from history")), 0);
  // So does a statement whose values do not match its placeholders.
  EXPECT_FALSE(db_->Execute(insert, {1.0, 2.0}));
  EXPECT_FALSE(db_->Execute(insert));
  EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select count(*) from history")), 0);
  EXPECT_TRUE(db_->Execute(insert, {-0.5}));
  EXPECT_EQ(dbtest::Column(db_, QStringLiteral("select temp_value from history")).value(0).toDouble(), -0.5);
}

TEST_P(EngineTest, CursorsAndEmptyResults) {
  CDbCursor* cursor = nullptr;
  ASSERT_TRUE(db_->Query(QStringLiteral("select reservoir_name from reservoir_area"), cursor));
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(db_->Next(cursor));
  db_->CloseQuery(cursor);
  EXPECT_EQ(cursor, nullptr);

  // Closing at once, without a single Next, is valid.
  ASSERT_TRUE(db_->Query(QStringLiteral("select reservoir_name from reservoir_area"), cursor));
  db_->CloseQuery(cursor);
  EXPECT_EQ(cursor, nullptr);

  // No rows: true, and the arrays stay as they were.
  std::vector<QStringList> rows = {{QStringLiteral("keep")}, {}};
  EXPECT_TRUE(db_->QueryRows(QStringLiteral("select reservoir_id, reservoir_name from reservoir_area"), rows, 2));
  EXPECT_EQ(rows, (std::vector<QStringList>{{QStringLiteral("keep")}, {}}));

  ASSERT_TRUE(AddArea(QStringLiteral("甲")));
  ASSERT_TRUE(AddArea(QStringLiteral("乙")));
  rows.clear();
  EXPECT_TRUE(db_->QueryRows(QStringLiteral("select reservoir_name, reservoir_id from reservoir_area where "
                                            "reservoir_name <> ? order by reservoir_id"),
                             rows, 2, {QStringLiteral("x")}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (QStringList{QStringLiteral("甲"), QStringLiteral("乙")}));
  EXPECT_EQ(rows[1].size(), 2);

  // A statement that fails hands out no cursor and leaves a text behind.
  EXPECT_FALSE(db_->Query(QStringLiteral("select nothing from nowhere"), cursor));
  EXPECT_EQ(cursor, nullptr);
  EXPECT_FALSE(db_->GetLastError().isEmpty());
  EXPECT_FALSE(db_->QueryRows(QStringLiteral("select nothing from nowhere"), rows, 1));
  EXPECT_FALSE(db_->Execute(QStringLiteral("update nowhere set x = 1")));
}

TEST_P(EngineTest, TwoThreadsQueryingAtOnceEachGetTheirWholeResult) {
  constexpr int kRows = 400;
  db_->BeginTransaction();
  for (int i = 0; i < kRows; ++i) {
    ASSERT_TRUE(db_->Execute(QStringLiteral("insert into channel values(1, ?, ?, ?, 60, 30, 255, 65280, 'C', '%', "
                                            "1, 1, 0, 5)"),
                             {QStringLiteral("dev%1").arg(i % 7), i, QStringLiteral("通道%1").arg(i)}));
  }
  db_->CommitTransaction();

  std::atomic<int> failures{0};
  auto reader = [&](int offset) {
    for (int round = 0; round < 15; ++round) {
      CDbCursor* cursor = nullptr;
      if (!db_->Query(QStringLiteral("select channel_id, channel_name from channel where channel_id >= ? order by "
                                     "channel_id"),
                      cursor, {offset})) {
        ++failures;
        continue;
      }
      int expected = offset;
      while (db_->Next(cursor)) {
        if (db_->GetInt(cursor, 0) != expected || db_->GetString(cursor, 1) != QStringLiteral("通道%1").arg(expected)) {
          ++failures;
        }
        ++expected;
      }
      if (expected != kRows) ++failures;
      SafeCloseQuery(cursor);
    }
  };
  auto writer = [&]() {
    for (int i = 0; i < 50; ++i) {
      if (!db_->Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"),
                        {QStringLiteral("w%1").arg(i)})) {
        ++failures;
      }
    }
  };
  std::thread a(reader, 0), b(reader, 150), c(writer);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select count(*) from reservoir_area")), 50);
}

TEST_P(EngineTest, ReadOnlyPathRunsOnlyReads) {
  ASSERT_TRUE(AddArea(QStringLiteral("读")));
  CDbCursor* cursor = nullptr;
  ASSERT_TRUE(db_->QueryReadOnly(QStringLiteral(" select reservoir_name from reservoir_area where reservoir_id > ?"),
                                 cursor, {0}))
      << db_->GetLastError().toStdString();
  ASSERT_TRUE(db_->Next(cursor));
  EXPECT_EQ(db_->GetString(cursor, 0), QStringLiteral("读"));
  SafeCloseQuery(cursor);

  QStringList refused = {
      QStringLiteral("insert into reservoir_area(reservoir_name) values('x')"),
      QStringLiteral("update reservoir_area set reservoir_name = 'x'"),
      QStringLiteral("delete from reservoir_area"),
      QStringLiteral("drop table reservoir_area"),
      QStringLiteral("create table extra(a int)"),
      QStringLiteral("select 1; drop table reservoir_area"),
      QStringLiteral("begin"),
      QStringLiteral("with d as (select 1) delete from reservoir_area"),
      // A client query needs no comment.
      QStringLiteral(" /* names */ select reservoir_name from reservoir_area"),
  };
  if (GetParam() == Engine::Sqlite) {
    refused << QStringLiteral("attach database ':memory:' as other") << QStringLiteral("pragma user_version = 5")
            << QStringLiteral("vacuum");
  } else {
    refused << QStringLiteral("select reservoir_name into @x from reservoir_area")
            << QStringLiteral("select * from reservoir_area into outfile '/tmp/orvalis-out'");
  }
  if (GetParam() == Engine::MySql) {
    // What the server would run although the words hide from a plain comment rule.
    refused << QStringLiteral("select 1--1 into outfile '/tmp/orvalis-out1'")
            << QStringLiteral("select 2 /*! into outfile '/tmp/orvalis-out2' */")
            << QStringLiteral("select 3 /*M! into @v */");
  }
  for (const QString& sql : refused) {
    SCOPED_TRACE(sql.toStdString());
    cursor = nullptr;
    EXPECT_FALSE(db_->QueryReadOnly(sql, cursor));
    EXPECT_EQ(cursor, nullptr);
  }
  // A client statement has no comment, a plain one or an executable one, whatever it holds.
  for (const char* sql : {"select 3 -- into outfile 'x'\n", "select 5 /*! +1 */", "select 4 /* 4 */"}) {
    cursor = nullptr;
    EXPECT_FALSE(db_->QueryReadOnly(QString::fromUtf8(sql), cursor)) << sql;
    SafeCloseQuery(cursor);
  }
  EXPECT_EQ(dbtest::Column(db_, QStringLiteral("select reservoir_name from reservoir_area")),
            QStringList{QStringLiteral("读")});
  EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select count(*) from device")), 0);
  // The shared connection is not left inside a transaction.
  EXPECT_TRUE(AddArea(QStringLiteral("写")));
  ASSERT_TRUE(fixture_.Reopen());
  EXPECT_EQ(dbtest::Count(fixture_.db(), QStringLiteral("select count(*) from reservoir_area")), 2);
}

TEST_P(EngineTest, TransactionsCommitTheirRows) {
  EXPECT_TRUE(db_->BeginTransaction());
  ASSERT_TRUE(AddArea(QStringLiteral("t1")));
  ASSERT_TRUE(AddArea(QStringLiteral("t2")));
  EXPECT_TRUE(db_->CommitTransaction());
  EXPECT_FALSE(db_->CommitTransaction());  // none open
  ASSERT_TRUE(fixture_.Reopen());
  EXPECT_EQ(dbtest::Count(fixture_.db(), QStringLiteral("select count(*) from reservoir_area")), 2);
}

// Each failure is classified by the server's own codes: only a row refused because its key is
// stored already is a duplicate; a value the column will not take (NULL in a column that takes
// none, SQL state 23000 on ODBC too) is the row's refusal; a table or column that is not there is
// neither (an outage of the database, never the row's fault); the answer follows the last failure.
TEST_P(EngineTest, EachFailureIsClassifiedByTheServersCodes) {
  ASSERT_TRUE(db_->Execute(QStringLiteral("drop table if exists dup_probe")));
  ASSERT_TRUE(db_->Execute(
      QStringLiteral("create table dup_probe(k integer not null, v integer not null, u integer, primary key(k), "
                     "unique(u))")))
      << db_->GetLastError().toStdString();
  const QString insert = QStringLiteral("insert into dup_probe(k, v, u) values(?, ?, ?)");
  ASSERT_TRUE(db_->Execute(insert, {1, 1, 1}));
  struct Case {
    const char* what;
    QString sql;
    DbParams params;
    DbFailureKind kind;
  };
  const QString nullInsert = QStringLiteral("insert into dup_probe(k, v, u) values(?, null, ?)");
  const std::vector<Case> cases = {
      {"primary key", insert, {1, 2, 2}, DbFailureKind::kDuplicateKey},
      {"not null", nullInsert, {3, 3}, DbFailureKind::kReadingRefused},
      {"unique column", insert, {2, 2, 1}, DbFailureKind::kDuplicateKey},
      {"no such table", QStringLiteral("insert into no_such_table values(?)"), {1}, DbFailureKind::kOther},
      {"primary key again", insert, {1, 5, 5}, DbFailureKind::kDuplicateKey},
      {"no such column", QStringLiteral("insert into dup_probe(k, v, w) values(?, ?, ?)"), {6, 6, 6},
       DbFailureKind::kOther},
      {"bad number", insert, {4, std::numeric_limits<double>::quiet_NaN(), 4}, DbFailureKind::kReadingRefused},
  };
  for (const Case& c : cases) {
    const bool duplicate = c.kind == DbFailureKind::kDuplicateKey;
    EXPECT_FALSE(db_->Execute(c.sql, c.params)) << c.what;
    EXPECT_EQ(db_->LastErrorIsDuplicateKey(), duplicate) << c.what << ": " << db_->GetLastError().toStdString();
    EXPECT_STREQ(DbFailureKindName(db_->LastFailure().kind), DbFailureKindName(c.kind))
        << c.what << ": " << db_->GetLastError().toStdString();
    EXPECT_EQ(db_->LastFailure().text, db_->GetLastError()) << c.what;
    const QString error = db_->GetLastError();
    // Values bound apart from the text: the same refusal and the same words for it.
    EXPECT_FALSE(db_->ExecuteBound(c.sql, c.params)) << c.what;
    EXPECT_EQ(db_->LastErrorIsDuplicateKey(), duplicate) << c.what << " (bound)";
    EXPECT_STREQ(DbFailureKindName(db_->LastFailure().kind), DbFailureKindName(c.kind)) << c.what << " (bound)";
    EXPECT_EQ(db_->GetLastError(), error) << c.what << " (bound)";
  }
  EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select count(*) from dup_probe")), 1);
  ASSERT_TRUE(db_->Execute(QStringLiteral("drop table dup_probe")));
}

// Read-only queries from outside run on a connection of their own and stream their rows: a reader
// that stalls leaves the shared connection free, and the time limit and a cancel end them.
class ReadOnlyStreamTest : public EngineTest {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::Odbc) GTEST_SKIP() << "the ODBC engine reads on its shared connection";
    EngineTest::SetUp();
  }
  void TearDown() override { SetReadOnlyTimeLimit(kReadOnlyTimeLimitMs); }
  // The numbers 0 to 99999 (in no particular order), and a second column.
  static QString ManyRows(const char* second) {
    return QStringLiteral("with recursive d(i) as (select 0 union all select i + 1 from d where i < 9) "
                          "select a.i + 10 * b.i + 100 * c.i + 1000 * e.i + 10000 * f.i, %1 "
                          "from d a, d b, d c, d e, d f")
        .arg(QString::fromUtf8(second));
  }
  // A statement that runs until it is stopped.
  static QString Endless() {
    return QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000000000) "
                          "select count(*) from n");
  }
};

TEST_P(ReadOnlyStreamTest, AStalledReaderLeavesTheSharedConnectionFree) {
  ASSERT_TRUE(AddArea(QStringLiteral("甲")));
  CDbCursor* cursor = nullptr;
  // Many more rows than a network buffer holds; the reader takes one and stops.
  // On MySQL some 20 MB, more than the sockets hold, so the server must wait for the reader.
  const char* second = GetParam() == Engine::MySql ? "concat(repeat('x', 200), 'orvalis' || '-stream')"
                                                   : "'orvalis' || '-stream'";
  ASSERT_TRUE(db_->QueryReadOnly(ManyRows(second), cursor)) << db_->GetLastError().toStdString();
  ASSERT_TRUE(db_->Next(cursor));
  int64_t rows = 1;
  int64_t sum = db_->GetInt(cursor, 0);

  // A write on the shared connection completes and is stored while the stream waits.
  ASSERT_TRUE(AddArea(QStringLiteral("乙"))) << db_->GetLastError().toStdString();
  if (GetParam() == Engine::Sqlite) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(fixture_.folder()->file(QStringLiteral("Data/Data")).toUtf8().constData(), &other),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "select count(*) from reservoir_area", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 2);
    sqlite3_finalize(stmt);
    sqlite3_close(other);
  } else {
    // The statement is still running on the server: its rows were not read ahead.
    dbtest::MySqlClient client(*dbtest::MySqlConnection());
    ASSERT_TRUE(client.ok()) << client.error();
    EXPECT_EQ(client.Rows("select count(*) from reservoir_area").at(0).at(0), "2");
    const auto running = client.Rows("select count(*) from information_schema.processlist where info like "
                                     "concat('%', 'orvalis'' || ''-stream', '%')");
    EXPECT_EQ(running.at(0).at(0), "1");
  }
  // The rest of the rows still come, each once.
  while (db_->Next(cursor)) {
    ++rows;
    sum += db_->GetInt(cursor, 0);
  }
  EXPECT_EQ(rows, 100000);
  EXPECT_EQ(sum, int64_t{99999} * 100000 / 2);
  EXPECT_FALSE(db_->QueryFailed(cursor));
  SafeCloseQuery(cursor);

  // A cursor closed half-way leaves nothing behind.
  ASSERT_TRUE(db_->QueryReadOnly(ManyRows("'x'"), cursor));
  ASSERT_TRUE(db_->Next(cursor));
  const auto start = std::chrono::steady_clock::now();
  SafeCloseQuery(cursor);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(AddArea(QStringLiteral("丙")));
}

TEST_P(ReadOnlyStreamTest, AQueryPastTheTimeLimitFails) {
  SetReadOnlyTimeLimit(300);
  const QString sql = GetParam() == Engine::MySql ? QStringLiteral("select sleep(5)") : Endless();
  const auto start = std::chrono::steady_clock::now();
  CDbCursor* cursor = nullptr;
  bool failed = !db_->QueryReadOnly(sql, cursor);
  if (!failed) {
    EXPECT_FALSE(db_->Next(cursor));
    failed = db_->QueryFailed(cursor);
  }
  SafeCloseQuery(cursor);
  EXPECT_TRUE(failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // The next query has its time again.
  SetReadOnlyTimeLimit(kReadOnlyTimeLimitMs);
  EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select count(*) from reservoir_area")), 0);
}

TEST_P(ReadOnlyStreamTest, ACancelEndsTheQueriesInProgressOnly) {
  const QString sql = GetParam() == Engine::MySql ? QStringLiteral("select sleep(30)") : Endless();
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread reader([&] {
    CDbCursor* cursor = nullptr;
    bool ok = db_->QueryReadOnly(sql, cursor);
    if (ok) ok = db_->Next(cursor) && !db_->QueryFailed(cursor);
    SafeCloseQuery(cursor);
    failed = !ok;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  db_->CancelReadOnlyQueries();
  reader.join();
  EXPECT_TRUE(failed.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select count(*) from reservoir_area")), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReadOnlyStreamTest, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Odbc),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

INSTANTIATE_TEST_SUITE_P(Engines, EngineTest, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Odbc),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
