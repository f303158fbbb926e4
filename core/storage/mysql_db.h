#pragma once
// The MySQL engine: a MySQL or MariaDB server reached through the MariaDB client library, texts in
// UTF-8. One connection is shared by every thread: each call on it runs under a mutex, and each
// result is read whole into the client before the mutex is released, so a cursor stays valid while
// other threads run statements. A connection that the server drops is made again, once per
// statement, with the same settings. Connecting, sending and waiting for an answer are each bounded
// in time, so a server that stops answering fails the statement instead of holding the thread.
// Read-only queries from outside the program are the exception: each runs on a connection of its
// own, made with the same settings, in a read-only transaction under the server's statement time
// limit, and its rows come from the server as the cursor steps (the library's use-result mode).

#include "core/storage/basic_db_ex.h"
#include "core/storage/mysql_reader.h"
#include "core/storage/reader_gate.h"
#include "core/storage/transaction_guard.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

typedef struct st_mysql MYSQL;

// The connection text "host;user;password;database;port". Fields stand as they are written; a
// port that is not a number is 0 (the library's default port). Fields after the fifth may name the
// reader account that client programs' statements run under, "ReaderUser=name" and
// "ReaderPassword=secret" (the key's case does not count); other fields there are ignored.
struct MySqlSettings {
  std::string host;
  std::string user;
  std::string password;
  std::string database;
  unsigned port = 0;
  std::string readerUser;
  std::string readerPassword;
};
// False when the text has fewer than five fields.
bool ParseMySqlConnection(const std::string& text, MySqlSettings& settings);

inline constexpr const char* kMySqlFieldCountError = "MYSQL数据库连接参数个数有误";
inline constexpr int kMySqlRowsPerInsert = 250;
// Rows of one statement sent as bound arrays (ExecuteRows): some 150 KB of values a statement, far
// below the server's packet limit.
inline constexpr size_t kMySqlRowsPerArray = 1000;
inline constexpr const char* kMySqlInterruptedError = "数据库连接已中断";
// A statement the server did not answer within the read time-out (%1: the seconds waited).
inline constexpr const char* kMySqlNoAnswerError = "数据库在 %1 秒内没有应答";
inline constexpr size_t kMySqlPreparedKept = 16;
// The reader account the engine makes for itself when its own account may (CREATE USER and GRANT
// OPTION): this prefix and 8 hexadecimal digits of the MD5 of "user@database"; its password is
// derived from the program's own account, so every connection of the program finds the same.
inline constexpr const char* kMySqlReaderPrefix = "orvreader_";

// Time limits of every connection, in seconds: making it (with the server's greeting), sending one
// statement, and waiting for the server's answer.
// A read-only query's connection waits for the server this much longer than the read-only time
// limit, past which the server itself ends the query.
inline constexpr unsigned kMySqlReadOnlyReadSlackSeconds = 5;

struct MySqlTimeouts {
  unsigned connect = 5;
  unsigned write = 20;
  unsigned read = 20;
};

class CMySqlBasicDb : public CBasicDbEx {
 public:
  CMySqlBasicDb();
  ~CMySqlBasicDb() override;
  CMySqlBasicDb(const CMySqlBasicDb&) = delete;
  CMySqlBasicDb& operator=(const CMySqlBasicDb&) = delete;

  // The limits of connections made from now on (tests shorten them).
  static void SetTimeouts(const MySqlTimeouts& timeouts);
  static MySqlTimeouts GetTimeouts();

