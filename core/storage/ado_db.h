#pragma once
// The engines for SQL Server and Oracle, reached through unixODBC (FreeTDS for SQL Server; Oracle
// through the site's own ODBC driver). The text of database.ini after the engine line is the ODBC
// connection string, passed as it stands and never shown or logged. Both engines share one code
// and differ only in their dialect words, in Oracle's sequences and in what a connection runs
// first.
//
// One connection serves every thread: each call on it runs under the engine's lock, and a query's
// rows are read whole and its statement freed before the lock is released (a driver may serve one
// statement at a time per connection), so cursors need no connection and never fail half-way.
// A connection found gone (the server restarted or ended the session, the network broke; see
// CAdo::ConnectionLost) is made again with the same connection string, once per statement, before
// the statement is sent again; inside a transaction the transaction is lost with it
// (CTransactionGuard) and nothing of it is sent again.
// Read-only queries (client programs' SQL) run on a connection of their own, opened for the query,
// under the reader login when the connection string names one: "ReaderUID=name;ReaderPWD=secret"
// (keys without case; taken out of the string the driver gets, and put in place of its UID and PWD
// for the reader's connections). The reader is used only when it can read the program's tables and
// cannot read the users' passwords (a DENY on the column, see README); a named reader that fails
// that check is never replaced by the program's login: client reads are refused and the reader is
// checked again after kClientReaderRetrySeconds.

