/*
 * Gives the storage tests their databases: SQLite in a program folder, the MariaDB server named by
 * environment variables, that server again through ODBC, or a private server started for one test.
 * The shared server's settings come from one semicolon-separated text, which the helpers parse and
 * rebuild with another host, port or database or as an ODBC text. EngineFixture builds on them:
 * Start clears what earlier tests left, then Reopen creates and opens an engine. PrivateMariaDb
 * runs scripts and signals its server through the pid file, so Start has to succeed before the
 * other calls mean anything.
 */
#include "tests/core/storage/db_test_env.h"

#include "core/storage/ado_db.h"
#include "core/storage/mysql_db.h"
#include "core/storage/schema.h"
#include "core/storage/sqlite_db.h"

#include <mysql.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace dbtest {

// An unset variable and an empty one both count as no server.
std::optional<std::string> MySqlConnection() {
  const char* text = std::getenv("ORVALIS_TEST_MYSQL");
  if (!text || !*text) return std::nullopt;
  return std::string(text);
}

// Gives 0 when there is no server, when the text does not parse, and when its port field is not a
// number.
int MySqlPort() {
  MySqlSettings s;
  return MySqlConnection() && ParseMySqlConnection(*MySqlConnection(), s) ? static_cast<int>(s.port) : 0;
}

std::string MySqlConnectionVia(int port) {
  MySqlSettings s;
  if (!MySqlConnection() || !ParseMySqlConnection(*MySqlConnection(), s)) return {};
  return "127.0.0.1;" + s.user + ";" + s.password + ";" + s.database + ";" + std::to_string(port);
}

// Only the exact word "true" counts; CI=1 gives false.
bool MySqlRequired() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// The handle is stored in mysql_ only after both the connection and the character set succeeded,
// so Exec and Rows need to test nothing but mysql_.
MySqlClient::MySqlClient(const std::string& connection) {
  MySqlSettings s;
  if (!ParseMySqlConnection(connection, s)) {
    error_ = "bad connection text";
    return;
  }
  MYSQL* m = mysql_init(nullptr);
  const unsigned timeout = 10;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (!mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(), s.port, nullptr,
                          0) ||
      mysql_set_character_set(m, "utf8mb4") != 0) {
    // The message lives in the handle, so it is read before mysql_close frees it.
    error_ = mysql_error(m);
    mysql_close(m);
    return;
  }
  mysql_ = m;
}

// Connects as root through the Unix socket in MDB_SOCKET, to the database the connection text
// names. Null when either variable is missing or the connection fails, so callers must check the
// result.
std::unique_ptr<MySqlClient> MySqlClient::Root() {
  const char* socket = std::getenv("MDB_SOCKET");
  MySqlSettings s;
  if (!socket || !*socket || !MySqlConnection() || !ParseMySqlConnection(*MySqlConnection(), s)) return nullptr;
  std::unique_ptr<MySqlClient> client(new MySqlClient());
  MYSQL* m = mysql_init(nullptr);
  if (!mysql_real_connect(m, "localhost", "root", nullptr, s.database.c_str(), 0, socket, 0) ||
      mysql_set_character_set(m, "utf8mb4") != 0) {
    mysql_close(m);
    return nullptr;
  }
  client->mysql_ = m;
  return client;
}

MySqlClient::~MySqlClient() {
  if (mysql_) mysql_close(static_cast<MYSQL*>(mysql_));
}

bool MySqlClient::Exec(const std::string& sql) {
  if (!mysql_) return false;
  MYSQL* m = static_cast<MYSQL*>(mysql_);
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    error_ = mysql_error(m);
    return false;
  }
  // A result has to be fetched and freed even if nobody wants it; otherwise the connection refuses
  // its next statement as out of sync.
  if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
  return true;
}

// An empty list can mean no connection, a failed statement or no rows; after a failed statement
// error_ holds the server's message.
std::vector<std::vector<std::string>> MySqlClient::Rows(const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  if (!mysql_) return rows;
  MYSQL* m = static_cast<MYSQL*>(mysql_);
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    error_ = mysql_error(m);
    return rows;
  }
  MYSQL_RES* r = mysql_store_result(m);
  if (!r) return rows;
  const unsigned n = mysql_num_fields(r);
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    unsigned long* lengths = mysql_fetch_lengths(r);
    std::vector<std::string> values;
    // The lengths keep values with zero bytes whole. NULL becomes an empty string and cannot be
    // told from an empty text.
    for (unsigned i = 0; i < n; ++i) values.emplace_back(row[i] ? std::string(row[i], lengths[i]) : std::string());
    rows.push_back(std::move(values));
  }
  mysql_free_result(r);
  return rows;
}

