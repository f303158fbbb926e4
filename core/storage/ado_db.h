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
// Read-only queries (client programs' SQL) run on a connection of their own, opened for the query.

#include "core/storage/ado.h"
#include "core/storage/basic_db_ex.h"

#include <QString>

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
  bool LastErrorIsDuplicateKey() override;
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
  void Flush() override {}
  bool NeedsSequences() override { return false; }
  bool BeginTransaction() override;
  bool CommitTransaction() override;
  bool RollbackTransaction() override;
  // Runs on a connection of its own inside a transaction that is rolled back afterwards. Besides
  // a single plain read, statements with a word that writes or steers a transaction (insert,
  // update, delete, merge, drop, create, alter, truncate, exec, execute, commit, rollback, grant,
  // begin, revoke, deny, save) outside texts and comments are refused.
  bool QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params = {}) override;

 protected:
  // Statements every new connection runs before anything else.
  virtual std::vector<QString> SessionStatements() const { return {}; }
  // Whether only the connected user's schema holds the program's tables.
  virtual bool OwnSchemaOnly() const { return false; }

 private:
  void SetError(const QString& text);

  std::recursive_mutex m_mutex;  // every call on m_ado, and the error texts
  CAdo m_ado;
  QString m_connection;  // for the read-only queries' connections
  QString m_error;
};

class CSqlServerDb : public CAdoDb {
 public:
  const SqlDialect& GetDialect() const override { return m_dialect; }

 protected:
  // Time literals are written year first; so they read the same in every server language.
  std::vector<QString> SessionStatements() const override { return {QStringLiteral("SET DATEFORMAT ymd")}; }

 private:
  SqlDialect m_dialect = SqlDialect::SqlServer();
};

class COracleDb : public CAdoDb {
 public:
  const SqlDialect& GetDialect() const override { return m_dialect; }
  bool NeedsSequences() override { return true; }

 protected:
  bool OwnSchemaOnly() const override { return true; }

 private:
  SqlDialect m_dialect = SqlDialect::Oracle();
};
