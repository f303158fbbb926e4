// Statements from client programs (the read-only path) on every engine: what they may read and
// what is refused.

#include "core/storage/ado.h"
#include "core/storage/basic_db.h"
#include "core/korb/helpers.h"
#include "core/storage/mysql_db.h"
#include "core/storage/mysql_reader.h"
#include "core/storage/sqlite_budget.h"
#include "platform/prompt.h"
#include "tests/core/storage/db_test_env.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

namespace {

using dbtest::Engine;

class ClientReadTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() != Engine::Sqlite) ORV_REQUIRE_MYSQL();
    ASSERT_TRUE(fixture_.Start());
    db_ = fixture_.db();
  }
  // Runs a read-only statement to its end: false when it is refused or fails; its values.
  bool Read(const QString& sql, QStringList& values) {
    values.clear();
    CDbCursor* cursor = nullptr;
    if (!db_->QueryReadOnly(sql, cursor)) return false;
    while (db_->Next(cursor)) {
      for (int i = 0; i < db_->GetFieldCount(cursor); ++i) values << db_->GetString(cursor, i);
    }
    const bool failed = db_->QueryFailed(cursor);
    SafeCloseQuery(cursor);
    return !failed;
  }

  dbtest::EngineFixture fixture_{GetParam()};
  CBasicDb* db_ = nullptr;
};

TEST_P(ClientReadTest, TheUsersPasswordsAreNeverRead) {
  const QString digest = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
  ASSERT_TRUE(db_->Execute(QStringLiteral("insert into th_user(user_name, password, user_type) values(?, ?, 1)"),
                           {QStringLiteral("guard"), digest}))
      << db_->GetLastError().toStdString();
  const char* ways[] = {
      "select password from th_user",
      "select * from th_user",
      "select user_name || password from th_user",
      "with x(p) as (select password from th_user) select p from x",
      "select (select max(password) from th_user)",
      "select 1 from th_user where password like '0%'",
      "select user_name from TH_USER",
      "select password from `th_user`",
      "select password from \"th_user\"",
      "select password from /*! th_user */",
  };
  QStringList values;
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    if (GetParam() == Engine::Sqlite) {
      // The column reads as NULL (statements that SQLite itself refuses aside).
      if (Read(QString::fromUtf8(way), values)) {
        // Not even a test against the digest finds a row.
        for (const QString& value : values) EXPECT_FALSE(value.contains(QStringLiteral("0123"))) << value.toStdString();
        if (QString::fromUtf8(way).contains(QStringLiteral("like"))) EXPECT_TRUE(values.isEmpty());
      }
    } else {
      EXPECT_FALSE(Read(QString::fromUtf8(way), values));
    }
  }
  // The user names stay readable on SQLite; a name inside a text or a comment is no name.
  if (GetParam() == Engine::Sqlite) {
    ASSERT_TRUE(Read(QStringLiteral("select user_name from th_user"), values));
    EXPECT_EQ(values, QStringList{QStringLiteral("guard")});
  }
  ASSERT_TRUE(Read(QStringLiteral("select 'th_user'"), values)) << db_->GetLastError().toStdString();
  EXPECT_EQ(values, QStringList{QStringLiteral("th_user")});
  // The program itself reads the table as before.
  std::vector<QStringList> rows;
  ASSERT_TRUE(db_->QueryRows(QStringLiteral("select password from th_user"), rows, 1));
  EXPECT_EQ(rows.at(0).value(0), digest);
}

