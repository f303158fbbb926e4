// The ODBC engine against the ODBC drivers this machine has: the MariaDB driver on the test server
// (with the MySQL words, and with Oracle's words in the server's Oracle mode), the SQLite driver, and
// FreeTDS towards a port where nothing listens.

#include "core/storage/ado_db.h"
#include "core/storage/database_manager.h"
#include "core/storage/schema.h"
#include "tests/core/storage/db_test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using dbtest::MySqlClient;

// The comma list lets one drop table statement name every table; the empty check keeps a separator
// from standing before the first name.
std::string AllTables() {
  std::string list;
  for (DbTable table : kDbTables) {
    if (!list.empty()) list += ", ";
    list += TableName(table);
  }
  return list;
}

// Tables of a database of the test server, as the server names them.
std::set<std::string> ServerTables(MySqlClient& client, const std::string& database) {
  std::set<std::string> names;
  // MariaDB lists sequences in this view too, with their own table_type, so the filter on BASE
  // TABLE keeps area_seq and user_seq out of the counts the tests compare.
  for (const auto& row : client.Rows("select table_name from information_schema.tables where table_schema = '" +
                                     database + "' and table_type = 'BASE TABLE'")) {
    names.insert(row[0]);
  }
  return names;
}

// Each test starts with the program's tables dropped and talks to the server over two paths: the
// engine under test through ODBC, and client_ directly, so what the engine did is checked without
// asking the engine.
class OdbcMariaDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // MySqlConnection() gives an optional that the next line dereferences without a check, so this
    // requirement has to stand first.
    ORV_REQUIRE_MYSQL();
    dbtest::DropSchema(*dbtest::MySqlConnection());
    ASSERT_TRUE(client_.ok()) << client_.error();
    // The server is asked which database the connection landed in; the information_schema queries
    // filter by this name, since that view covers all databases the account can see.
    database_ = client_.Rows("select database()").at(0).at(0);
  }
  // GoogleTest runs TearDown even when SetUp failed or skipped the test, so the connection is
  // checked again before it is used.
  void TearDown() override {
    if (client_.ok()) {
      std::string upper;
      for (DbTable table : kDbTables) {
        // The upper-case tables one test makes are separate tables on a server that keeps the case
        // of names. They are dropped here by the names they were made under, and "if exists" makes
        // this harmless after the other tests.
        upper = TableName(table);
        // toupper is undefined for negative values, which a plain char can hold, hence the step
        // through unsigned char.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        client_.Exec("drop table if exists " + upper);
      }
      client_.Exec("drop sequence if exists area_seq");
      client_.Exec("drop sequence if exists user_seq");
    }
  }

  // Member initialisers run before SetUp can skip the test, so the fixture has to be constructible
  // without a configured server; value_or avoids dereferencing an empty optional here.
  MySqlClient client_{dbtest::MySqlConnection().value_or("")};
  std::string database_;
};

// Opens the engine twice: first on an empty database, where all tables must appear, then on one
// that holds the same names in upper case, where none may be added.
TEST_F(OdbcMariaDbTest, NineTablesAreCreatedOnceAndListedCaseBlind) {
  {
    // The block ends this engine's life before its tables are dropped, so the second Open starts
    // with a fresh object that remembers nothing of the first.
    auto db = dbtest::CreateOdbcMySqlEngine();
    ASSERT_TRUE(db->Open(dbtest::OdbcMariaDbConnection())) << db->GetLastError().toStdString();
    EXPECT_FALSE(db->NeedsSequences());
  }
  std::set<std::string> expected;
  for (DbTable table : kDbTables) expected.insert(TableName(table));
  EXPECT_EQ(ServerTables(client_, database_), expected);

  // The same tables under upper-case names count as present: nothing is created beside them.
  ASSERT_TRUE(client_.Exec("drop table " + AllTables()));
  std::set<std::string> upperNames;
  for (DbTable table : kDbTables) {
    std::string upper = TableName(table);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // One dummy column is enough, because the presence of a table is judged by its name and not by
    // its columns.
    ASSERT_TRUE(client_.Exec("create table " + upper + "(a int)")) << client_.error();
    upperNames.insert(upper);
  }
  auto db = dbtest::CreateOdbcMySqlEngine();
  ASSERT_TRUE(db->Open(dbtest::OdbcMariaDbConnection())) << db->GetLastError().toStdString();
  // A case-sensitive comparison in the engine would create the nine lower-case tables as well, and
  // the set would hold 18 names instead of 9. The equality also relies on a server that stores
  // names as written.
  EXPECT_EQ(ServerTables(client_, database_), upperNames);
}

