#pragma once
// A small connection wrapper over the unixODBC wide API, for the SQL Server and Oracle engines: one
// connection made from an ODBC connection string without prompting (ODBC 3, 10 seconds to log in),
// statements with bound parameters and a 10-second time-out, results read whole as texts, and the
// database's own table list. Every failure keeps the driver's diagnostic text. Not thread-safe: the
// engine that owns it serialises the calls.

#include "core/storage/basic_db.h"

#include <QString>

#include <set>
#include <string>
#include <vector>

// Seconds allowed to log in and to run one statement.
inline constexpr int kAdoTimeoutSeconds = 10;
inline constexpr int kAdoTimeoutSlackSeconds = 5;

// A result bounded in memory (SetMaxResultBytes) fails with this text past its bound. Each cell
// counts its text's UTF-16 bytes and kAdoCellBytes besides.
inline constexpr const char* kAdoResultTooLargeError = "查询结果过大";
inline constexpr size_t kAdoCellBytes = 32;

// Rows of one execution with parameter arrays (CAdo::ExecuteArray).
inline constexpr size_t kAdoRowsPerArray = 1000;

// The server a connection reached, by the driver's and the database's names: its table of
// failures (db_failure.h).
enum class AdoServer { kUnknown, kMySql, kSqlServer, kOracle };
DbFailureKind ClassifyAdoFailure(AdoServer server, long native, const QString& state);

// A result read whole: every row, each column as text in the program's forms (date-times
// "%Y-%m-%d %H:%M:%S", floating-point numbers with 15 significant digits, NULL as empty text).
struct DAdoResult {
  int fieldCount = 0;
  std::vector<std::vector<QString>> rows;
};

class CAdo {
 public:
  CAdo() = default;
  virtual ~CAdo();
  CAdo(const CAdo&) = delete;
  CAdo& operator=(const CAdo&) = delete;

  // Connects with the connection string as it stands; credentials come from it.
  virtual bool Open(const QString& connection);
  virtual void Close();
  virtual bool IsOpen();
  // A statement without result rows. "No data" (an UPDATE or DELETE that touched no row) succeeds.
  virtual bool Execute(const QString& sql, const DbParams& params = {});
  // Seconds one statement may run (kAdoTimeoutSeconds unless set); the connection then waits
  // kAdoTimeoutSlackSeconds longer for the server. Set before Open.
  void SetQueryTimeout(int seconds) { m_queryTimeoutSeconds = seconds; }
  // The most memory a result read whole may take (0, the default: no bound).
  void SetMaxResultBytes(size_t bytes) { m_maxResultBytes = bytes; }
  // How ExecuteArray ended: every group done; failed (`done` flags the groups the driver reports
  // done, the error is the driver's); or the driver takes no arrays (nothing was sent).
  enum class ArrayOutcome { kDone, kFailed, kUnsupported };
  // Runs `sql`, a statement of one row's values, for each group of `columns` values of `params`
  // in one execution, the values bound as arrays column by column (SQL_ATTR_PARAMSET_SIZE), and
  // learns each group's fate from the driver's status of it (SQL_ATTR_PARAM_STATUS_PTR). Every
  // column's values are of one kind (ado_array_insert.cpp).
  ArrayOutcome ExecuteArray(const QString& sql, const DbParams& params, size_t columns, std::vector<char>& done);
  // A statement with result rows, read whole.
  virtual bool Query(const QString& sql, DAdoResult& result, const DbParams& params = {});
  // A transaction: automatic commit is off from BeginTrans to CommitTrans or RollbackTrans.
  virtual bool BeginTrans();
  virtual bool CommitTrans();
  virtual bool RollbackTrans();
  bool InTransaction() const { return m_inTransaction; }
  // Names of the base tables of the current database, lower-cased. With `ownSchemaOnly`, only the
  // tables of the schema named after the connected user (or of no schema) count.
  virtual bool GetTables(std::set<std::string>& tables, bool ownSchemaOnly = false);

  // The driver's text of the last failure.
  QString GetErrorText() const { return m_error; }
  void SetErrorText(const QString& text) {
    m_error = text;
    m_duplicateKey = false;
    m_state.clear();
    m_native = 0;
    m_connectionLost = false;
  }
  // The last failure by the table of the server reached: a diagnostic record that the table reads
  // as a key stored already makes it kDuplicateKey; one of the class "connection exception" (08)
  // or of the table's lost connections, or the driver's word that the connection is dead
  // (SQL_ATTR_CONNECTION_DEAD, asked after a failure the server did not answer as the statement's
  // own), kConnectionLost.
  DbFailure LastFailure() const;
  AdoServer Server() const { return m_server; }
  bool LastErrorIsDuplicateKey() const { return m_duplicateKey; }
  // The last failure found the connection gone. The connection is of no further use: Open makes a
  // new one.
  bool ConnectionLost() const { return m_connectionLost; }
  // The SQLSTATE of the last statement's failure ("" when none came with it).
  const QString& LastState() const { return m_state; }
  long LastNativeError() const { return m_native; }
  // Puts back what a failure told, after a statement run to learn more of it.
  void RestoreError(const QString& text, const QString& state, bool duplicateKey, long nativeError) {
    m_error = text;
    m_state = state;
    m_duplicateKey = duplicateKey;
    m_native = nativeError;
  }

 private:
  bool Run(const QString& sql, const DbParams& params, DAdoResult* result);
  bool EndTrans(bool commit);
  // Keeps what the handle's diagnostics tell of a failure: its text, state and number, a key stored
  // already, a connection gone.
  void Failed(short handleType, void* handle);
  // Forgets the last failure's state before a call.
  void ClearFailure();

  void* m_env = nullptr;  // SQLHENV
  void* m_dbc = nullptr;  // SQLHDBC
  bool m_connected = false;
  bool m_inTransaction = false;
  size_t m_maxResultBytes = 0;
  int m_queryTimeoutSeconds = kAdoTimeoutSeconds;
  QString m_error;
  bool m_duplicateKey = false;
  QString m_state;
  long m_native = 0;
  bool m_connectionLost = false;
  AdoServer m_server = AdoServer::kUnknown;
};
