// The MySQL engine's own behaviour on a real MariaDB server: connection text, character set and
// collation, server messages, the connection made again after the server dropped it, and prepared
// reads that give what the text protocol gives.

#include "core/storage/mysql_db.h"
#include "tests/core/storage/db_test_env.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

// Runs CMySqlDb against a real server, each test beginning with DropSchema, so that the tables it
// uses come from the engine's own Open. A second session, a MySqlClient on the same account, kills
// the engine's connection or locks a table to bring about the losses and time-outs. The tests then
// check what the engine reports, what was stored and whether the next statement connects again.
// The last tests use a derived fixture with a table of many column types and compare QueryPrepared
// with Query value by value.
class MySqlEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: the next line dereferences the connection text without a check, and
    // without a server there is none to take.
    ORV_REQUIRE_MYSQL();
    connection_ = *dbtest::MySqlConnection();
    dbtest::DropSchema(connection_);
  }

  std::string connection_;
};

TEST_F(MySqlEngineTest, SixFieldsWithAnEmptyLastOneConnect) {
  CMySqlDb db;
  // The text has five fields, host;user;password;database;port, and the added ';' makes a sixth,
  // empty one.
  ASSERT_TRUE(db.Open(connection_ + ";")) << db.GetLastError().toStdString();
  EXPECT_TRUE(db.IsOpen());
  db.Close();
  EXPECT_FALSE(db.IsOpen());
  // A connection closed by Close stays closed: the statement fails instead of connecting again,
  // unlike one the server dropped, where IsOpen stays true and the next statement reconnects.
  EXPECT_FALSE(db.Execute(QStringLiteral("select 1")));
}

TEST_F(MySqlEngineTest, NameColumnsCompareExactly) {
  CMySqlDb db;
  ASSERT_TRUE(db.Open(connection_)) << db.GetLastError().toStdString();
  dbtest::MySqlClient client(connection_);
  const auto rows = client.Rows(
      "select table_name, column_name, collation_name from information_schema.columns where table_schema = "
      "database() and column_name in ('reservoir_name', 'device_name', 'channel_name', 'user_name')");
  // Counts the columns of these names in the whole database, so a schema change that adds or
  // removes one of them has to change the 4 as well.
  ASSERT_EQ(rows.size(), 4u) << client.error();
  // A binary collation keeps 'A' and 'a' apart, and its no-pad form also keeps 'a' and 'a ' apart,
  // where a padding collation would take them as the same name.
  for (const auto& row : rows) EXPECT_EQ(row[2], "utf8mb4_nopad_bin") << row[0] << "." << row[1];
}

TEST_F(MySqlEngineTest, WrongPasswordFailsWithoutShowingIt) {
  MySqlSettings s;
  ASSERT_TRUE(ParseMySqlConnection(connection_, s));
  CMySqlDb db;
  // Built from the working settings with only the password changed, so nothing else can be the
  // cause of the refusal.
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
  // The table name goes to the server and comes back inside its message, so a wrong character set
  // in either direction would garble it and the check below would fail.
  EXPECT_FALSE(db.Execute(QStringLiteral("select * from 不存在的表")));
  EXPECT_TRUE(db.GetLastError().contains(QStringLiteral("不存在的表"))) << db.GetLastError().toStdString();
}