// The second database holds tables of the same names. If the engine looked for tables across the
// whole server, it would find all nine there, create none, and the count for its own database
// would be 0.
TEST_F(OdbcMariaDbTest, TablesOfAnotherDatabaseDoNotCount) {
  ORV_REQUIRE_SECOND_DATABASE();
  const std::string other = *dbtest::SecondDatabase();
  {
    MySqlClient second(dbtest::MySqlConnectionTo(other));
    ASSERT_TRUE(second.ok()) << second.error();
    // "if not exists" accepts tables that an earlier, interrupted run left in the second database.
    for (DbTable table : kDbTables) ASSERT_TRUE(second.Exec(std::string("create table if not exists ") + TableName(table) + "(a int)"));
  }
  auto db = dbtest::CreateOdbcMySqlEngine();
  ASSERT_TRUE(db->Open(dbtest::OdbcMariaDbConnection())) << db->GetLastError().toStdString();
  EXPECT_EQ(ServerTables(client_, database_).size(), static_cast<size_t>(kDbTableCount));
  // The first client ended with its block, so a new one clears the second database; the fixture's
  // TearDown only reaches the first.
  MySqlClient second(dbtest::MySqlConnectionTo(other));
  second.Exec("drop table if exists " + AllTables());
}

TEST_F(OdbcMariaDbTest, ValuesComeBackInTheProgramsForms) {
  auto db = dbtest::CreateOdbcMySqlEngine();
  ASSERT_TRUE(db->Open(dbtest::OdbcMariaDbConnection())) << db->GetLastError().toStdString();
  // The text mixes characters outside ASCII, both kinds of quotes and a backslash, which MySQL
  // treats as an escape inside a literal. It survives unchanged only when it travels as a bound
  // parameter.
  const QString name = QStringLiteral("冷库 'A' \\ \"B\"");
  ASSERT_TRUE(db->Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {name}))
      << db->GetLastError().toStdString();
  // The insert names no columns, so the values follow the table's column order: area 1, the
  // device, channel 2, the time, temperature 0.1, humidity -12.5, then eight limits of 0, 14
  // values in all.
  ASSERT_TRUE(db->Execute(QStringLiteral("insert into history values(1, ?, 2, ?, ?, ?, 0, 0, 0, 0, 0, 0, 0, 0)"),
                          {name, QStringLiteral("2024-05-01 08:09:10"), 0.1, -12.5}))
      << db->GetLastError().toStdString();

  CDbCursor* cursor = nullptr;
  // The literal null at the end gives column 5 a null to read without needing a nullable column in
  // the schema.
  ASSERT_TRUE(db->Query(QStringLiteral("select device_id, time, temp_value, humi_value, channel_id, null from history "
                                       "where device_id = ?"),
                        cursor, {name}));
  ASSERT_TRUE(db->Next(cursor));
  EXPECT_EQ(db->GetString(cursor, 0), name);
  EXPECT_EQ(db->GetString(cursor, 1), QStringLiteral("2024-05-01 08:09:10"));
  // A double of 0.1 has to come back as the short text, not as a long expansion such as
  // 0.10000000000000001.
  EXPECT_EQ(db->GetString(cursor, 2), QStringLiteral("0.1"));
  EXPECT_DOUBLE_EQ(db->GetDouble(cursor, 3), -12.5);
  EXPECT_EQ(db->GetInt(cursor, 4), 2);
  // A null reads as empty text and as the number 0. Qt treats a null QString and an empty one as
  // equal, so this check does not tell them apart.
  EXPECT_EQ(db->GetString(cursor, 5), QString());
  EXPECT_EQ(db->GetInt(cursor, 5), 0);
  EXPECT_FALSE(db->Next(cursor));
  SafeCloseQuery(cursor);

  // No rows: the query runs, the first Next is false.
  ASSERT_TRUE(db->Query(QStringLiteral("select * from warn"), cursor));
  EXPECT_FALSE(db->Next(cursor));
  SafeCloseQuery(cursor);
  // A failing statement keeps the driver's text.
  EXPECT_FALSE(db->Execute(QStringLiteral("insert into nosuch values(1)")));
  EXPECT_TRUE(db->GetLastError().contains(QStringLiteral("nosuch"))) << db->GetLastError().toStdString();
}

