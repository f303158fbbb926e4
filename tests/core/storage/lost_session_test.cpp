// Sessions the server ends behind the engine's back, on every server engine: the MySQL engine, and
// the ODBC engine through the MariaDB driver with the MySQL words and with Oracle's in the server's
// Oracle mode. The program's sessions are killed from another session of its account, and a
// private server is stopped and started again. Outside a transaction the next statement makes
// the connection again; inside one the transaction is lost (never committed) and the statement
// after it connects again.

#include "core/storage/ado_db.h"
#include "core/storage/database_manager.h"
#include "core/storage/mysql_db.h"
#include "tests/core/storage/db_test_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

enum class Kind { kMySql, kOdbc, kOdbcOracle };

std::string KindName(Kind kind) {
  switch (kind) {
    case Kind::kMySql: return "MySql";
    case Kind::kOdbc: return "Odbc";
    case Kind::kOdbcOracle: return "OdbcOracle";
  }
  return "?";
}

class LostSessionTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    ORV_REQUIRE_MYSQL();
    connection_ = *dbtest::MySqlConnection();
    Clean(connection_);
    db_ = OpenOn(connection_);
  }
  void TearDown() override {
    db_.reset();
    if (!connection_.empty()) Clean(connection_);
  }

  // The engine of the parameter, opened on the server of `mysqlConnection`, with its probe table
  // (made when missing unless `probe` is false).
  std::unique_ptr<CBasicDb> OpenOn(const std::string& mysqlConnection, bool probe = true) {
    std::unique_ptr<CBasicDb> db;
    std::string text = mysqlConnection;
    switch (GetParam()) {
      case Kind::kMySql: db = std::make_unique<CMySqlDb>(); break;
      case Kind::kOdbc:
        db = dbtest::CreateOdbcMySqlEngine();
        text = dbtest::OdbcMariaDbConnectionFor(mysqlConnection);
        break;
      case Kind::kOdbcOracle:
        db = std::make_unique<COracleDb>();
        text = dbtest::OdbcMariaDbConnectionFor(mysqlConnection, "InitStmt=SET sql_mode=ORACLE;");
        break;
    }
    EXPECT_TRUE(db->Open(text)) << db->GetLastError().toStdString();
    if (probe) {
      EXPECT_TRUE(db->Execute(QStringLiteral("create table if not exists lost_probe(id int primary key)")))
          << db->GetLastError().toStdString();
    }
    return db;
  }
  static void Clean(const std::string& connection) {
    dbtest::DropSchema(connection);
    dbtest::MySqlClient client(connection);
    client.Exec("drop table if exists lost_probe");
    client.Exec("drop sequence if exists area_seq");
    client.Exec("drop sequence if exists user_seq");
  }
  static bool Insert(CBasicDb* db, int id) {
    return db->Execute(QStringLiteral("insert into lost_probe(id) values(?)"), {id});
  }
  static QStringList Ids(CBasicDb* db) {
    return dbtest::Column(db, QStringLiteral("select id from lost_probe order by id"));
  }
  static int SessionId(CBasicDb* db) { return dbtest::Count(db, QStringLiteral("select connection_id() from dual")); }

  std::string connection_;
  std::unique_ptr<CBasicDb> db_;
};

// Killed twice, then once more before a query: each next statement runs on a session made anew.
TEST_P(LostSessionTest, AKilledSessionIsMadeAgainBeforeTheNextStatement) {
  CBasicDb* db = db_.get();
  ASSERT_TRUE(Insert(db, 1)) << db->GetLastError().toStdString();
  const int before = SessionId(db);
  ASSERT_GT(before, 0);
  for (int id : {2, 3}) {
    ASSERT_GE(dbtest::KillSessions(connection_), 1);
    EXPECT_TRUE(Insert(db, id)) << db->GetLastError().toStdString();
  }
  ASSERT_GE(dbtest::KillSessions(connection_), 1);
  EXPECT_EQ(Ids(db), QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}))
      << db->GetLastError().toStdString();
  const int after = SessionId(db);
  EXPECT_GT(after, 0);
  EXPECT_NE(after, before);
  EXPECT_TRUE(db->IsOpen());
}

// Killed inside a transaction: what it wrote is rolled back by the server, the statements after the
// loss and the commit fail, nothing is sent again on its own; the connection is made again after
// it, and a transaction begun after another kill is stored whole.
TEST_P(LostSessionTest, ASessionKilledInATransactionLosesTheTransaction) {
  CBasicDb* db = db_.get();
  ASSERT_TRUE(db->BeginTransaction()) << db->GetLastError().toStdString();
  ASSERT_TRUE(Insert(db, 1)) << db->GetLastError().toStdString();
  ASSERT_GE(dbtest::KillSessions(connection_), 1);
  EXPECT_FALSE(Insert(db, 2));
  EXPECT_EQ(db->LastFailure().kind, DbFailureKind::kTransactionLost) << db->GetLastError().toStdString();
  EXPECT_FALSE(Insert(db, 3));
  EXPECT_EQ(db->GetLastError(), QString::fromUtf8(kDbErrorTransactionLost));
  EXPECT_FALSE(db->CommitTransaction());
  EXPECT_TRUE(Ids(db).isEmpty()) << Ids(db).join(QLatin1Char(',')).toStdString();

  ASSERT_GE(dbtest::KillSessions(connection_), 1);
  ASSERT_TRUE(db->BeginTransaction()) << db->GetLastError().toStdString();
  EXPECT_TRUE(Insert(db, 4)) << db->GetLastError().toStdString();
  EXPECT_TRUE(Insert(db, 5)) << db->GetLastError().toStdString();
  EXPECT_TRUE(db->CommitTransaction()) << db->GetLastError().toStdString();
  EXPECT_EQ(Ids(db), QStringList({QStringLiteral("4"), QStringLiteral("5")}));
}