TEST_F(MySqlEngineTest, ReconnectsAfterTheConnectionIsKilled) {
  CMySqlDb db;
  ASSERT_TRUE(db.Open(connection_));
  ASSERT_TRUE(db.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {QStringLiteral("前")}));
  // The server's own number for the engine's session, which is what KILL takes; a session made
  // later gets another number, so comparing the two shows whether the engine reconnected.
  const int before = dbtest::Count(&db, QStringLiteral("select connection_id()"));
  ASSERT_GT(before, 0);
  // A result read before the loss stays readable after it.
  CDbCursor* cursor = nullptr;
  ASSERT_TRUE(db.Query(QStringLiteral("select reservoir_name from reservoir_area"), cursor));

  // A session apart from the engine's, so the kill ends only the engine's connection and this
  // client can go on.
  dbtest::MySqlClient client(connection_);
  ASSERT_TRUE(client.Exec("kill " + std::to_string(before))) << client.error();

  // The first statement to meet the dead session: outside a transaction the engine connects again
  // and sends it on the new session, with nothing for the caller to do.
  EXPECT_TRUE(db.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {QStringLiteral("后")}))
      << db.GetLastError().toStdString();
  const int after = dbtest::Count(&db, QStringLiteral("select connection_id()"));
  EXPECT_GT(after, 0);
  EXPECT_NE(after, before);
  // Two rows exactly: the insert that met the loss was stored, and stored once.
  EXPECT_EQ(dbtest::Column(&db, QStringLiteral("select reservoir_name from reservoir_area order by reservoir_id")),
            (QStringList{QStringLiteral("前"), QStringLiteral("后")}));
  // The first Next on this cursor comes only now, on another connection than the one that ran its
  // query, so the rows cannot depend on the old session.
  ASSERT_TRUE(db.Next(cursor));
  EXPECT_EQ(db.GetString(cursor, 0), QStringLiteral("前"));
  SafeCloseQuery(cursor);
}

// A statement with bound values meets a lost connection as any other statement does.
TEST_F(MySqlEngineTest, BoundStatementsReconnectAndFailWithALostTransaction) {
  CMySqlDb db;
  ASSERT_TRUE(db.Open(connection_));
  const QString insert = QStringLiteral("insert into reservoir_area(reservoir_name) values(?)");
  dbtest::MySqlClient client(connection_);
  // This kill falls outside a transaction, so the insert after it is expected to succeed; the
  // second kill, below, falls inside one.
  ASSERT_TRUE(client.Exec("kill " + std::to_string(dbtest::Count(&db, QStringLiteral("select connection_id()")))))
      << client.error();
  EXPECT_TRUE(db.ExecuteBound(insert, {QStringLiteral("一")})) << db.GetLastError().toStdString();

  ASSERT_TRUE(db.BeginTransaction());
  ASSERT_TRUE(db.ExecuteBound(insert, {QStringLiteral("二")}));
  ASSERT_TRUE(client.Exec("kill " + std::to_string(dbtest::Count(&db, QStringLiteral("select connection_id()")))))
      << client.error();
  // This insert meets the loss. Sent again on a new connection it would be stored alone, without
  // the row before it, so it fails instead.
  EXPECT_FALSE(db.ExecuteBound(insert, {QStringLiteral("三")}));
  // The transaction still counts as open for the engine, so this one is refused too, with the text
  // of the lost transaction, until the commit below has failed and ended it.
  EXPECT_FALSE(db.ExecuteBound(insert, {QStringLiteral("四")}));
  EXPECT_EQ(db.GetLastError(), QString::fromUtf8(kDbErrorTransactionLost));
  EXPECT_FALSE(db.CommitTransaction());
  // Two values for one placeholder: refused for the count, whatever the state of the connection.
  EXPECT_FALSE(db.ExecuteBound(insert, {QStringLiteral("五"), 1}));
  EXPECT_EQ(db.GetLastError(), QString::fromUtf8(kDbErrorParamCount));
  // Only the first row is left: the server rolled back the second when its session died, and the
  // later ones were never stored.
  EXPECT_EQ(dbtest::Column(&db, QStringLiteral("select reservoir_name from reservoir_area")),
            QStringList{QStringLiteral("一")});
}