TEST_P(ClientReadTest, LockingReadsAreRefused) {
  ASSERT_TRUE(db_->Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values('a')")));
  QStringList values;
  for (const char* sql : {"select * from reservoir_area for update", "select * from reservoir_area lock in share mode",
                          "select * from reservoir_area for share", "select * from reservoir_area /*! LOCK IN SHARE MODE */",
                          "select * from reservoir_area FOR\nUPDATE nowait"}) {
    // SQLite has no locking reads, and "/*!" opens a plain comment there.
    if (GetParam() == Engine::Sqlite && std::string(sql).find("/*!") != std::string::npos) continue;
    EXPECT_FALSE(Read(QString::fromUtf8(sql), values)) << sql;
  }
  // The words in a text lock nothing; a comment is refused whatever it holds.
  EXPECT_FALSE(Read(QStringLiteral("select reservoir_name from reservoir_area /* plain */"), values));
  ASSERT_TRUE(Read(QStringLiteral("select reservoir_name, 'for update' from reservoir_area"), values))
      << db_->GetLastError().toStdString();
  EXPECT_EQ(values, (QStringList{QStringLiteral("a"), QStringLiteral("for update")}));
}

// Two forms that the engines read their own way, answered on the client path as the engine itself
// reads them: a schema's name that ends a qualified name is a column; "--" before a digit is no
// comment on MySQL and MariaDB (a subtraction), and a comment on SQLite.
TEST_P(ClientReadTest, QualifiedSchemaNamesAndDoubleMinusAreReadAsTheEngineReadsThem) {
  QStringList values;
  ASSERT_TRUE(Read(QStringLiteral("select x.sys from (select 1 as sys) x"), values)) << db_->GetLastError().toStdString();
  EXPECT_EQ(values, QStringList{QStringLiteral("1")});
  ASSERT_TRUE(Read(QStringLiteral("select x . mysql, x.information_schema from (select 2 as mysql, 3 as "
                                  "information_schema) x"),
                   values))
      << db_->GetLastError().toStdString();
  EXPECT_EQ(values, (QStringList{QStringLiteral("2"), QStringLiteral("3")}));
  const bool mysql = GetParam() != Engine::Sqlite;
  // What the engine makes of the statements on the program's own path, and the client path alike.
  struct Form {
    const char* sql;
    const char* engineReads;  // the engine's answer
    bool clientRuns;          // a comment on that engine is refused
  };
  const Form forms[] = {
      {"select 5--3", mysql ? "8" : "5", mysql},
      {"select 5---3", mysql ? "2" : "5", mysql},
      {"select 5-- 3", "5", false},
      {"select 5--\n+3", "8", false},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.sql);
    std::vector<QStringList> rows;
    ASSERT_TRUE(db_->QueryRows(QString::fromUtf8(form.sql), rows, 1)) << db_->GetLastError().toStdString();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value(0), QString::fromUtf8(form.engineReads));
    EXPECT_EQ(Read(QString::fromUtf8(form.sql), values), form.clientRuns) << db_->GetLastError().toStdString();
    if (form.clientRuns) {
      EXPECT_EQ(values, QStringList{QString::fromUtf8(form.engineReads)});
    }
  }
  // The schema itself stays out of reach.
  EXPECT_FALSE(Read(QStringLiteral("select x.table_name from information_schema.tables x"), values));
}

TEST_P(ClientReadTest, SqliteValuesAreBoundInLength) {
  if (GetParam() != Engine::Sqlite) GTEST_SKIP() << "the server engines have their own packet bounds";
  QStringList values;
  const QString sql = QStringLiteral("select length(zeroblob(%1))");
  ASSERT_TRUE(Read(sql.arg(kReadOnlyMaxValueBytes), values)) << db_->GetLastError().toStdString();
  EXPECT_EQ(values, QStringList{QString::number(kReadOnlyMaxValueBytes)});
  EXPECT_FALSE(Read(sql.arg(kReadOnlyMaxValueBytes + 1), values));
  // Texts made past it come as NULL at most.
  ASSERT_TRUE(Read(QStringLiteral("select printf('%.*c', %1, 'x')").arg(kReadOnlyMaxValueBytes + 1), values));
  EXPECT_EQ(values, QStringList{QString()});
  // Many values of that length at once (a row, a function's arguments) are bound as a whole: a
  // client query holds no more in SQLite than its budget, and fails past it.
  ASSERT_TRUE(sqlite_budget::Installed());
  const int half = kReadOnlyMaxValueBytes / 2;
  ASSERT_TRUE(Read(QStringLiteral("select length(printf('%.*c', %1, 'x')), length(printf('%.*c', %1, 'y'))").arg(half),
                   values))
      << db_->GetLastError().toStdString();
  EXPECT_EQ(values, QStringList(2, QString::number(half)));
  const QString longest = QStringLiteral("printf('%.*c', %1, 'x')").arg(kReadOnlyMaxValueBytes - 1);
  for (const char* sql : {"select %1, %1, %1", "select length(%1), length(%1), length(%1)",
                          "select length(json_array(%1, %1, %1))"}) {
    EXPECT_FALSE(Read(QString::fromUtf8(sql).arg(longest), values)) << sql;
  }
  // The program's own statements are not counted.
  CDbCursor* cursor = nullptr;
  ASSERT_TRUE(db_->Query(QStringLiteral("select %1, %1, %1").arg(longest), cursor));
  EXPECT_TRUE(db_->Next(cursor));
  SafeCloseQuery(cursor);
}