// A server of its own stopped and started again: while it is down every statement fails with the
// driver's text and the connection is known lost; once it is back the next statement connects.
TEST_P(LostSessionTest, AServerStoppedAndStartedAgainIsReachedAgain) {
  dbtest::PrivateMariaDb server;
  ASSERT_TRUE(server.Start()) << "the private server did not start";
  std::unique_ptr<CBasicDb> db = OpenOn(server.connection());
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(Insert(db.get(), 1)) << db->GetLastError().toStdString();

  ASSERT_TRUE(server.Halt());
  EXPECT_FALSE(Insert(db.get(), 2));
  EXPECT_FALSE(db->GetLastError().isEmpty());
  EXPECT_EQ(db->LastFailure().kind, DbFailureKind::kConnectionLost) << db->GetLastError().toStdString();
  EXPECT_TRUE(db->IsOpen());
  EXPECT_FALSE(db->BeginTransaction());

  ASSERT_TRUE(server.Resume()) << "the private server did not start again";
  EXPECT_TRUE(Insert(db.get(), 3)) << db->GetLastError().toStdString();
  ASSERT_TRUE(db->BeginTransaction()) << db->GetLastError().toStdString();
  EXPECT_TRUE(Insert(db.get(), 4));
  EXPECT_TRUE(db->CommitTransaction()) << db->GetLastError().toStdString();
  EXPECT_EQ(Ids(db.get()), QStringList({QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("4")}));
}

// What the server refuses of the whole table or database is never the row's own refusal, on every
// server engine and through MariaDB's ODBC driver in the server's Oracle mode as well, whose
// numbers are MariaDB's: the server read-only, the account's INSERT right revoked, the table
// renamed away, a column dropped. A trigger's refusal of the row is the row's. After each, a new
// session stores the row.
TEST_P(LostSessionTest, OnlyTheRowsOwnRefusalIsTheRows) {
  std::unique_ptr<dbtest::MySqlClient> root = dbtest::MySqlClient::Root();
  ASSERT_TRUE(root) << "no root session (MDB_SOCKET)";
  MySqlSettings account;
  ParseMySqlConnection(connection_, account);
  const auto grants = [&](const std::string& statement) {
    bool ok = true;
    for (const char* host : {"127.0.0.1", "localhost"}) ok = root->Exec(statement + "'" + account.user + "'@'" + host + "'") && ok;
    return ok;
  };
  struct Case {
    const char* name;
    std::function<bool()> refuse, allow;
    DbFailureKind kind;
  };
  dbtest::MySqlClient admin(connection_);
  ASSERT_TRUE(admin.ok()) << admin.error();
  const std::vector<Case> cases = {
      {"read-only server", [&] { return root->Exec("set global read_only = 1"); },
       [&] { return root->Exec("set global read_only = 0"); }, DbFailureKind::kRefusesWrites},
      {"no insert right", [&] { return grants("revoke insert on `" + account.database + "`.* from "); },
       [&] { return grants("grant insert on `" + account.database + "`.* to "); }, DbFailureKind::kRefusesWrites},
      {"table renamed", [&] { return admin.Exec("alter table lost_probe rename to lost_away"); },
       [&] { return admin.Exec("alter table lost_away rename to lost_probe"); }, DbFailureKind::kOther},
      {"column dropped", [&] { return admin.Exec("alter table lost_probe add column extra int not null default 0") &&
                                      admin.Exec("alter table lost_probe drop column id"); },
       [&] { return admin.Exec("alter table lost_probe add column id int") &&
                    admin.Exec("alter table lost_probe drop column extra"); }, DbFailureKind::kOther},
      {"trigger", [&] { return admin.Exec("create trigger lost_refuse before insert on lost_probe for each row "
                                         "signal sqlstate '45000' set message_text = 'refused'"); },
       [&] { return admin.Exec("drop trigger lost_refuse"); }, DbFailureKind::kReadingRefused},
  };
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.refuse()) << root->error() << admin.error();
    // A new session meets the refusal (a revoked right reaches only a new session).
    std::unique_ptr<CBasicDb> db = OpenOn(connection_, false);
    ASSERT_FALSE(HasFailure());
    for (const bool inTransaction : {false, true}) {
      if (inTransaction) ASSERT_TRUE(db->BeginTransaction()) << db->GetLastError().toStdString();
      EXPECT_FALSE(Insert(db.get(), ++id));
      const DbFailure failure = db->LastFailure();
      EXPECT_STREQ(DbFailureKindName(failure.kind), DbFailureKindName(c.kind)) << failure.text.toStdString();
      EXPECT_EQ(failure.RowsOwn(), c.kind == DbFailureKind::kReadingRefused) << failure.text.toStdString();
      EXPECT_NE(failure.native, 0) << failure.text.toStdString();
      std::printf("%s%s: %s %ld %s\n", c.name, inTransaction ? " (in a transaction)" : "",
                  DbFailureKindName(failure.kind), failure.native, failure.text.toStdString().c_str());
      if (inTransaction) db->RollbackTransaction();
    }
    ASSERT_TRUE(c.allow()) << root->error() << admin.error();
    db = OpenOn(connection_, false);
    EXPECT_TRUE(Insert(db.get(), ++id)) << db->GetLastError().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LostSessionTest, ::testing::Values(Kind::kMySql, Kind::kOdbc, Kind::kOdbcOracle),
                         [](const auto& info) { return KindName(info.param); });

}  // namespace