TEST_F(MySqlEngineTest, ATransactionLostWithItsConnectionReportsFailure) {
  CMySqlDb db;
  ASSERT_TRUE(db.Open(connection_));
  // Read before the transaction begins; the number stays good because the same session carries the
  // transaction.
  const int id = dbtest::Count(&db, QStringLiteral("select connection_id()"));
  ASSERT_TRUE(db.BeginTransaction());
  ASSERT_TRUE(db.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {QStringLiteral("一")}));
  dbtest::MySqlClient client(connection_);
  ASSERT_TRUE(client.Exec("kill " + std::to_string(id))) << client.error();
  // The statement that meets the loss is not sent again outside the transaction.
  EXPECT_FALSE(db.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {QStringLiteral("二")}));
  EXPECT_FALSE(db.CommitTransaction());
  // The failed commit has ended the transaction, so this count runs on a new connection; 0 shows
  // that neither insert was stored.
  EXPECT_EQ(dbtest::Count(&db, QStringLiteral("select count(*) from reservoir_area")), 0);
  // The connection works again without a transaction.
  EXPECT_TRUE(db.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {QStringLiteral("三")}));
}

// A statement the server holds past the read time-out (its table locked by another session) fails as
// a time-out with the seconds waited, not as a lost connection: outside a transaction after it was
// sent once more on a new connection, inside one at once.
TEST_F(MySqlEngineTest, AStatementHeldPastTheReadTimeOutIsToldAsATimeOut) {
  // The time-outs are static, shared by the engine's connections in this process, so they are
  // saved here and put back at the end for the tests that follow. They are shortened before Open,
  // because the client library takes a read time-out when it connects.
  const MySqlTimeouts saved = CMySqlBasicDb::GetTimeouts();
  MySqlTimeouts shortRead = saved;
  shortRead.read = 2;
  CMySqlBasicDb::SetTimeouts(shortRead);
  CMySqlDb db;
  ASSERT_TRUE(db.Open(connection_)) << db.GetLastError().toStdString();
  const QString insert = QStringLiteral("insert into reservoir_area(reservoir_name) values(?)");
  dbtest::MySqlClient client(connection_);
  // The lock belongs to the client's session and lasts until its "unlock tables", so the engine's
  // inserts wait at the server without an answer.
  ASSERT_TRUE(client.Exec("lock tables reservoir_area write")) << client.error();
  // Puts a digit group where the message has its seconds, so the match checks the whole text and
  // also gives the number for the range checks below.
  const QRegularExpression told(QStringLiteral("^") + QString::fromUtf8(kMySqlNoAnswerError).arg(QStringLiteral("(\\d+)")) +
                                QStringLiteral("$"));
  for (bool inTransaction : {false, true}) {
    if (inTransaction) ASSERT_TRUE(db.BeginTransaction()) << db.GetLastError().toStdString();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(db.Execute(insert, {QStringLiteral("一")}));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const QRegularExpressionMatch match = told.match(db.GetLastError());
    ASSERT_TRUE(match.hasMatch()) << inTransaction << ": " << db.GetLastError().toStdString();
    const int seconds = match.captured(1).toInt();
    // With a read time-out of 2 seconds, a statement alone is sent twice and has to tell at least
    // 4, while one in a transaction is sent once and has to tell at least 2.
    EXPECT_GE(seconds, int(shortRead.read) * (inTransaction ? 1 : 2)) << inTransaction;
    // The message tells whole seconds, which may be rounded up, so it may exceed the measured time
    // by up to half a second: 4 told for 3.6 waited passes.
    EXPECT_LE(seconds, waited + 0.5) << inTransaction;
    std::printf("held statement (%s) failed after %.1f s: %s\n", inTransaction ? "in a transaction" : "alone", waited,
                db.GetLastError().toStdString().c_str());
    // Ends the transaction the failed insert leaves behind, so that the insert after the loop runs
    // outside one.
    if (inTransaction) db.RollbackTransaction();
  }
  ASSERT_TRUE(client.Exec("unlock tables")) << client.error();
  CMySqlBasicDb::SetTimeouts(saved);
  EXPECT_TRUE(db.Execute(insert, {QStringLiteral("二")})) << db.GetLastError().toStdString();
  // The inserts that timed out while waiting for the lock must not turn up once it is released;
  // only the later one is there.
  EXPECT_EQ(dbtest::Column(&db, QStringLiteral("select reservoir_name from reservoir_area")),
            QStringList{QStringLiteral("二")});
}