#include "core/storage/ado.h"
#include "core/storage/basic_db_ex.h"
#include "core/storage/client_sql_rules.h"
#include "core/storage/reader_gate.h"
#include "core/storage/transaction_guard.h"

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CAdoDb : public CBasicDbEx {
 public:
  CAdoDb() = default;
  ~CAdoDb() override;
  CAdoDb(const CAdoDb&) = delete;
  CAdoDb& operator=(const CAdoDb&) = delete;

  bool Open(const std::string& connection) override;
  void Close() override;
  bool IsOpen() override;
  // The engine's own text followed by the driver's.
  QString GetLastError() override;
  // The last failure by the table of the server the connection reached (SQL Server's, Oracle's, or
  // MariaDB's and MySQL's through their drivers, whatever the engine's words; its SQLSTATE alone
  // for another); kTransactionLost when the server has ended the transaction it belonged to, and
  // kConnectionLost while the connection is known gone.
  DbFailure LastFailure() override;
  bool Query(const QString& sql, CDbCursor*& cursor, const DbParams& params = {}) override;
  int GetFieldCount(CDbCursor* cursor) override;
  bool Next(CDbCursor* cursor) override;
  void CloseQuery(CDbCursor*& cursor) override;
  QString GetString(CDbCursor* cursor, int column) override;
  int GetInt(CDbCursor* cursor, int column) override;
  double GetDouble(CDbCursor* cursor, int column) override;
  bool QueryRows(const QString& sql, std::vector<QStringList>& rows, int columnCount,
                 const DbParams& params = {}) override;
  bool Execute(const QString& sql, const DbParams& params = {}) override;
  // kAdoRowsPerArray rows a call while the driver takes parameter arrays (0 once it was found not
  // to); each row's fate as the driver reports it (ado_array_insert.cpp).
  size_t RowsPerArray() override;
  bool ExecuteRows(const QString& sql, const DbParams& params, size_t columns, std::vector<char>& done) override;
  void Flush() override {}
  bool NeedsSequences() override { return false; }
  bool BeginTransaction() override;
  bool CommitTransaction() override;
  bool RollbackTransaction() override;
  // SQL Server names its savepoints otherwise.
  bool SetSavepoint() override;
  bool RollbackToSavepoint() override;
  // Runs on a connection of its own inside a transaction that is rolled back afterwards, after the
  // client statement rules of the server's dialect (client_sql_rules.h).
  bool QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params = {}) override;
  QString ClientReadAdvice() override;
  // The connection string split: the driver's own (reader keys taken out) and the reader's (empty
  // when none is named).
  static void SplitReader(const QString& connection, QString& own, QString& reader);

 protected:
  // Statements every new connection runs before anything else.
  virtual std::vector<QString> SessionStatements() const { return {}; }
  // Whether only the connected user's schema holds the program's tables.
  virtual bool OwnSchemaOnly() const { return false; }
  // How the server reads a statement's quotes, names and comments.
  virtual clientsql::Rules ClientRules() const { return clientsql::Rules::kTSql; }
  // A query whose one value is 0 when the session has no open transaction (empty: the server
  // cannot be asked; only the failure's state tells). After a statement of a transaction failed:
  // a failure of the class "transaction rollback" (SQLSTATE 40xxx) has ended it; a refusal of the
  // row or of every write on a server that undoes the statement alone (MariaDB and MySQL, Oracle)
  // leaves it standing; otherwise the server is asked where it can say. A lost transaction fails
  // every later statement of it and its commit.
  virtual QString TransactionStateQuery() const { return {}; }
  // Statements run right after a transaction is begun (e.g. one that opens it on the server at
  // once, so that the server's word on it holds from its first statement).
  virtual std::vector<QString> TransactionStatements() const { return {}; }
  // The words of a savepoint and of a rollback to it.
  virtual QString SavepointSql() const { return QStringLiteral("savepoint orv_reading"); }
  virtual QString RollbackToSavepointSql() const { return QStringLiteral("rollback to savepoint orv_reading"); }

 private:
  void SetError(const QString& text);
  // Connects m_ado with the connection string and runs the session's statements; false with the
  // error set.
  bool ConnectLocked();
  // Runs `attempt`, one call on m_ado, with the lock held: refused while not open or inside a lost
  // transaction; a connection known to be gone is made again first, and one that the attempt finds
  // gone is made again once for one more attempt, outside a transaction only.
  bool RunLocked(const std::function<bool()>& attempt);
  // After a failed statement of a transaction: whether the server still holds the transaction.
  bool ServerHoldsTransactionLocked();
  // Checks the reader login named in the connection string: the reader gate's check. Without one
  // named the read-only queries run under the program's own login.
  ClientReaderGate::Outcome CheckReaderLogin();
  // The read-only queries' connection string; false, with the error set, while they are refused
  // (checked again once the pause has passed).
  bool ReaderConnection(QString& connection);

  std::recursive_mutex m_mutex;  // every call on m_ado, and the error texts
  CAdo m_ado;
  QString m_connection;  // the driver's connection string
  QString m_reader;      // the read-only queries' connection string (the reader's, else m_connection)
  ClientReaderGate m_readerGate{"ODBC"};
  QString m_error;
  bool m_opened = false;          // from a successful Open until Close
  bool m_connectionLost = false;  // m_ado's connection was found gone and is not made again yet
  std::atomic<bool> m_arrays{true};  // the driver takes parameter arrays (until it refuses them)
  CTransactionGuard m_transaction;
};

class CSqlServerDb : public CAdoDb {
 public:
  const SqlDialect& GetDialect() const override { return m_dialect; }

 protected:
  // Time literals are written year first; so they read the same in every server language.
  std::vector<QString> SessionStatements() const override { return {QStringLiteral("SET DATEFORMAT ymd")}; }
  QString TransactionStateQuery() const override { return QStringLiteral("select @@TRANCOUNT"); }
  QString SavepointSql() const override { return QStringLiteral("save transaction orv_reading"); }
  QString RollbackToSavepointSql() const override { return QStringLiteral("rollback transaction orv_reading"); }

 private:
  SqlDialect m_dialect = SqlDialect::SqlServer();
};

class COracleDb : public CAdoDb {
 public:
  const SqlDialect& GetDialect() const override { return m_dialect; }
  bool NeedsSequences() override { return true; }

 protected:
  bool OwnSchemaOnly() const override { return true; }
  clientsql::Rules ClientRules() const override { return clientsql::Rules::kOracle; }

 private:
  SqlDialect m_dialect = SqlDialect::Oracle();
};