// All three threads share one engine object. Each reader has its own cursor, and the test shows
// that rows of one statement do not leak into or cut short another.
TEST_F(OdbcMariaDbTest, TwoThreadsReadWhileAThirdInserts) {
  auto db = dbtest::CreateOdbcMySqlEngine();
  ASSERT_TRUE(db->Open(dbtest::OdbcMariaDbConnection())) << db->GetLastError().toStdString();
  // The number in each name keeps the rows distinct, as reservoir_name is declared UNIQUE.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(db->Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"),
                            {QStringLiteral("r%1").arg(i)}));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::atomic<int> inserted{0};
  // The readers select only names beginning with r, and the writer adds only names beginning with
  // w, so each of the 40 rounds must see exactly the 50 rows made above however far the writer has
  // come. Mistakes are counted in an atomic and judged once the threads have ended.
  auto reader = [&] {
    for (int round = 0; round < 40; ++round) {
      CDbCursor* cursor = nullptr;
      if (!db->Query(QStringLiteral("select reservoir_name from reservoir_area where reservoir_name like 'r%'"),
                     cursor)) {
        ++badReads;
        continue;
      }
      int rows = 0;
      while (db->Next(cursor)) {
        if (!db->GetString(cursor, 0).startsWith(QLatin1Char('r'))) ++badReads;
        ++rows;
      }
      SafeCloseQuery(cursor);
      if (rows != 50) ++badReads;
    }
  };
  std::thread writer([&] {
    // The writer ends at the stop flag or after 200 inserts, whichever comes first, and counts
    // only the inserts reported as done. The table must later hold exactly that many w rows.
    for (int i = 0; !stop && i < 200; ++i) {
      if (db->Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"),
                      {QStringLiteral("w%1").arg(i)})) {
        ++inserted;
      }
    }
  });
  std::thread a(reader), b(reader);
  a.join();
  b.join();
  // The flag is set only after both readers are joined, so the writer is not told to stop while
  // they still read. The writer is joined before the counters are compared, when inserted can no
  // longer change.
  stop = true;
  writer.join();
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(dbtest::Count(db.get(), QStringLiteral("select count(*) from reservoir_area where reservoir_name like 'w%'")),
            inserted.load());
}

TEST_F(OdbcMariaDbTest, OracleWordsAndSequencesInTheServersOracleMode) {
  // A sequence left from before would go on from its last number, and the ids checked at the end
  // would not be 1.
  client_.Exec("drop sequence if exists area_seq");
  client_.Exec("drop sequence if exists user_seq");
  COracleDb db;
  // The driver runs InitStmt right after connecting, so the session is in Oracle mode before the
  // engine sends its first statement. That mode is what lets MariaDB accept area_seq.nextval and
  // Oracle's type names.
  ASSERT_TRUE(db.Open(dbtest::OdbcMariaDbConnection({}, "InitStmt=SET sql_mode=ORACLE;")))
      << db.GetLastError().toStdString();
  EXPECT_TRUE(db.NeedsSequences());
  EXPECT_EQ(ServerTables(client_, database_).size(), static_cast<size_t>(kDbTableCount));
  // The order by makes the positions fixed: area_seq comes first and user_seq second.
  const auto sequences = client_.Rows("select table_name from information_schema.tables where table_schema = '" +
                                      database_ + "' and table_type = 'SEQUENCE' order by table_name");
  ASSERT_EQ(sequences.size(), 2u);
  EXPECT_EQ(sequences[0][0], "area_seq");
  EXPECT_EQ(sequences[1][0], "user_seq");

  // The statements the program writes on Oracle: the first area and the first user get 1.
  ASSERT_TRUE(db.Execute(QStringLiteral("insert into reservoir_area(reservoir_id, reservoir_name) values(area_seq.nextval, ?)"),
                         {QStringLiteral("一区")}))
      << db.GetLastError().toStdString();
  ASSERT_TRUE(db.Execute(
      QStringLiteral("insert into th_user(user_id, user_name, password, user_type) values(user_seq.nextval, ?, ?, ?)"),
      {QStringLiteral("admin"), QStringLiteral("21232F297A57A5A743894A0E4A801FC3"), 1}))
      << db.GetLastError().toStdString();
  EXPECT_EQ(dbtest::Column(&db, QStringLiteral("select reservoir_id from reservoir_area")), QStringList{"1"});
  EXPECT_EQ(dbtest::Column(&db, QStringLiteral("select user_id from th_user where user_name = ?"), {QStringLiteral("admin")}),
            QStringList{"1"});
}

// The SQLite ODBC driver answers "no data" to a change that touches no row.
TEST(OdbcSqliteTest, ChangeOfNoRowSucceeds) {
  // Joins the general ODBC engine to the SQLite words. The dialect is a member because GetDialect
  // returns a reference, which must stay valid after the call.
  class SqliteWordsDb final : public CAdoDb {
   public:
    const SqlDialect& GetDialect() const override { return m_dialect; }

   private:
    SqlDialect m_dialect = SqlDialect::Sqlite();
  };
  dbtest::UseOdbcDrivers();
  // Locals are destroyed in reverse order, so the folder declared before the engine outlives it
  // and the database file is not removed under an open connection.
  testsupport::ProgramFolder folder;
  SqliteWordsDb db;
  ASSERT_TRUE(db.Open(("DRIVER={SQLite3};Database=" + folder.file(QStringLiteral("odbc.db")).toStdString() + ";")))
      << db.GetLastError().toStdString();
  ASSERT_TRUE(db.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {QStringLiteral("a")}));
  // The single row in the new table gets id 1, so id 99 matches nothing. The engine has to take
  // the driver's "no data" answer as success, and the last check shows the name is still "a".
  EXPECT_TRUE(db.Execute(QStringLiteral("update reservoir_area set reservoir_name = ? where reservoir_id = ?"),
                         {QStringLiteral("b"), 99}))
      << db.GetLastError().toStdString();
  EXPECT_TRUE(db.Execute(QStringLiteral("delete from device where reservoir_id = ?"), {99}));
  EXPECT_EQ(dbtest::Column(&db, QStringLiteral("select reservoir_name from reservoir_area")), QStringList{"a"});
}