TEST_F(MySqlEngineTest, ReconnectsAfterTheServerRestarts) {
  // A server of the test's own, since stopping the shared one would disturb the other tests.
  dbtest::PrivateMariaDb server;
  ASSERT_TRUE(server.Start());
  CMySqlDb db;
  ASSERT_TRUE(db.Open(server.connection())) << db.GetLastError().toStdString();
  // The two bound values are the reading's time and its temperature; the rest is fixed, so the
  // rows can be told apart by temp_value alone.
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
  // IsOpen tells that the engine was opened and not closed, not that the server can be reached;
  // this is what lets a later statement try again.
  EXPECT_TRUE(db.IsOpen());
}

// Every row of `sql` through Query and through QueryPrepared: the same rows, and the same text,
// integer and number from every column.
void ExpectSameReads(CMySqlDb& db, const QString& sql, const DbParams& params = {}) {
  // Names the statement in each failure, since the checks below are shared by several calls.
  SCOPED_TRACE(sql.toStdString());
  CDbCursor* text = nullptr;
  CDbCursor* prepared = nullptr;
  ASSERT_TRUE(db.Query(sql, text, params)) << db.GetLastError().toStdString();
  // Both cursors are open at once on one connection and are read in step, so neither result may
  // keep the connection busy until its rows are drained.
  ASSERT_TRUE(db.QueryPrepared(sql, prepared, params)) << db.GetLastError().toStdString();
  ASSERT_EQ(db.GetFieldCount(prepared), db.GetFieldCount(text));
  int row = 0;
  for (;; ++row) {
    const bool more = db.Next(text);
    // The text cursor leads and the prepared one has to end at the same row; a row too many or too
    // few on either side fails here.
    ASSERT_EQ(db.Next(prepared), more) << "row " << row;
    if (!more) break;
    for (int c = 0; c < db.GetFieldCount(text); ++c) {
      const QString expected = db.GetString(text, c);
      const QString got = db.GetString(prepared, c);
      ASSERT_EQ(got, expected) << "row " << row << " column " << c;
      // Needed beside the comparison above, because a null QString equals an empty one: a NULL
      // read as "" would pass there and is caught only here.
      ASSERT_EQ(got.isNull(), expected.isNull()) << "row " << row << " column " << c;
      ASSERT_EQ(db.GetInt(prepared, c), db.GetInt(text, c)) << "row " << row << " column " << c;
      const double a = db.GetDouble(prepared, c), b = db.GetDouble(text, c);
      // Compares the bits, since == takes 0.0 and -0.0 as equal and would let a lost sign through.
      ASSERT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(b)) << "row " << row << " column " << c << ": " << a;
    }
  }
  // Past the end, and past the columns, both read as nothing.
  EXPECT_TRUE(db.GetString(prepared, 0).isNull());
  EXPECT_TRUE(db.GetString(prepared, 99).isNull());
  SafeCloseQuery(text);
  SafeCloseQuery(prepared);
}

