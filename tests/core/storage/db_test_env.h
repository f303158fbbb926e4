#pragma once
// What the database tests share: the engines under test (SQLite in a private program folder, MySQL
// on the MariaDB server named by ORVALIS_TEST_MYSQL), a plain client connection to that server for
// checks behind the engine's back, and a private server that a test may restart.

#include "core/storage/basic_db.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace dbtest {

// "host;user;password;database;port" of the test server, when one is configured.
std::optional<std::string> MySqlConnection();
// The test server's port, and its connection text with the address and port of something in
// front of it on this machine (a proxy): "127.0.0.1;user;password;database;<port>".
int MySqlPort();
std::string MySqlConnectionVia(int port);
// True under CI=true: a missing server is then a failure, never a skip.
bool MySqlRequired();

// Skips the test when no MariaDB server is configured (fails under CI=true).
#define ORV_REQUIRE_MYSQL()                                                                   \
  do {                                                                                        \
    if (!::dbtest::MySqlConnection()) {                                                       \
      if (::dbtest::MySqlRequired()) FAIL() << "ORVALIS_TEST_MYSQL is not set and CI=true";   \
      GTEST_SKIP() << "ORVALIS_TEST_MYSQL is not set";                                        \
    }                                                                                         \
  } while (0)

// A plain client connection, for statements the engine is not asked to run.
class MySqlClient {
 public:
  explicit MySqlClient(const std::string& connection);
  ~MySqlClient();
  // The server's root account over its socket (MDB_SOCKET, set by the test script), for accounts,
  // grants and global settings; null when the socket is not known or root cannot log in.
  static std::unique_ptr<MySqlClient> Root();
  MySqlClient(const MySqlClient&) = delete;
  MySqlClient& operator=(const MySqlClient&) = delete;

  bool ok() const { return mysql_ != nullptr; }
  std::string error() const { return error_; }
  bool Exec(const std::string& sql);
  // Every row of a SELECT as texts ("" for NULL); empty on failure.
  std::vector<std::vector<std::string>> Rows(const std::string& sql);

 private:
  MySqlClient() = default;
  void* mysql_ = nullptr;
  std::string error_;
};

// Ends every session of the account of `connection` on its server but the one this call makes, as
// a server's own idle-session kill or an administrator would (an account may end its own sessions).
// Returns how many were ended, -1 when the account could not log in.
int KillSessions(const std::string& connection);

// What a watch of the server's running statements saw.
struct ProcessListSeen {
  int rows = 0;                     // rows of the process list read
  int caught = 0;                   // of them a running statement that contains the marker
  std::vector<std::string> leaks;   // the statement texts that held a secret
};
// Reads the server's process list through `watch` over and over, at least once and until `done`.
// A connection of the program's own account sees every session of that account, as a client
// program's statement run under it would.
ProcessListSeen WatchProcessList(MySqlClient& watch, const std::atomic<bool>& done, const std::string& marker,
                                 const std::vector<std::string>& secrets);

// Drops the nine tables (and nothing else) from the test database.
void DropSchema(const std::string& connection);

// Odbc: the ODBC engine with the MySQL words, on the test server through the MariaDB ODBC driver.
enum class Engine { Sqlite, MySql, Odbc };
std::string EngineName(Engine engine);

// An open engine on an empty database: SQLite in a fresh program folder, MySQL with the nine
// tables dropped first.
class EngineFixture {
 public:
  explicit EngineFixture(Engine engine) : engine_(engine) {}
  // Creates and opens the engine; false (with a gtest failure) when that fails.
  bool Start();
  // Closes and opens the engine again on the same database.
  bool Reopen();
  CBasicDb* db() const { return db_.get(); }
  Engine engine() const { return engine_; }
  const testsupport::ProgramFolder* folder() const { return folder_.get(); }

 private:
  std::unique_ptr<CBasicDb> Create() const;
  Engine engine_;
  std::unique_ptr<testsupport::ProgramFolder> folder_;
  std::unique_ptr<CBasicDb> db_;
};

// A private MariaDB server of the project's scripts, for tests that stop and start it.
class PrivateMariaDb {
 public:
  PrivateMariaDb();
  ~PrivateMariaDb();
  PrivateMariaDb(const PrivateMariaDb&) = delete;
  PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

  bool Start();
  // Stops the server (its data stays) and starts it again on the same port.
  bool Restart();
  // The two halves of Restart: the server stopped, its data kept; started again on its port.
  bool Halt();
  bool Resume();
  void Stop();
  // The server's process stopped (SIGSTOP: it holds its connections and answers nothing) and let
  // go on (SIGCONT).
  bool Freeze();
  bool Thaw();
  // A statement run as the server's root (over its socket).
  bool RootExec(const std::string& sql);
  std::string connection() const { return connection_; }

 private:
  bool RunStart();
  long Pid() const;
  std::string dir_;
  int port_ = 0;
  std::string connection_;
};

// ODBC: the private driver registry (ODBCSYSINI, written to a temporary folder unless the test
// script has set it), and connection strings to the test server through the MariaDB driver.
void UseOdbcDrivers();
std::string OdbcMariaDbConnection(const std::string& database = {}, const std::string& extra = {});
// The same to the server of a MySQL engine's connection text ("host;user;password;database;port").
std::string OdbcMariaDbConnectionFor(const std::string& mysqlConnection, const std::string& extra = {});
// A second database on the test server, granted to the test user (ORVALIS_TEST_UPLOAD_DB).
std::optional<std::string> SecondDatabase();
// The test server's connection text with another database.
std::string MySqlConnectionTo(const std::string& database);

#define ORV_REQUIRE_SECOND_DATABASE()                                                          \
  do {                                                                                        \
    ORV_REQUIRE_MYSQL();                                                                      \
    if (!::dbtest::SecondDatabase()) {                                                        \
      if (::dbtest::MySqlRequired()) FAIL() << "ORVALIS_TEST_UPLOAD_DB is not set and CI=true"; \
      GTEST_SKIP() << "ORVALIS_TEST_UPLOAD_DB is not set";                                    \
    }                                                                                         \
  } while (0)

// The ODBC engine with the MySQL words: one engine code, tried on the MariaDB ODBC driver.
std::unique_ptr<CBasicDb> CreateOdbcMySqlEngine();

// Reads one column of every row through the engine; empty list on failure.
QStringList Column(CBasicDb* db, const QString& sql, const DbParams& params = {});
// The count of a "select count(*) ..." statement, -1 on failure.
int Count(CBasicDb* db, const QString& sql, const DbParams& params = {});

}  // namespace dbtest
