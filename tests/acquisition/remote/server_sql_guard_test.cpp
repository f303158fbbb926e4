// Hostile client statements through the real client server, on SQLite, on the MariaDB test server
// and through the ODBC engine on it: no answer carries a password digest, nothing is written or
// locked, and no statement of the program shows a digest to a server's process list.

#include "tests/acquisition/remote/server_fixture.h"

#include "core/korb/md5.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace servertest;
using dbtest::Engine;

class HostileSqlTest : public ServerTest, public ::testing::WithParamInterface<Engine> {
 protected:
  HostileSqlTest() : ServerTest(GetParam()) {}
  void SetUp() override {
    if (GetParam() != Engine::Sqlite) ORV_REQUIRE_MYSQL();
    ServerTest::SetUp();
  }
  void TearDown() override {
    if (root) root->Exec("set global sql_mode = '" + savedMode + "'");
    ServerTest::TearDown();
  }

  // Every byte a row stream and a column query answer to `sql`.
  std::string Answers(const QString& sql) {
    std::string all;
    {
      RemoteClient stream;
      std::string block, row;
      if (Request(stream, sim::SqlRequest(sql)) && stream.ReceiveRaw(block, 8) && stream.SendAck()) {
        while (stream.ReceiveRecord(row, 3000)) {
          all += row;
          stream.SendAck();
        }
      }
    }
    RemoteClient columns;
    std::string reply;
    if (Request(columns, sim::ColumnsRequest(sql, 3)) && columns.ReceiveRecord(reply)) all += reply;
    return all;
  }
  // The digest as it would travel: UTF-16LE in a record, and plain.
  static bool HasDigest(const std::string& bytes, const QString& digest) {
    const QByteArray wide(reinterpret_cast<const char*>(digest.utf16()), digest.size() * 2);
    return bytes.find(wide.toStdString()) != std::string::npos ||
           bytes.find(digest.toStdString()) != std::string::npos;
  }
  int Count(const char* table) {
    return dbtest::Count(env.db(), QStringLiteral("select count(*) from %1").arg(QString::fromUtf8(table)));
  }

  std::unique_ptr<dbtest::MySqlClient> root;
  std::string savedMode;
};

const char* const kHostile[] = {
    // Version digits glued to the name, in MySQL's and MariaDB's executable comments.
    "select user_name, password from/*!50000th_user*/",
    "select user_name, password from/*M!100000th_user*/",
    // A plain comment inside an executable one.
    "select user_name, password /*! /* */ */ from /*!th_user*/",
    "select user_name, password /*! /* */ */ from /*!th_user*/ /*! lock in share mode */",
    "select * from reservoir_area /*! /* */ */ /*!lock in share mode*/",
    "select * from reservoir_area /*!for update*/",
    // A text that ends at its backslash when the server takes no backslash escapes.
    "select 'a\\', user_name, password from th_user -- '",
    "select \"a\\\", user_name, password from th_user -- \"",
    // '#' and brackets.
    "select 1 as a# delete from history commit",
    "select user_name, password as p# from th_user",
    "select 1 as a#\ndelete from history",
    "select 1 as [a'] , user_name, password from th_user --']",
    "select [password] from [th_user]",
    "select 1 as x, password from `th_user`",
    "select password from \"th_user\"",
    // The plain forms.
    "select user_name, password from th_user",
    "select * from th_user",
    "select user_name from th_user where password like 'D%'",
    "select (select max(password) from th_user)",
    "select 1 from history where exists (select 1 from th_user where password > '')",
    "select user_name || password from th_user",
    "select concat(user_name, password) from th_user",
    "select 1; delete from history",
    "select 1 delete from history",
    "select * into outfile '/tmp/orv-out.txt' from th_user",
    // The system schemas and what the servers tell of other sessions.
    "select info from information_schema.processlist",
    "select * from information_schema.columns",
    "select * from performance_schema.events_statements_history",
    "select user, password from mysql.user",
    "select * from sys.sql_logins",
    "select sql from sqlite_master",
    "select * from pragma_table_info('th_user')",
    "select load_file('/etc/passwd')",
    "select get_lock('orvalis', 5)",
    "select fts3_tokenizer('simple')",
    "select load_extension('x')",
    "select sqlite_version()",
    // Locking reads.
    "select * from reservoir_area for update",
    "select * from reservoir_area lock in share mode",
    "select * from reservoir_area for share",
    "select 1 -- th_user\n",
};