// Adds an open engine and the prepared_probe table, whose columns cover the types where a binary
// value and its text can differ: unsigned, zero-filled, decimal, float, and times with and without
// milliseconds.
class MySqlPreparedTest : public MySqlEngineTest {
 protected:
  void SetUp() override {
    MySqlEngineTest::SetUp();
    // A skip in the base SetUp returns only from that method, so without this check the code below
    // would go on to open an empty connection text.
    if (IsSkipped()) return;
    ASSERT_TRUE(db_.Open(connection_)) << db_.GetLastError().toStdString();
    // Clears a table left by a run that ended before its TearDown.
    ASSERT_TRUE(db_.Execute(QStringLiteral("drop table if exists prepared_probe")));
    ASSERT_TRUE(db_.Execute(QStringLiteral(
        "create table prepared_probe(id int primary key, i int, u int unsigned, b bigint, d double, s varchar(300), "
        "dt datetime, z int(6) zerofill, dc decimal(12, 3), f float, dte date, ts datetime(3))")));
  }
  void TearDown() override {
    // The engine is not open when the test was skipped or Open failed, and then there is nothing
    // to drop.
    if (db_.IsOpen()) db_.Execute(QStringLiteral("drop table if exists prepared_probe"));
  }
  // `values` has to hold the eleven columns after id, in the table's order, to fill the twelve
  // placeholders.
  bool Insert(int id, const DbParams& values) {
    DbParams params = {id};
    params.insert(params.end(), values.begin(), values.end());
    return db_.Execute(QStringLiteral("insert into prepared_probe values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"), params);
  }

  CMySqlDb db_;
};

TEST_F(MySqlPreparedTest, ReadsGiveWhatTheTextProtocolGives) {
  // Six characters forty times make 240, within varchar(300), and 480 bytes in UTF-8; quotes and
  // backslashes are among them, so escaping is tried as well.
  const QString longText = QString(QStringLiteral("长文本'\\\"")).repeated(40);  // longer than 64 bytes
  // The ends of the integer types: the smallest int, the largest unsigned int and the smallest
  // bigint. The 42 goes into the zero-filled column, whose text is "000042", so a prepared read
  // has to restore the zeros.
  ASSERT_TRUE(Insert(1, {-2147483647 - 1, 4294967295LL, int64_t{-9223372036854775807LL - 1}, 20.3,
                         QStringLiteral("库房'一' \"二\" \\ ℃"), QStringLiteral("2024-01-21 13:45:07"), 42, QStringLiteral("-123456789.125"),
                         1.1, QStringLiteral("2024-02-29"), QStringLiteral("2024-01-21 13:45:07.125")}))
      << db_.GetLastError().toStdString();
  // A zero date is no calendar date, so a prepared read that built its text through a date type
  // would lose it.
  ASSERT_TRUE(db_.Execute(QStringLiteral("insert into prepared_probe(id, s, dt) values(2, ?, '0000-00-00 00:00:00')"),
                          {longText}));
  ASSERT_TRUE(db_.Execute(QStringLiteral("insert into prepared_probe(id) values(3)")));  // NULLs
  // Numbers of every kind: readings, powers of ten on both sides of where the text turns to the
  // exponent form, the ends of the range, and a few thousand bit patterns.
  std::vector<double> numbers = {0.0, -0.0, 0.1, -40.1, 85.5, 20.299999999999997, 0.30000000000000004, 1e14, 1e15,
                                 123456789012345.0, 1234567890123456.0, 99999999999999.98, 1e-4, 1e-5, 1e-14, 1e-15,
                                 1.2345678901234567e-15, 1e-16, 1.5e-16, 1e21, 1e100, -1e-300,
                                 1.7976931348623157e308, 5e-324, 2.2250738585072014e-308, 1.0 / 3, 2.0 / 3};
  for (int e = -20; e <= 20; ++e) numbers.push_back(std::pow(10.0, e) * 1.2345);
  // Tenths from -50.0 to 49.4 in steps of 0.7, many of which have no exact binary form, so their
  // shortest text is put to the test.
  for (int k = -500; k <= 500; k += 7) numbers.push_back(k / 10.0);
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(20241217);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  // Sixty values for each power of ten around the places where the text changes form, with the
  // sign alternating.
  for (int e : {-17, -16, -15, -14, -13, 13, 14, 15, 16, 17, 18}) {
    for (int k = 0; k < 60; ++k) numbers.push_back((k % 2 ? -1 : 1) * mantissa(random) * std::pow(10.0, e));
  }
  // Fills the list up to 3000 with random bit patterns, which reach exponents the values above do
  // not. Infinities and NaN are passed over, as a double column cannot hold them.
  while (numbers.size() < 3000) {
    const double v = std::bit_cast<double>(random());
    if (std::isfinite(v)) numbers.push_back(v);
  }
  // One transaction for the 3000 inserts saves a commit for each row.
  ASSERT_TRUE(db_.BeginTransaction());
  for (size_t n = 0; n < numbers.size(); ++n) {
    // The ids begin at 100, clear of the hand-made rows 1 to 3, so the condition id < 50 below
    // picks only those. i runs from -3 to 3.
    ASSERT_TRUE(db_.Execute(QStringLiteral("insert into prepared_probe(id, d, i) values(?, ?, ?)"),
                            {static_cast<int>(100 + n), numbers[n], static_cast<int>(n % 7) - 3}))
        << numbers[n] << ": " << db_.GetLastError().toStdString();
  }
  ASSERT_TRUE(db_.CommitTransaction());

  ExpectSameReads(db_, QStringLiteral("select * from prepared_probe order by id"));
  // Bound values, and columns made by the statement: sums, averages, fixed decimals, times.
  ExpectSameReads(db_, QStringLiteral("select id, d * 3, round(d, 2), s, dt from prepared_probe where id < ? or s = ? "
                                      "order by id"),
                  {50, QStringLiteral("库房'一' \"二\" \\ ℃")});
  // The server chooses the types of these columns, not the table: the sum of an int column, for
  // one, comes back as a decimal.
  ExpectSameReads(db_, QStringLiteral("select count(*), sum(i), avg(d), max(dt), min(d), sum(d), cast(1 as unsigned) "
                                      "- 2 * 0, date_add(max(dt), interval 1 day) from prepared_probe where d > ?"),
                  {-1.5});
  // With no rows both cursors end at once; what is compared is the number of columns and the reads
  // past the end.
  ExpectSameReads(db_, QStringLiteral("select id from prepared_probe where id < 0"));  // no rows
}