// Neither engine is opened: the table text and the need for sequences depend on the dialect alone
// and can be asked without a connection.
TEST(OdbcEngines, DialectWordsAndSequences) {
  CSqlServerDb sqlServer;
  COracleDb oracle;
  EXPECT_EQ(sqlServer.GetCreateTableSql(DbTable::ReservoirArea),
            "create table   reservoir_area( reservoir_id int IDENTITY(1, 1) not null, reservoir_name varchar(255) "
            "UNIQUE not null, primary key(reservoir_id))");
  // The leading space and the closing comma pin the whole column definition, so a longer column
  // name ending in "time" or an extra word after "not null" would not match.
  EXPECT_NE(sqlServer.GetCreateTableSql(DbTable::History).find(" time datetime not null,"), std::string::npos);
  EXPECT_NE(sqlServer.GetCreateTableSql(DbTable::History).find(" temp_value float not null,"), std::string::npos);
  EXPECT_EQ(oracle.GetCreateTableSql(DbTable::ReservoirArea),
            "create table   reservoir_area( reservoir_id number   NOT NULL, reservoir_name varchar2(255)   NOT NULL, "
            "primary key(reservoir_id))");
  EXPECT_FALSE(sqlServer.NeedsSequences());
  EXPECT_TRUE(oracle.NeedsSequences());
  EXPECT_FALSE(sqlServer.IsOpen());
}

// Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one it
// took. The result is 0 if either call fails.
int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);  // bound, never listened: connections are refused
  return port;
}

// A server that cannot be reached: the engine's text and the driver's, in time, and never the
// connection string with its password.
TEST(OdbcEngines, UnreachableServerFailsWithTheDriversText) {
  dbtest::UseOdbcDrivers();
  // The password is a distinctive word, so the checks below can search the error text for it.
  const std::string connection = "DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=" + std::to_string(ClosedLoopbackPort()) +
                                 ";DATABASE=orvalis;UID=sa;PWD=Secret-Pw-42;TDS_Version=7.4;";
  QElapsedTimer timer;
  timer.start();
  CSqlServerDb db;
  EXPECT_FALSE(db.Open(connection));
  // A refused connection is answered at once; the wide limit only catches an engine that sits out
  // a long login timeout.
  EXPECT_LT(timer.elapsed(), 15000);
  const QString error = db.GetLastError();
  EXPECT_TRUE(error.startsWith(QString::fromUtf8(kConnectFailedError))) << error.toStdString();
  // Starting with the fixed text and being longer than it means something was appended, which is
  // the driver's own message.
  EXPECT_GT(error.size(), QString::fromUtf8(kConnectFailedError).size()) << "no driver text";
  EXPECT_FALSE(error.contains(QStringLiteral("Secret-Pw-42")));
  EXPECT_FALSE(error.contains(QStringLiteral("PWD")));
  EXPECT_FALSE(db.IsOpen());
  EXPECT_FALSE(db.Execute(QStringLiteral("select 1")));

  // The same through database.ini and the database manager.
  testsupport::ProgramFolder folder;
  // The current folder belongs to the whole process, so the old one is kept and put back at the
  // end for the tests that follow.
  const QString previous = QDir::currentPath();
  QDir::setCurrent(folder.path());
  // One word is in upper case and one in lower case, and both must get as far as a connection
  // attempt. The connection string names its driver itself, so the same string serves both
  // engines.
  for (const char* word : {"SQLSERVER", "oracle"}) {
    QFile ini(folder.file(QStringLiteral("database.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QByteArray(word) + "\r\n" + QByteArray::fromStdString(connection) + "\r\n");
    // Closing flushes the buffered lines to disk before the manager reads the file.
    ini.close();
    CDataBaseManager manager;
    EXPECT_FALSE(manager.Open());
    EXPECT_TRUE(manager.GetLastError().startsWith(QString::fromUtf8(kConnectFailedError))) << word;
    EXPECT_FALSE(manager.GetLastError().contains(QStringLiteral("Secret-Pw-42")));
  }
  QDir::setCurrent(previous);
}

}  // namespace