// Returns the number of sessions ended, or -1 if it cannot connect. Its own session is left out of
// the list, or it would cut itself off midway; one that ended before its turn makes the kill fail
// and is not counted.
int KillSessions(const std::string& connection) {
  MySqlClient client(connection);
  if (!client.ok()) return -1;
  int killed = 0;
  // The process list names the account by its user alone; current_user() is "user@host".
  for (const auto& row : client.Rows("select id from information_schema.processlist where user = "
                                     "substring_index(current_user(), '@', 1) and id <> connection_id()")) {
    if (client.Exec("kill " + row.at(0))) ++killed;
  }
  return killed;
}

// Polls without a pause until done is set, and at least once even if it already is. The watching
// query shows up in the list too, so rows alone proves little; caught tells whether a statement
// with the marker was really seen.
ProcessListSeen WatchProcessList(MySqlClient& watch, const std::atomic<bool>& done, const std::string& marker,
                                 const std::vector<std::string>& secrets) {
  ProcessListSeen seen;
  do {
    for (const auto& row : watch.Rows("select coalesce(info, '') from information_schema.processlist")) {
      if (row.empty()) continue;
      ++seen.rows;
      const std::string& text = row[0];
      if (text.find(marker) != std::string::npos) ++seen.caught;
      for (const std::string& secret : secrets) {
        if (text.find(secret) != std::string::npos) {
          seen.leaks.push_back(text);
          // One entry per text, even if it holds several of the secrets.
          break;
        }
      }
    }
  } while (!done);
  return seen;
}

// Returns void because ASSERT_TRUE needs it; callers learn of a failure through HasFatalFailure.
// "if exists" lets an empty database pass.
void DropSchema(const std::string& connection) {
  MySqlClient client(connection);
  ASSERT_TRUE(client.ok()) << client.error();
  std::string sql = "drop table if exists ";
  for (int i = 0; i < kDbTableCount; ++i) {
    if (i) sql += ", ";
    sql += TableName(kDbTables[i]);
  }
  ASSERT_TRUE(client.Exec(sql)) << client.error();
}

std::string EngineName(Engine engine) {
  switch (engine) {
    case Engine::Sqlite: return "Sqlite";
    case Engine::MySql: return "MySql";
    case Engine::Odbc: return "Odbc";
  }
  return "?";
}

namespace {
class COdbcMySqlDb final : public CAdoDb {
 public:
  // Names compare exactly, as on the MySQL engine.
  const SqlDialect& GetDialect() const override { return m_dialect; }

 protected:
  // The server is MariaDB: its quotes and comments, read as the MySQL engine pins them.
  clientsql::Rules ClientRules() const override { return clientsql::Rules::kMySql; }
  // MariaDB keeps the session's word on an open transaction; the transaction is opened on the
  // server as it begins, so the word holds from its first statement (refused or not), not only
  // once a statement has touched a table.
  QString TransactionStateQuery() const override { return QStringLiteral("select @@in_transaction"); }
  std::vector<QString> TransactionStatements() const override { return {QStringLiteral("start transaction")}; }
  // The mode leaves out NO_BACKSLASH_ESCAPES and ANSI_QUOTES, so the server reads backslashes and
  // double quotes as the kMySql client rules do. Adding either would make the scan and the server
  // disagree on where a text ends.
  std::vector<QString> SessionStatements() const override {
    return {QStringLiteral("set session sql_mode = 'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION'")};
  }

 private:
  // A binary collation without padding: 'a' differs from 'A' and also from 'a ' with a trailing
  // blank.
  SqlDialect m_dialect = SqlDialect::MySql("utf8mb4_nopad_bin");
};
}  // namespace

std::unique_ptr<CBasicDb> CreateOdbcMySqlEngine() {
  UseOdbcDrivers();
  return std::make_unique<COdbcMySqlDb>();
}