TEST_F(MySqlPreparedTest, FailuresAndStatementsItDoesNotPrepareGoTheUsualWay) {
  ASSERT_TRUE(Insert(1, {1, 2, 3, 4.5, QStringLiteral("x"), QStringLiteral("2024-01-01 00:00:00"), 1,
                         QStringLiteral("1"), 1.0, QStringLiteral("2024-01-01"), QStringLiteral("2024-01-01")}));
  CDbCursor* cursor = nullptr;
  EXPECT_FALSE(db_.QueryPrepared(QStringLiteral("select nothing from 不存在的表"), cursor));
  EXPECT_EQ(cursor, nullptr);
  EXPECT_TRUE(db_.GetLastError().contains(QStringLiteral("不存在的表"))) << db_.GetLastError().toStdString();

  EXPECT_FALSE(db_.QueryPrepared(QStringLiteral("select id from prepared_probe where id = ?"), cursor, {1, 2}));
  EXPECT_EQ(db_.GetLastError(), QString::fromUtf8(kDbErrorParamCount));
  // NaN has no SQL number, so the engine refuses it as a value with a text of its own.
  EXPECT_FALSE(db_.QueryPrepared(QStringLiteral("select id from prepared_probe where id = ?"), cursor, {std::nan("")}));
  EXPECT_EQ(db_.GetLastError(), QString::fromUtf8(kDbErrorBadNumber));
  EXPECT_EQ(cursor, nullptr);

  // A statement without rows answers as through Query, and runs once.
  EXPECT_FALSE(db_.QueryPrepared(QStringLiteral("update prepared_probe set i = i + 1"), cursor));
  EXPECT_EQ(db_.GetLastError(), QString::fromUtf8(kDbErrorNoResult));
  // i was 1 and is 2 after one run; had the engine sent the statement a second time as text, it
  // would be 3.
  EXPECT_EQ(dbtest::Count(&db_, QStringLiteral("select i from prepared_probe where id = 1")), 2);
  // What the server does not prepare runs as text.
  ASSERT_TRUE(db_.QueryPrepared(QStringLiteral("show collation like 'utf8mb4_bin'"), cursor));
  ASSERT_TRUE(db_.Next(cursor));
  EXPECT_EQ(db_.GetString(cursor, 0), QStringLiteral("utf8mb4_bin"));
  SafeCloseQuery(cursor);
}

