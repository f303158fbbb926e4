// Transactions the database ends or keeps, on the MySQL engine and on the ODBC engine through the
// MariaDB driver, against the test server; savepoints on every engine. Another session makes the
// engine's transaction the victim of a deadlock, or holds a row it needs until its lock wait times
// out, and a trigger refuses one row.

#include "core/storage/basic_db.h"
#include "tests/core/storage/db_test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using dbtest::Engine;
using dbtest::MySqlClient;

class TransactionTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() != Engine::Sqlite) ORV_REQUIRE_MYSQL();
    ASSERT_TRUE(env_.Start());
    db_ = env_.db();
    Exec("drop table if exists tx_probe");
    Exec(GetParam() == Engine::Sqlite ? "create table tx_probe(id integer primary key, who varchar(8))"
                                      : "create table tx_probe(id int primary key, who varchar(8)) engine=innodb");
  }
  void TearDown() override {
    if (db_) db_->Execute(QStringLiteral("drop table if exists tx_probe"));
  }
  void Exec(const char* sql) { ASSERT_TRUE(db_->Execute(QString::fromUtf8(sql))) << db_->GetLastError().toStdString(); }
  bool Insert(int id) {
    return db_->Execute(QStringLiteral("insert into tx_probe(id, who) values(?, 'engine')"), {id});
  }
  QStringList Ids(const char* who) {
    return dbtest::Column(db_, QStringLiteral("select id from tx_probe where who = '%1' order by id").arg(who));
  }
  // Waits until a session of the account runs a statement that begins with `start` (no quotes in
  // it), then waiting for a lock.
  static bool Running(MySqlClient& watch, const std::string& start) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!watch.Rows("select 1 from information_schema.processlist where info like '" + start + "%'")
               .empty()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  dbtest::EngineFixture env_{GetParam()};
  CBasicDb* db_ = nullptr;
};

// Row locks: the MariaDB server, through the MySQL engine and through ODBC.
class TransactionLockTest : public TransactionTest {};

// The engine writes key 1; another session holds key 2 with more work done and then waits for key
// 1; the engine's write of key 2 closes the circle (or the other's, whichever comes last) and the
// server rolls the engine's transaction, the lighter, back. The transaction is lost: the next write and the commit fail, and key 1 is in no table.
TEST_P(TransactionLockTest, TheDeadlocksVictimCannotCommit) {
  MySqlClient other(*dbtest::MySqlConnection());
  auto watch = std::make_unique<MySqlClient>(*dbtest::MySqlConnection());
  ASSERT_TRUE(other.ok() && watch->ok()) << other.error();
  ASSERT_TRUE(db_->BeginTransaction());
  ASSERT_TRUE(Insert(1)) << db_->GetLastError().toStdString();
  ASSERT_TRUE(other.Exec("start transaction"));
  // The heavier transaction: the server chooses the engine's as its victim.
  for (int id : {2, 100, 101, 102, 103, 104, 105, 106, 107, 108}) {
    ASSERT_TRUE(other.Exec("insert into tx_probe values(" + std::to_string(id) + ", 'other')")) << other.error();
  }
  bool otherWrote = false;
  std::jthread waiter([&] { otherWrote = other.Exec("insert into tx_probe values(1, 'other')"); });
  ASSERT_TRUE(Running(*watch, "insert into tx_probe values(1,"));
  EXPECT_FALSE(Insert(2));
  // The server's deadlock, and with it the transaction lost.
  EXPECT_EQ(db_->LastFailure().kind, DbFailureKind::kTransactionLost) << db_->GetLastError().toStdString();
  EXPECT_EQ(db_->LastFailure().native, 1213) << db_->GetLastError().toStdString();
  waiter.join();
  EXPECT_TRUE(otherWrote) << other.error();
  ASSERT_TRUE(other.Exec("commit"));
  // Nothing written after the loss is stored on its own.
  EXPECT_FALSE(Insert(3));
  EXPECT_FALSE(db_->CommitTransaction());
  EXPECT_TRUE(Ids("engine").isEmpty()) << Ids("engine").join(QLatin1Char(',')).toStdString();
  // The next transaction works as usual.
  ASSERT_TRUE(db_->BeginTransaction());
  EXPECT_TRUE(Insert(4));
  EXPECT_TRUE(db_->CommitTransaction());
  EXPECT_EQ(Ids("engine"), QStringList{QStringLiteral("4")});
}

// A lock wait that times out ends only the statement (the server's default): the transaction
// stands, the rows before it and after it are committed.
TEST_P(TransactionLockTest, ALockWaitTimeOutKeepsTheTransaction) {
  MySqlClient other(*dbtest::MySqlConnection());
  ASSERT_TRUE(other.ok()) << other.error();
  Exec("set session innodb_lock_wait_timeout = 1");
  ASSERT_TRUE(other.Exec("start transaction"));
  ASSERT_TRUE(other.Exec("insert into tx_probe values(2, 'other')"));
  ASSERT_TRUE(db_->BeginTransaction());
  ASSERT_TRUE(Insert(1));
  EXPECT_FALSE(Insert(2));
  EXPECT_EQ(db_->LastFailure().kind, DbFailureKind::kBusy) << db_->GetLastError().toStdString();
  EXPECT_TRUE(Insert(3));
  EXPECT_TRUE(db_->CommitTransaction()) << db_->GetLastError().toStdString();
  ASSERT_TRUE(other.Exec("rollback"));
  EXPECT_EQ(Ids("engine"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
}

// A trigger refuses a row: the transaction stands, and a rollback to the savepoint before the
// reading undoes the rows of that reading written before the refusal, and no other.
TEST_P(TransactionTest, ARollbackToTheSavepointUndoesOneReading) {
  const char* trigger = GetParam() == Engine::Sqlite
                            ? "create trigger tx_refuse before insert on tx_probe when new.id = 21 "
                              "begin select raise(abort, 'refused'); end"
                            : "create trigger tx_refuse before insert on tx_probe for each row "
                              "begin if new.id = 21 then signal sqlstate '45000' set message_text = 'refused'; end if; end";
  Exec(trigger);
  ASSERT_TRUE(db_->BeginTransaction());
  ASSERT_TRUE(db_->SetSavepoint());
  ASSERT_TRUE(Insert(10));
  ASSERT_TRUE(db_->SetSavepoint());
  ASSERT_TRUE(Insert(20));  // the reading's first row, then its second is refused
  EXPECT_FALSE(Insert(21));
  EXPECT_EQ(db_->LastFailure().kind, DbFailureKind::kReadingRefused) << db_->GetLastError().toStdString();
  ASSERT_TRUE(db_->RollbackToSavepoint()) << db_->GetLastError().toStdString();
  ASSERT_TRUE(db_->SetSavepoint());
  ASSERT_TRUE(Insert(30));
  ASSERT_TRUE(db_->CommitTransaction()) << db_->GetLastError().toStdString();
  EXPECT_EQ(Ids("engine"), QStringList({QStringLiteral("10"), QStringLiteral("30")}));
}

INSTANTIATE_TEST_SUITE_P(Engines, TransactionLockTest, ::testing::Values(Engine::MySql, Engine::Odbc),
                         [](const auto& info) { return dbtest::EngineName(info.param); });
INSTANTIATE_TEST_SUITE_P(Engines, TransactionTest, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Odbc),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