TEST_P(ClientReadTest, AMySqlQueryMayWaitForItsFirstRowUpToTheTimeLimit) {
  // (The MariaDB ODBC driver of the tests honours neither statement nor connection time-outs.)
  if (GetParam() != Engine::MySql) GTEST_SKIP() << "the MySQL engine's connection time-outs";
  // The engine's read time-out is shorter than the query takes, the time limit longer.
  const MySqlTimeouts saved = CMySqlBasicDb::GetTimeouts();
  MySqlTimeouts shortRead = saved;
  shortRead.read = 1;
  CMySqlBasicDb::SetTimeouts(shortRead);
  const int seconds = 2;
  SetReadOnlyTimeLimit((seconds + 2) * 1000);
  QStringList values;
  const bool ran = Read(QStringLiteral("select sleep(%1), 7").arg(seconds), values);
  // And the limit ends a query that takes longer.
  SetReadOnlyTimeLimit(1000);
  QStringList late;
  const auto start = std::chrono::steady_clock::now();
  const bool ranLate = Read(QStringLiteral("select sleep(6), 8"), late) && late.value(1) == QStringLiteral("8") &&
                       late.value(0) == QStringLiteral("0");
  const auto took = std::chrono::steady_clock::now() - start;
  CMySqlBasicDb::SetTimeouts(saved);
  SetReadOnlyTimeLimit(kReadOnlyTimeLimitMs);
  ASSERT_TRUE(ran) << db_->GetLastError().toStdString();
  EXPECT_EQ(values, (QStringList{QStringLiteral("0"), QStringLiteral("7")}));
  EXPECT_FALSE(ranLate);
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_P(ClientReadTest, SecondStatementsWithoutASemicolonAreRefused) {
  // T-SQL runs "select 1 delete from t" as two statements; SQLite and MySQL read one, whose
  // second word is a column name at most.
  if (GetParam() != Engine::Odbc) GTEST_SKIP() << "the ODBC engines' filter";
  ASSERT_TRUE(db_->Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values('a')")));
  QStringList values;
  for (const char* sql : {"select 1 delete from reservoir_area", "select 1 commit", "select 1 begin tran",
                          "select 1 exec('delete from reservoir_area')", "select 1 execute sp_who",
                          "select 1 truncate table reservoir_area", "select 1 drop table reservoir_area",
                          "select 1 insert into reservoir_area(reservoir_name) values('b')", "select 1 rollback",
                          "select 1 create table x(a int)", "select 1 alter table reservoir_area add b int",
                          "select 1 merge reservoir_area", "select 1 grant select on reservoir_area to public"}) {
    EXPECT_FALSE(Read(QString::fromUtf8(sql), values)) << sql;
  }
  EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select count(*) from reservoir_area")), 1);
  // The words inside texts are no statements.
  ASSERT_TRUE(Read(QStringLiteral("select 'delete', reservoir_name from reservoir_area"), values))
      << db_->GetLastError().toStdString();
  EXPECT_EQ(values, (QStringList{QStringLiteral("delete"), QStringLiteral("a")}));
}

TEST_P(ClientReadTest, ASlowClientQueryHoldsUpNoStatementOfTheProgram) {
  if (GetParam() == Engine::Sqlite) GTEST_SKIP() << "SQLite has no server to wait on";
  std::atomic<bool> done{false};
  bool ran = false;
  std::thread client([&] {
    QStringList values;
    ran = Read(QStringLiteral("select sleep(3)"), values);
    done = true;
  });
  // Once the client's query is on the server, the program's own statements go on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  dbtest::MySqlClient check(*dbtest::MySqlConnection());
  ASSERT_TRUE(check.ok()) << check.error();
  while (!done && std::chrono::steady_clock::now() < deadline &&
         check.Rows("select count(*) from information_schema.processlist where info = 'select sleep(3)' "
                    "or info like '%for select sleep(3)'")
                 .at(0)
                 .at(0) == "0") {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(db_->Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values('b')")));
  EXPECT_EQ(dbtest::Count(db_, QStringLiteral("select count(*) from reservoir_area")), 1);
  EXPECT_FALSE(done.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  client.join();
  EXPECT_TRUE(ran) << db_->GetLastError().toStdString();
}

TEST_P(ClientReadTest, OdbcResultsAreBoundInMemory) {
  if (GetParam() != Engine::Odbc) GTEST_SKIP() << "the ODBC engines read their rows whole";
  // 33 cells of 1,000,000 letters and one more that fills the bound exactly: each cell counts its
  // text's UTF-16 bytes and its own share (a server packet holds 16 MiB, so no single cell can).
  const size_t cell = kAdoCellBytes + 2 * 1000000;
  const size_t last = (kReadOnlyMaxResultBytes - 33 * cell - kAdoCellBytes) / 2;
  ASSERT_EQ(33 * cell + kAdoCellBytes + 2 * last, kReadOnlyMaxResultBytes);
  const QString sql = QStringLiteral("with recursive d(i) as (select 1 union all select i + 1 from d where i < 33) "
                                     "select repeat('x', 1000000) from d union all select repeat('x', %1)");
  QStringList values;
  ASSERT_TRUE(Read(sql.arg(last), values)) << db_->GetLastError().toStdString();
  ASSERT_EQ(values.size(), 34);
  EXPECT_EQ(static_cast<size_t>(values[33].size()), last);
  values.clear();
  EXPECT_FALSE(Read(sql.arg(last + 1), values));
}

INSTANTIATE_TEST_SUITE_P(Engines, ClientReadTest, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Odbc),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace

namespace {

// The server engines' reader account: what client statements run under on MariaDB.
class ReaderAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_REQUIRE_MYSQL();
    root_ = dbtest::MySqlClient::Root();
    if (!root_) {
      if (dbtest::MySqlRequired()) FAIL() << "MDB_SOCKET is needed to make accounts";
      GTEST_SKIP() << "MDB_SOCKET is not set";
    }
    ASSERT_TRUE(ParseMySqlConnection(*dbtest::MySqlConnection(), settings_));
    dbtest::DropSchema(*dbtest::MySqlConnection());
    ASSERT_TRUE(folder_.isValid());
    mysql_reader::SetSecretPath(folder_.filePath(QString::fromUtf8(kMySqlReaderSecretFile)));
  }
  void TearDown() override {
    korb::SetNowOverride(0);
    mysql_reader::SetSecretPath({});
    if (!root_) return;
    for (const char* user : {"orvprog", "orvnamed"}) root_->Exec(std::string("drop user if exists '") + user + "'@'127.0.0.1'");
    if (!ownReader_.empty()) root_->Exec("drop user if exists '" + ownReader_ + "'@'127.0.0.1'");
  }
  std::string Text(const std::string& user, const std::string& password, const std::string& extra = {}) const {
    return "127.0.0.1;" + user + ";" + password + ";" + settings_.database + ";" + std::to_string(settings_.port) + extra;
  }
  // Runs `sql` read-only through the engine; its first value, or "refused".
  static std::string ReadOne(CBasicDb& db, const char* sql) {
    CDbCursor* cursor = nullptr;
    if (!db.QueryReadOnly(QString::fromUtf8(sql), cursor)) return "refused";
    const std::string value = db.Next(cursor) ? db.GetString(cursor, 0).toStdString() : "";
    SafeCloseQuery(cursor);
    return value;
  }
  // The statements of the README for a reader account of the test database.
  void MakeNamedReader(bool passwords) {
    const std::string account = "'orvnamed'@'127.0.0.1'";
    const std::string db = "`" + settings_.database + "`";
    ASSERT_TRUE(root_->Exec("create user if not exists " + account + " identified by 'named-secret'")) << root_->error();
    if (passwords) {
      ASSERT_TRUE(root_->Exec("grant select on " + db + ".* to " + account)) << root_->error();
      return;
    }
    for (const DbTable table : kDbTables) {
      const std::string name = db + ".`" + TableName(table) + "`";
      ASSERT_TRUE(root_->Exec(table == DbTable::User
                                  ? "grant select (user_id, user_name, user_type) on " + name + " to " + account
                                  : "grant select on " + name + " to " + account))
          << root_->error();
    }
  }

  std::unique_ptr<dbtest::MySqlClient> root_;
  QTemporaryDir folder_;  // the program folder, where the reader's password is kept
  MySqlSettings settings_;
  std::string ownReader_;
};

TEST_F(ReaderAccountTest, TheProgramMakesAReaderThatCannotReadThePasswords) {
  // A program account that may make accounts and grant what it has.
  ASSERT_TRUE(root_->Exec("create user 'orvprog'@'127.0.0.1' identified by 'prog-secret'")) << root_->error();
  ASSERT_TRUE(root_->Exec("grant all privileges on `" + settings_.database + "`.* to 'orvprog'@'127.0.0.1' with grant option"));
  ASSERT_TRUE(root_->Exec("grant create user on *.* to 'orvprog'@'127.0.0.1'"));
  CMySqlDb db;
  ASSERT_TRUE(db.Open(Text("orvprog", "prog-secret"))) << db.GetLastError().toStdString();
  ASSERT_TRUE(db.Execute(QStringLiteral("insert into th_user(user_name, password, user_type) values('guard', ?, 1)"),
                         {QStringLiteral("0123456789ABCDEF0123456789ABCDEF")}));
  ownReader_ = db.ReaderUser();
  EXPECT_EQ(ownReader_.rfind(kMySqlReaderPrefix, 0), 0u) << ownReader_;
  EXPECT_TRUE(db.ClientReadAdvice().isEmpty());
  // Client statements run under it.
  EXPECT_EQ(ReadOne(db, "select current_user()"), ownReader_ + "@127.0.0.1");
  // A statement that reaches the server under the reader's account reads no password.
  MySqlSettings prog = settings_;
  prog.user = "orvprog";
  prog.password = "prog-secret";
  const std::string readerUser = CMySqlBasicDb::OwnReaderUser(prog);
  ASSERT_EQ(readerUser, ownReader_);
  bool kept = false;
  const std::string readerPassword = mysql_reader::Secret(kept);
  ASSERT_TRUE(kept);
  dbtest::MySqlClient reader(Text(readerUser, readerPassword));
  ASSERT_TRUE(reader.ok()) << reader.error();
  for (const char* sql : {"select user_name, password from th_user", "select * from th_user",
                          "select 1 from th_user where password like '0%'", "select max(password) from th_user",
                          "insert into history(reservoir_id, device_id, channel_id, time) values(1, 'x', 1, now())",
                          "select * from mysql.user"}) {
    EXPECT_FALSE(reader.Exec(sql)) << sql;
  }
  EXPECT_EQ(reader.Rows("select user_name from th_user"), (std::vector<std::vector<std::string>>{{"guard"}}));
  EXPECT_EQ(reader.Rows("select count(*) from history").at(0).at(0), "0");
  // Another connection of the program (the storage's) finds the same account as it is.
  CMySqlDb second;
  ASSERT_TRUE(second.Open(Text("orvprog", "prog-secret")));
  EXPECT_EQ(second.ReaderUser(), ownReader_);
  EXPECT_EQ(ReadOne(second, "select count(*) from history"), "0");
}

TEST_F(ReaderAccountTest, AReaderNamedInDatabaseIniIsUsedOnlyWhenItCannotReadThePasswords) {
  {
    CMySqlDb tables;  // the tables the grants name
    ASSERT_TRUE(tables.Open(*dbtest::MySqlConnection()));
  }
  MakeNamedReader(false);
  const std::string named = ";ReaderUser=orvnamed;readerpassword=named-secret";
  {
    CMySqlDb db;
    ASSERT_TRUE(db.Open(Text(settings_.user, settings_.password, named))) << db.GetLastError().toStdString();
    EXPECT_EQ(db.ReaderUser(), "orvnamed");
    EXPECT_TRUE(db.ClientReadAdvice().isEmpty());
    EXPECT_EQ(ReadOne(db, "select current_user()"), "orvnamed@127.0.0.1");
  }
  {
    // The same through the ODBC engine, the login named in the connection string.
    std::unique_ptr<CBasicDb> odbc = dbtest::CreateOdbcMySqlEngine();
    ASSERT_TRUE(odbc->Open(dbtest::OdbcMariaDbConnection({}, "ReaderUID=orvnamed;ReaderPWD={named-secret};")))
        << odbc->GetLastError().toStdString();
    EXPECT_TRUE(odbc->ClientReadAdvice().isEmpty());
    EXPECT_EQ(ReadOne(*odbc, "select current_user()"), "orvnamed@127.0.0.1");
  }
  // Without a reader (the test account may not make one) the advice is given; so it is for a
  // reader that can read the passwords, which is then not used.
  {
    CMySqlDb db;
    ASSERT_TRUE(db.Open(*dbtest::MySqlConnection()));
    EXPECT_EQ(db.ClientReadAdvice(), QString::fromUtf8(kClientReaderAdvice));
    EXPECT_EQ(db.ReaderUser(), "");
  }
  // A named reader that may read the passwords is refused, and so are client reads: the
  // program's own account never stands in for it.
  MakeNamedReader(true);
  CMySqlDb db;
  ASSERT_TRUE(db.Open(Text(settings_.user, settings_.password, named)));
  EXPECT_EQ(db.ReaderUser(), "");
  EXPECT_EQ(db.ClientReadAdvice(), QString::fromUtf8(kClientReaderReadsPasswordsText).arg(QStringLiteral("orvnamed")));
  EXPECT_EQ(ReadOne(db, "select current_user()"), "refused");
  std::unique_ptr<CBasicDb> odbc = dbtest::CreateOdbcMySqlEngine();
  ASSERT_TRUE(odbc->Open(dbtest::OdbcMariaDbConnection({}, "ReaderUID=orvnamed;ReaderPWD={named-secret};")));
  EXPECT_EQ(odbc->ClientReadAdvice(),
            QString::fromUtf8(kClientReaderReadsPasswordsText).arg(QStringLiteral("orvnamed")));
  EXPECT_EQ(ReadOne(*odbc, "select current_user()"), "refused");
}

TEST_F(ReaderAccountTest, ANamedReaderThatCannotBeCheckedRefusesClientReadsUntilItIsCheckedAgain) {
  {
    CMySqlDb tables;  // the tables the grants name
    ASSERT_TRUE(tables.Open(*dbtest::MySqlConnection()));
  }
  MakeNamedReader(false);
  const std::string account = "'orvnamed'@'127.0.0.1'";
  // The MySQL engine, and the ODBC engine with the reader in its connection string.
  const std::function<std::unique_ptr<CBasicDb>()> engines[] = {
      [&] {
        auto db = std::make_unique<CMySqlDb>();
        EXPECT_TRUE(db->Open(Text(settings_.user, settings_.password, ";ReaderUser=orvnamed;ReaderPassword=named-secret")));
        return std::unique_ptr<CBasicDb>(std::move(db));
      },
      [&] {
        std::unique_ptr<CBasicDb> db = dbtest::CreateOdbcMySqlEngine();
        EXPECT_TRUE(db->Open(dbtest::OdbcMariaDbConnection({}, "ReaderUID=orvnamed;ReaderPWD={named-secret};")));
        return db;
      }};
  for (const auto& open : engines) {
    ASSERT_TRUE(root_->Exec("alter user " + account + " account lock")) << root_->error();
    platform::RecordingPrompt prompt;
    const int64_t start = 1'900'000'000;
    korb::SetNowOverride(start);
    std::unique_ptr<CBasicDb> db = open();
    // Refused with the reason, in the status bar as well; never run under the program's account.
    EXPECT_EQ(ReadOne(*db, "select current_user()"), "refused");
    const QString refusal = db->GetLastError();
    SCOPED_TRACE(refusal.toStdString());
    EXPECT_TRUE(refusal.startsWith(QString::fromUtf8("客户端查询已拒绝:只读数据库账户 orvnamed 无法验证(")));
    EXPECT_TRUE(refusal.endsWith(QStringLiteral("%1 秒后重试").arg(kClientReaderRetrySeconds)));
    ASSERT_FALSE(prompt.Statuses().empty());
    EXPECT_EQ(prompt.Statuses().back(), refusal);
    EXPECT_EQ(db->ClientReadAdvice(), refusal);
    const size_t told = prompt.Statuses().size();
    // Unlocked: the next client read after the pause checks it again, not one before.
    ASSERT_TRUE(root_->Exec("alter user " + account + " account unlock")) << root_->error();
    korb::SetNowOverride(start + kClientReaderRetrySeconds - 1);
    EXPECT_EQ(ReadOne(*db, "select current_user()"), "refused");
    EXPECT_EQ(prompt.Statuses().size(), told);
    korb::SetNowOverride(start + kClientReaderRetrySeconds);
    EXPECT_EQ(ReadOne(*db, "select current_user()"), "orvnamed@127.0.0.1");
    EXPECT_EQ(prompt.Statuses().back(), QString::fromUtf8(kClientReaderRestoredText).arg(QStringLiteral("orvnamed")));
    EXPECT_TRUE(db->ClientReadAdvice().isEmpty());
    // Locked again once in use: its reads fail, and the program's account still never stands in.
    ASSERT_TRUE(root_->Exec("alter user " + account + " account lock")) << root_->error();
    EXPECT_EQ(ReadOne(*db, "select current_user()"), "refused");
    ASSERT_TRUE(root_->Exec("alter user " + account + " account unlock")) << root_->error();
  }
}

}  // namespace