TEST_F(MySqlPreparedTest, KeptStatementsOutliveTheirConnectionAndEachOther) {
  for (int id = 1; id <= 3; ++id) {
    ASSERT_TRUE(Insert(id, {id, id, id, id + 0.5, QStringLiteral("名%1").arg(id), QStringLiteral("2024-01-01 00:00:00"),
                            id, QStringLiteral("1"), 1.0, QStringLiteral("2024-01-01"), QStringLiteral("2024-01-01")}));
  }
  const QString byName = QStringLiteral("select id, d from prepared_probe where s = ?");
  // Gives the id found, 0 when no row matches and -1 when the query fails. The text is the same on
  // each call, so the calls after the first can use the kept statement.
  const auto idOf = [this, &byName](const QString& name) {
    CDbCursor* cursor = nullptr;
    if (!db_.QueryPrepared(byName, cursor, {name})) return -1;
    const int id = db_.Next(cursor) ? db_.GetInt(cursor, 0) : 0;
    SafeCloseQuery(cursor);
    return id;
  };
  EXPECT_EQ(idOf(QStringLiteral("名2")), 2);

  // Rows read before the connection is lost stay readable, and the kept statement is prepared
  // again on the new connection.
  CDbCursor* held = nullptr;
  ASSERT_TRUE(db_.QueryPrepared(QStringLiteral("select s from prepared_probe order by id"), held));
  const int connection = dbtest::Count(&db_, QStringLiteral("select connection_id()"));
  dbtest::MySqlClient client(connection_);
  ASSERT_TRUE(client.Exec("kill " + std::to_string(connection))) << client.error();
  // The first statement after the kill, so the kept statement itself meets the dead connection;
  // its handle belonged to the old session and is of no use on the new one.
  EXPECT_EQ(idOf(QStringLiteral("名3")), 3) << db_.GetLastError().toStdString();
  EXPECT_NE(dbtest::Count(&db_, QStringLiteral("select connection_id()")), connection);
  ASSERT_TRUE(db_.Next(held));
  EXPECT_EQ(db_.GetString(held, 0), QStringLiteral("名1"));
  SafeCloseQuery(held);

  // More texts than are kept: the oldest make way and are prepared again when they come back.
  for (size_t n = 0; n < kMySqlPreparedKept + 4; ++n) {
    CDbCursor* cursor = nullptr;
    ASSERT_TRUE(db_.QueryPrepared(QStringLiteral("select id + %1 from prepared_probe where id = ?").arg(n), cursor, {1}));
    ASSERT_TRUE(db_.Next(cursor));
    EXPECT_EQ(db_.GetInt(cursor, 0), static_cast<int>(n) + 1);
    SafeCloseQuery(cursor);
  }
  // Asks for the text pushed out above, which has to be prepared anew and still find its row.
  EXPECT_EQ(idOf(QStringLiteral("名1")), 1);

  // A statement whose table changed under it gives the new columns.
  ASSERT_TRUE(db_.Execute(QStringLiteral("alter table prepared_probe modify d varchar(20)")));
  CDbCursor* cursor = nullptr;
  ASSERT_TRUE(db_.QueryPrepared(byName, cursor, {QStringLiteral("名2")})) << db_.GetLastError().toStdString();
  ASSERT_TRUE(db_.Next(cursor));
  EXPECT_EQ(db_.GetString(cursor, 1), QStringLiteral("2.5"));
  SafeCloseQuery(cursor);
}

}  // namespace
