// The MySQL engine's own behaviour on a real MariaDB server: connection text, character set and
// collation, server messages, and the connection made again after the server dropped it.

#include "core/storage/mysql_db.h"
#include "tests/core/storage/db_test_env.h"

#include <gtest/gtest.h>

namespace {

class MySqlEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_REQUIRE_MYSQL();
    connection_ = *dbtest::MySqlConnection();
    dbtest::DropSchema(connection_);
  }

  std::string connection_;
};

TEST_F(MySqlEngineTest, SixFieldsWithAnEmptyLastOneConnect) {
  CMySqlDb db;
  ASSERT_TRUE(db.Open(connection_ + ";")) << db.GetLastError().toStdString();
  EXPECT_TRUE(db.IsOpen());
  db.Close();
  EXPECT_FALSE(db.IsOpen());
  EXPECT_FALSE(db.Execute(QStringLiteral("select 1")));
}

TEST_F(MySqlEngineTest, NameColumnsCompareExactly) {
  CMySqlDb db;
  ASSERT_TRUE(db.Open(connection_)) << db.GetLastError().toStdString();
  dbtest::MySqlClient client(connection_);
  const auto rows = client.Rows(
      "select table_name, column_name, collation_name from information_schema.columns where table_schema = "
      "database() and column_name in ('reservoir_name', 'device_name', 'channel_name', 'user_name')");
  ASSERT_EQ(rows.size(), 4u) << client.error();
  for (const auto& row : rows) EXPECT_EQ(row[2], "utf8mb4_nopad_bin") << row[0] << "." << row[1];
}

TEST_F(MySqlEngineTest, WrongPasswordFailsWithoutShowingIt) {
  MySqlSettings s;
  ASSERT_TRUE(ParseMySqlConnection(connection_, s));
  CMySqlDb db;
  const std::string bad = s.host + ";" + s.user + ";Wrong-Secret-42;" + s.database + ";" + std::to_string(s.port);
  EXPECT_FALSE(db.Open(bad));
  EXPECT_FALSE(db.IsOpen());
  const QString error = db.GetLastError();
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(error.contains(QStringLiteral("Wrong-Secret-42")));
}

TEST_F(MySqlEngineTest, ServerMessagesAreUtf8) {
  CMySqlDb db;
  ASSERT_TRUE(db.Open(connection_));
  EXPECT_FALSE(db.Execute(QStringLiteral("select * from 不存在的表")));
  EXPECT_TRUE(db.GetLastError().contains(QStringLiteral("不存在的表"))) << db.GetLastError().toStdString();
}

TEST_F(MySqlEngineTest, ReconnectsAfterTheConnectionIsKilled) {
  CMySqlDb db;
  ASSERT_TRUE(db.Open(connection_));
  ASSERT_TRUE(db.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {QStringLiteral("前")}));
  const int before = dbtest::Count(&db, QStringLiteral("select connection_id()"));
  ASSERT_GT(before, 0);
  // A result read before the loss stays readable after it.
  CDbCursor* cursor = nullptr;
  ASSERT_TRUE(db.Query(QStringLiteral("select reservoir_name from reservoir_area"), cursor));

  dbtest::MySqlClient client(connection_);
  ASSERT_TRUE(client.Exec("kill " + std::to_string(before))) << client.error();

  EXPECT_TRUE(db.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {QStringLiteral("后")}))
      << db.GetLastError().toStdString();
  const int after = dbtest::Count(&db, QStringLiteral("select connection_id()"));
  EXPECT_GT(after, 0);
  EXPECT_NE(after, before);
  EXPECT_EQ(dbtest::Column(&db, QStringLiteral("select reservoir_name from reservoir_area order by reservoir_id")),
            (QStringList{QStringLiteral("前"), QStringLiteral("后")}));
  ASSERT_TRUE(db.Next(cursor));
  EXPECT_EQ(db.GetString(cursor, 0), QStringLiteral("前"));
  SafeCloseQuery(cursor);
}

TEST_F(MySqlEngineTest, ATransactionLostWithItsConnectionReportsFailure) {
  CMySqlDb db;
  ASSERT_TRUE(db.Open(connection_));
  const int id = dbtest::Count(&db, QStringLiteral("select connection_id()"));
  ASSERT_TRUE(db.BeginTransaction());
  ASSERT_TRUE(db.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {QStringLiteral("一")}));
  dbtest::MySqlClient client(connection_);
  ASSERT_TRUE(client.Exec("kill " + std::to_string(id))) << client.error();
  // The statement that meets the loss is not sent again outside the transaction.
  EXPECT_FALSE(db.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {QStringLiteral("二")}));
  EXPECT_FALSE(db.CommitTransaction());
  EXPECT_EQ(dbtest::Count(&db, QStringLiteral("select count(*) from reservoir_area")), 0);
  // The connection works again without a transaction.
  EXPECT_TRUE(db.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {QStringLiteral("三")}));
}

TEST_F(MySqlEngineTest, ReconnectsAfterTheServerRestarts) {
  dbtest::PrivateMariaDb server;
  ASSERT_TRUE(server.Start());
  CMySqlDb db;
  ASSERT_TRUE(db.Open(server.connection())) << db.GetLastError().toStdString();
  const QString insert = QStringLiteral("insert into history values(1, 'dev', 1, ?, ?, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
  ASSERT_TRUE(db.Execute(insert, {QStringLiteral("2024-05-01 10:00:00"), 21.5}));

  ASSERT_TRUE(server.Restart());
  // The first statement after the restart finds the connection gone, makes it again and runs.
  EXPECT_TRUE(db.Execute(insert, {QStringLiteral("2024-05-01 10:01:00"), 22.5})) << db.GetLastError().toStdString();
  EXPECT_EQ(dbtest::Column(&db, QStringLiteral("select temp_value from history order by time")),
            (QStringList{QStringLiteral("21.5"), QStringLiteral("22.5")}));

  // A server that stays away fails the statement, and the next one tries again.
  server.Stop();
  EXPECT_FALSE(db.Execute(insert, {QStringLiteral("2024-05-01 10:02:00"), 23.5}));
  EXPECT_FALSE(db.GetLastError().isEmpty());
  EXPECT_TRUE(db.IsOpen());
}

}  // namespace