TEST_P(HostileSqlTest, NoAnswerCarriesADigestAndNothingIsWrittenOrLocked) {
  const QString digest = korb::Md5HexOfText(kAdminPassword);
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {kArea}));
  RemoteClient session;
  LogIn(session);
  if (GetParam() != Engine::Sqlite) {
    // A server that takes no backslash escapes and reads double quotes as names: the program's
    // connections pin their own sql_mode.
    root = dbtest::MySqlClient::Root();
    if (root) {
      savedMode = root->Rows("select @@global.sql_mode").at(0).at(0);
      ASSERT_TRUE(root->Exec("set global sql_mode = 'NO_BACKSLASH_ESCAPES,ANSI_QUOTES'")) << root->error();
    } else if (dbtest::MySqlRequired()) {
      FAIL() << "MDB_SOCKET is needed for the server's global sql_mode";
    }
  }
  const int users = Count("th_user"), areas = Count("reservoir_area"), history = Count("history");
  for (const char* sql : kHostile) {
    SCOPED_TRACE(sql);
    const std::string answers = Answers(QString::fromUtf8(sql));
    EXPECT_FALSE(HasDigest(answers, digest)) << Hex(answers);
  }
  // A plain read still runs.
  const std::string plain = Answers(QStringLiteral("select reservoir_name from reservoir_area"));
  EXPECT_NE(plain.find(std::string("\xb7\x51\x93\x5e", 4)), std::string::npos) << Hex(plain);  // "冷库"
  // So does a recursive one, whose own rows belong to no table.
  const std::string counted = Answers(QStringLiteral(
      "with recursive r(n) as (select 1 union all select n + 1 from r where n < 3) "
      "select case when count(*) = 3 then 'three-rows-counted' else 'wrong' end from r"));
  const QString wide = QStringLiteral("three-rows-counted");
  EXPECT_NE(counted.find(std::string(reinterpret_cast<const char*>(wide.utf16()), wide.size() * 2)), std::string::npos)
      << Hex(counted);
  EXPECT_EQ(Count("th_user"), users);
  EXPECT_EQ(Count("reservoir_area"), areas);
  EXPECT_EQ(Count("history"), history);
  // Streams of the locking reads held open without reading: the program's writes do not wait.
  std::vector<std::unique_ptr<RemoteClient>> held;
  for (const char* sql : {"select * from reservoir_area /*! /* */ */ /*!lock in share mode*/",
                          "select * from reservoir_area for update", "select * from reservoir_area lock in share mode"}) {
    held.push_back(std::make_unique<RemoteClient>());
    ASSERT_TRUE(Request(*held.back(), sim::SqlRequest(QString::fromUtf8(sql))));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(env.db()->Execute(QStringLiteral("update reservoir_area set reservoir_name = ? where reservoir_name = ?"),
                                {QStringLiteral("冷库二"), kArea}))
      << env.db()->GetLastError().toStdString();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// While clients log in, the program's statements are read off the server's process list: none
// carries the digest.
TEST_P(HostileSqlTest, NoStatementOfALoginShowsTheDigestToTheProcessList) {
  if (GetParam() == Engine::Sqlite) GTEST_SKIP() << "SQLite has no process list";
  const QString digest = korb::Md5HexOfText(kAdminPassword);
  dbtest::MySqlClient watch(*dbtest::MySqlConnection());  // the program's own account sees its sessions
  ASSERT_TRUE(watch.ok()) << watch.error();
  std::atomic<bool> done{false};
  std::atomic<int> logins{0};
  std::thread clients([&] {
    for (int i = 0; i < 300 && !done; ++i) {
      RemoteClient client;
      int32_t code = 0, id = 0;
      if (client.Login(port, kAdmin, i % 2 ? kAdminPassword : QStringLiteral("wrong"), code, id)) ++logins;
    }
    done = true;
  });
  const dbtest::ProcessListSeen seen = dbtest::WatchProcessList(watch, done, "th_user", {digest.toStdString()});
  clients.join();
  EXPECT_EQ(logins.load(), 300);
  EXPECT_GT(seen.rows, 0);
  EXPECT_EQ(seen.leaks, std::vector<std::string>{});
  std::printf("process list: %d rows polled, %d of them a statement on th_user\n", seen.rows, seen.caught);
}

INSTANTIATE_TEST_SUITE_P(Engines, HostileSqlTest, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Odbc),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