// Runs once per process and leaves an ODBCSYSINI that is already set alone. Otherwise it writes
// the driver list to a new folder and points the variable there, which must happen before the
// driver manager first reads its configuration.
void UseOdbcDrivers() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* set = std::getenv("ODBCSYSINI");
    if (set && *set) return;
    char pattern[] = "/tmp/orvalis-odbc.XXXXXX";
    if (!mkdtemp(pattern)) return;
    std::ofstream ini(std::string(pattern) + "/odbcinst.ini");
    ini << "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nThreading=2\n\n"
           "[MariaDB]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\nThreading=0\n\n"
           "[FreeTDS]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n";
    // Closed before the variable is set, so that the driver manager finds the complete file.
    ini.close();
    std::ofstream(std::string(pattern) + "/odbc.ini").close();
    setenv("ODBCSYSINI", pattern, 1);
  });
}

// An empty database name keeps the one in the connection text.
std::string OdbcMariaDbConnection(const std::string& database, const std::string& extra) {
  if (!MySqlConnection()) return {};
  return database.empty() ? OdbcMariaDbConnectionFor(*MySqlConnection(), extra)
                          : OdbcMariaDbConnectionFor(MySqlConnectionTo(database), extra);
}

std::string OdbcMariaDbConnectionFor(const std::string& mysqlConnection, const std::string& extra) {
  UseOdbcDrivers();
  MySqlSettings s;
  if (!ParseMySqlConnection(mysqlConnection, s)) return {};
  return "DRIVER={MariaDB};SERVER=127.0.0.1;PORT=" + std::to_string(s.port) + ";DATABASE=" + s.database +
         ";UID=" + s.user + ";PWD=" + s.password + ";CHARSET=utf8mb4;" + extra;
}

std::optional<std::string> SecondDatabase() {
  const char* text = std::getenv("ORVALIS_TEST_UPLOAD_DB");
  if (!text || !*text) return std::nullopt;
  return std::string(text);
}

// Unlike MySqlConnectionVia, keeps host and port and changes only the database.
std::string MySqlConnectionTo(const std::string& database) {
  MySqlSettings s;
  if (!MySqlConnection() || !ParseMySqlConnection(*MySqlConnection(), s)) return {};
  return s.host + ";" + s.user + ";" + s.password + ";" + database + ";" + std::to_string(s.port);
}

std::unique_ptr<CBasicDb> EngineFixture::Create() const {
  if (engine_ == Engine::Sqlite) return std::make_unique<CSqliteDb>();
  if (engine_ == Engine::Odbc) return CreateOdbcMySqlEngine();
  return std::make_unique<CMySqlDb>();
}

// Lets go of the previous engine before its folder is replaced or its tables are dropped, since a
// transaction still open on them would make the drop wait. The server engines need
// MySqlConnection() to hold a value.
bool EngineFixture::Start() {
  db_.reset();
  if (engine_ == Engine::Sqlite) {
    folder_ = std::make_unique<testsupport::ProgramFolder>();
  } else {
    DropSchema(*MySqlConnection());
    // A failed assertion leaves only DropSchema, not this function, so the failure is picked up
    // here.
    if (::testing::Test::HasFatalFailure()) return false;
  }
  return Reopen();
}

// Swaps in a new engine object without clearing anything, so a test can look at what the last one
// stored.
bool EngineFixture::Reopen() {
  if (db_) db_->Close();
  db_ = Create();
  const bool ok = db_->Open(engine_ == Engine::MySql  ? *MySqlConnection()
                            : engine_ == Engine::Odbc ? OdbcMariaDbConnection()
                                                      : std::string());
  EXPECT_TRUE(ok) << db_->GetLastError().toStdString();
  return ok;
}

namespace {

// `status` is the wait status of pclose, not the exit code: an exit with 1 arrives as 256, so
// compare it with 0 only. Just the standard output is captured, hence the "2>&1" in the callers'
// commands.
std::string Shell(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return output;
  }
  // The loop ends when every process holding the pipe has closed it; a background server that kept
  // the command's output would keep it waiting.
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  status = pclose(pipe);
  return output;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket is
// closed again so that the server can bind there; 0 means failure.
int FreePort() {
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
  close(fd);
  return port;
}

}  // namespace