  bool Open(const std::string& connection) override;
  void Close() override;
  bool IsOpen() override;
  QString GetLastError() override;
  // The last failure by the MySQL table of db_failure.h, with the server's number and SQLSTATE;
  // kTransactionLost when the server has ended the transaction it belonged to.
  DbFailure LastFailure() override;
  bool Query(const QString& sql, CDbCursor*& cursor, const DbParams& params = {}) override;
  // Kept prepared on the connection (the last kMySqlPreparedKept texts); the rows come in the
  // binary protocol and are read whole into the client, like Query's. A statement the server
  // cannot prepare, or one without rows, runs through Query.
  bool QueryPrepared(const QString& sql, CDbCursor*& cursor, const DbParams& params = {}) override;
  int GetFieldCount(CDbCursor* cursor) override;
  bool Next(CDbCursor* cursor) override;
  void CloseQuery(CDbCursor*& cursor) override;
  QString GetString(CDbCursor* cursor, int column) override;
  int GetInt(CDbCursor* cursor, int column) override;
  double GetDouble(CDbCursor* cursor, int column) override;
  bool QueryRows(const QString& sql, std::vector<QStringList>& rows, int columnCount,
                 const DbParams& params = {}) override;
  bool Execute(const QString& sql, const DbParams& params = {}) override;
  // Prepared on the server for this one run, its values bound in the binary protocol.
  bool ExecuteBound(const QString& sql, const DbParams& params) override;
  void Flush() override {}
  bool NeedsSequences() override { return false; }
  // Every statement is a round trip: the rows of a batch go a few hundred a statement (a statement
  // of that many history rows is some 40 KB, far below the server's packet limit).
  int RowsPerInsert() override { return kMySqlRowsPerInsert; }
  // On a MariaDB server (10.2 and later: its bulk execution), kMySqlRowsPerArray rows a call; the
  // server runs the rows as one statement, so a row it refuses leaves none of them stored
  // (mysql_array_insert.cpp). 0 on a server without it, or before the first connection.
  size_t RowsPerArray() override;
  bool ExecuteRows(const QString& sql, const DbParams& params, size_t columns, std::vector<char>& done) override;
  // A transaction on the connection. When the connection is lost inside it, the server has rolled
  // it back: the statement that met the loss and every later one of the transaction fail at once,
  // and CommitTransaction reports false, so the caller can write the batch again.
  bool BeginTransaction() override;
  bool CommitTransaction() override;
  // Ends the transaction; after a lost one there is nothing left to undo.
  bool RollbackTransaction() override;
  void Interrupt() override;
  // Runs on a connection of its own inside a read-only transaction; the connection closes with
  // the cursor. The rows stream from the server while the cursor steps.
  bool QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params = {}) override;
  bool QueryFailed(CDbCursor* cursor) override;
  void CancelReadOnlyQueries() override;
  // Empty while client reads run under a reader account; the advice when they run under the
  // program's own (no reader named and none can be made); why they are refused while a reader
  // named in database.ini, or the one the engine made, cannot be checked or may read the
  // passwords (reader_gate.h).
  QString ClientReadAdvice() override;
  // The account that read-only queries run under: the reader account, or the program's own
  // (empty user) when there is none; empty as well while they are refused.
  std::string ReaderUser();
  // The name of the reader account the engine makes for `settings` (its password is
  // mysql_reader::Secret).
  static std::string OwnReaderUser(const MySqlSettings& settings);
  // Makes (or mends) the reader account `user` with `password` on a connection of its own with
  // the program's account `program`, its password in the first of `forms` the server takes.
  enum class ReaderMade { kMade, kNotAllowed, kFailed };
  static ReaderMade MakeReader(const MySqlSettings& program, const std::string& user, const std::string& password,
                               const std::vector<mysql_reader::Form>& forms, QString& error);
  // Whether `settings` log in, read the program's tables and cannot read the users' passwords.
  static ClientReaderGate::Finding CheckReader(const MySqlSettings& settings, QString& error);
  // The sockets of the read-only queries in progress (their connections), shut down by a cancel.
  struct DReadStreams;

 protected:
  // The collation chosen for text columns, called by Open before any table is created.
  virtual void UseTextCollation(const std::string& collation) = 0;

 private:
  enum class Mode { Execute, Query };
  bool Run(const QString& sql, const DbParams& params, Mode mode, CDbCursor** cursor);
  // True, with the error set, when no statement may run now (not open, interrupted, its
  // transaction lost).
  bool RefusedLocked();
  // After a failed statement of a transaction: whether the server still holds the transaction.
  bool ServerHoldsTransactionLocked();
  // Ends a transaction marked lost: a connection that still lives rolls it back (or is given up).
  void EndLostTransactionLocked();
  // How an attempt on the connection ended; kUnsupported: the statement is for Query instead.
  enum class Outcome { kDone, kFailed, kConnectionLost, kUnsupported };
  // Runs `attempt` on the connection, made first when there is none. When the attempt finds the
  // connection gone (its error set), the connection is dropped and, outside a transaction, made
  // again once for one more attempt; a transaction lost with it fails every later statement.
  Outcome OnConnectionLocked(const std::function<Outcome()>& attempt);
  // After a lost connection or a failed connect: one that came when its time-out (`limitSeconds`
  // after `sent`) had run out is told as a time-out of the seconds since `began`; true when so.
  bool TellTimeOutLocked(std::chrono::steady_clock::time_point began, std::chrono::steady_clock::time_point sent,
                         unsigned limitSeconds);
  // Checks the values, takes the connection's lock and runs `attempt` on a connection (made
  // again once where that is safe); true when it is done.
  bool RunGuarded(const DbParams& params, const std::function<Outcome()>& attempt);
  Outcome RunPreparedLocked(const QByteArray& sql, const DbParams& params, CDbCursor*& cursor);
  // Binds `params` to the prepared `statement` and executes it.
  Outcome BindAndExecuteLocked(struct st_mysql_stmt* statement, const DbParams& params);
  // The error of `statement` set, and whether the connection went with it.
  Outcome StatementFailedLocked(struct st_mysql_stmt* statement);
  // The statement prepared on the current connection, from the kept ones or prepared now.
  Outcome PrepareLocked(const QByteArray& sql, struct st_mysql_stmt*& statement);
  void CloseStatementsLocked();
  // ExecuteRows's statement on the current connection, kept while its text stays the same.
  Outcome PrepareArrayLocked(const QByteArray& sql, struct st_mysql_stmt*& statement);
  // Whether the server of `mysql` executes a statement for arrays of values (MariaDB's bulk).
  static bool ServerTakesArrays(MYSQL* mysql);
  // Binds the values of `groups` rows as arrays to `statement` and executes it once.
  Outcome ExecuteArrayLocked(struct st_mysql_stmt* statement, const DbParams& params, size_t columns, size_t groups);
  bool ConnectLocked();
  void DropConnectionLocked();
  // The statement with its values quoted for `mysql`'s connection.
  bool BuildText(MYSQL* mysql, const QByteArray& sql, const DbParams& params, std::string& text);
  // Whether the server, preparing the statement, finds that it gives rows.
  enum class RowsCheck { kRows, kNoRows, kConnectionLost };
  static RowsCheck CheckReturnsRows(MYSQL* mysql, const std::string& text);
  // Runs the read-only statement on `mysql` (a connection of its own) and hands out its rows.
  bool StreamReadOnly(MYSQL* mysql, const QByteArray& utf8, const DbParams& params, CDbCursor*& cursor);
  std::string ChooseCollationLocked();
  // A new connection with the engine's options for `settings`, or null with the error (and the
  // server's error number in `code`). A read time-out in `readSeconds` (0: the engine's)
  // replaces the engine's (mysql_connect.cpp).
  static MYSQL* ConnectWith(const MySqlSettings& settings, QString& error, unsigned readSeconds = 0,
                            unsigned* code = nullptr);
  // The reader account (mysql_reader.cpp, reader_gate.h). Client reads run under the reader
  // named in the settings, else under the one the engine makes; under the program's own account
  // only when no reader is named and the program's account may not make one.
  // Checks the reader (and makes the engine's own): the gate's check.
  ClientReaderGate::Outcome CheckReaderAccount();
  // Checks the reader when client reads first need it (the program's other connections never pay
  // for it), and again when it was refused and the pause has passed.
  void EnsureReader();
  // The account a client read runs under; false, with the error set, while they are refused.
  bool ReaderForQuery(MySqlSettings& settings);
  // `code`: the server's error number, 0 for the engine's own failures; `state` its SQLSTATE. The
  // failure is classified here, once.
  void SetError(const QString& text, unsigned code = 0, const char* state = nullptr);
  void SetErrorFromLibraryLocked();

  MYSQL* m_mysql = nullptr;  // null while not connected
  // The prepared statements of m_mysql by text, the most recently used last.
  std::vector<std::pair<QByteArray, struct st_mysql_stmt*>> m_prepared;
  QByteArray m_arraySql;  // ExecuteRows's statement and its text
  struct st_mysql_stmt* m_arrayStatement = nullptr;
  std::atomic<bool> m_bulk{false};  // the server of the last connection takes rows as arrays
  std::mutex m_socketMutex;  // the socket below, and closing it
  int m_socket = -1;         // of m_mysql, for Interrupt from another thread
  std::atomic<bool> m_interrupted{false};
  bool m_opened = false;     // from a successful Open until Close
  CTransactionGuard m_transaction;
  MySqlSettings m_settings;
  ClientReaderGate m_readerGate{"MySQL"};
  std::mutex m_readerMutex;        // the one below
  MySqlSettings m_readerSettings;  // the read-only queries' account (kReader, kProgramAccount)
  std::shared_ptr<DReadStreams> m_streams;  // shared with the cursors, which may outlive the engine
  std::mutex m_mutex;  // every call on the connection
  std::mutex m_errorMutex;
  QString m_error;
  unsigned m_errorCode = 0;  // guarded by m_errorMutex
  QString m_errorState;      // guarded by m_errorMutex
  DbFailureKind m_errorKind = DbFailureKind::kNone;  // guarded by m_errorMutex
};

class CMySqlDb : public CMySqlBasicDb {
 public:
  const SqlDialect& GetDialect() const override { return m_dialect; }

 protected:
  void UseTextCollation(const std::string& collation) override { m_dialect = SqlDialect::MySql(collation); }

 private:
  SqlDialect m_dialect = SqlDialect::MySql("");
};