// If the folder cannot be made, dir_ stays empty: Start then fails and Stop does nothing.
PrivateMariaDb::PrivateMariaDb() {
  char pattern[] = "/tmp/orvalis-storage-mdb.XXXXXX";
  if (mkdtemp(pattern)) dir_ = pattern;
}

PrivateMariaDb::~PrivateMariaDb() { Stop(); }

// Uses the stored folder and port, so after Halt and Resume the server is back where connection_
// points.
bool PrivateMariaDb::RunStart() {
  int status = 0;
  const std::string command = "MDB_DIR='" + dir_ + "' MDB_PORT=" + std::to_string(port_) + " '" ORV_SOURCE_DIR
                              "/scripts/start-mariadb' 2>&1";
  const std::string output = Shell(command, status);
  EXPECT_EQ(status, 0) << output;
  return status == 0;
}

bool PrivateMariaDb::Start() {
  if (dir_.empty()) return false;
  port_ = FreePort();
  if (!RunStart()) return false;
  connection_ = "127.0.0.1;orvalis;orvalis-test-pw;orvalis_test;" + std::to_string(port_);
  return true;
}

bool PrivateMariaDb::Restart() { return Halt() && Resume(); }

bool PrivateMariaDb::Resume() { return RunStart(); }

bool PrivateMariaDb::Halt() {
  const std::string pidFile = dir_ + "/mysqld.pid";
  std::ifstream in(pidFile);
  long pid = 0;
  in >> pid;
  // A missing or unreadable pid file leaves 0, and kill() with 0 would signal the test's own
  // process group.
  if (pid <= 0) return false;
  kill(static_cast<pid_t>(pid), SIGTERM);
  // The server removes its pid file when it has shut down.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The server is not a direct child of the test, so its end is polled for through the file
  // instead of waited for.
  while (std::filesystem::exists(pidFile) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !std::filesystem::exists(pidFile);
}

long PrivateMariaDb::Pid() const {
  std::ifstream in(dir_ + "/mysqld.pid");
  long pid = 0;
  in >> pid;
  return pid;
}

// A stopped server keeps its connections open but answers nothing, unlike after Halt. It will not
// act on SIGTERM either, so Thaw has to come before Halt.
bool PrivateMariaDb::Freeze() {
  const long pid = Pid();
  return pid > 0 && kill(static_cast<pid_t>(pid), SIGSTOP) == 0;
}

bool PrivateMariaDb::Thaw() {
  const long pid = Pid();
  return pid > 0 && kill(static_cast<pid_t>(pid), SIGCONT) == 0;
}

// `sql` lands inside a double-quoted shell word, so double quotes, "$", backquotes and backslashes
// in it need escaping by the caller.
bool PrivateMariaDb::RootExec(const std::string& sql) {
  int status = 0;
  const std::string output =
      Shell("mariadb --no-defaults --socket='" + dir_ + "/mysqld.sock' -uroot -e \"" + sql + "\" 2>&1", status);
  EXPECT_EQ(status, 0) << sql << ": " << output;
  return status == 0;
}

// Clearing dir_ at the end makes a second call, such as the destructor's after an explicit Stop,
// do nothing. The error_code form of remove_all reports failures without throwing.
void PrivateMariaDb::Stop() {
  if (dir_.empty()) return;
  Thaw();  // a server left stopped would not shut down
  int status = 0;
  Shell("MDB_DIR='" + dir_ + "' '" ORV_SOURCE_DIR "/scripts/stop-mariadb' 2>&1", status);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  dir_.clear();
}

// A failed query and one without rows both give an empty list.
QStringList Column(CBasicDb* db, const QString& sql, const DbParams& params) {
  std::vector<QStringList> rows;
  if (!db->QueryRows(sql, rows, 1, params)) return {};
  return rows.empty() ? QStringList() : rows[0];
}

// -1 stands for a failed query or no row, so a 0 really came from the database. The value is read
// before the cursor is closed.
int Count(CBasicDb* db, const QString& sql, const DbParams& params) {
  CDbCursor* cursor = nullptr;
  if (!db->Query(sql, cursor, params)) return -1;
  const int count = db->Next(cursor) ? db->GetInt(cursor, 0) : -1;
  SafeCloseQuery(cursor);
  return count;
}

}  // namespace dbtest
