#pragma once
// The default engine: the whole database in the local file Data/Data under the program folder,
// texts stored in the program's code page (GBK unless configured), real transactions. One
// connection is shared by every thread (SQLite's serialized mode); read-only queries from outside
// the program each open a read-only connection of their own.

#include "core/storage/basic_db_ex.h"

#include <QString>

#include <QByteArray>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

// How long a statement waits for a lock that another connection or program holds on the database
// file (another writer, or any reader outside write-ahead logging) before it fails. Kept well
// below the storage writer's stall threshold (kStorageStallSeconds, 5 s), so that a write of the
// writer that meets the lock comes back and says so before it could count as not answering, even
// when one write meets it twice.
inline constexpr int kSqliteBusyTimeoutMs = 1000;
// What a failure for a lock another connection or program holds on the database file says first;
// SQLite's own text follows in brackets ("database is locked").
inline constexpr const char* kSqliteLockedText = "数据库文件被其他程序锁定";
// What a write into a database file that is no longer the file at its path says (%1: the path).
inline constexpr const char* kSqliteFileMovedText = "数据库文件已被移动或删除: %1";
QString SqliteFileMovedText(const QString& path);

class CSqliteDb : public CBasicDbEx {
 public:
  CSqliteDb();
  ~CSqliteDb() override;
  CSqliteDb(const CSqliteDb&) = delete;
  CSqliteDb& operator=(const CSqliteDb&) = delete;

  // The connection text is not used. A new database file (none yet, or a folder in its place)
  // clears the layout files of the Config folder once the new file is open and has its tables.
  // Only the program's first connection opens this way, at its start.
  bool Open(const std::string& connection) override;
  // A connection beside the program's `first` (null: none): opens the database file at the path,
  // never makes one and never touches the Config folder. Fails as moved or deleted when there is no
  // file at the path, or when `first` writes a file that is no longer the one at the path.
  bool OpenExisting(const CSqliteDb* first);
  // Whether the file the connection writes is no longer the file at its path (moved, deleted or
  // replaced). Writes outside a transaction (and a commit) are refused then, as SQLITE_READONLY:
  // in write-ahead logging SQLite would take them into the unlinked file without a word.
  bool FileMoved() const;
  void Close() override;
  bool IsOpen() override;
  QString GetLastError() override;
  // The library's extended code of the last failure, by db_failure::Sqlite (busy: a lock another
  // connection holds, after the wait of kSqliteBusyTimeoutMs). SQLite rolls a transaction back by
  // itself on some failures (a full disk, no memory, a trigger's RAISE(ROLLBACK)): a failure after
  // which the connection is back in autocommit inside a transaction begun here is kTransactionLost.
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
  // Runs the statement once for each group of `columns` values of `params` (the rows of a batch),
  // in order; a group that fails takes no other with it, unless SQLite rolled back the transaction
  // the run was in because of it (a full disk): the run ends there. `done` gets a flag a group; `duplicate`,
  // when given, a flag a group that the table's key refused as stored already. Returns the
  // number of groups that ran. The statement is prepared once (or taken from the idle ones) and
  // stepped for every group; text values that repeat from one group to the next (a pass's time, a
  // device's key) are converted once.
  int ExecuteEach(const QString& sql, const DbParams& params, size_t columns, std::vector<char>& done,
                  std::vector<char>* duplicate = nullptr);
  void Flush() override {}
  bool NeedsSequences() override { return false; }
  bool BeginTransaction() override;
  bool CommitTransaction() override;
  bool RollbackTransaction() override;
  // SQLite keeps every savepoint of a name until it is released: the last is released (its
  // changes stay in the transaction) before the next is set, so a long pass holds one.
  bool SetSavepoint() override;
  bool RollbackToSavepoint() override;
  // The library's connection, for tests that add functions to it.
  sqlite3* Handle() const { return m_db; }
  // Runs on a read-only connection of its own, which closes with the cursor; the rows are stepped
  // as the caller reads them.
  bool QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params = {}) override;
  bool QueryFailed(CDbCursor* cursor) override;
  void CancelReadOnlyQueries() override;
  // The connections of the read-only queries in progress, interrupted by a cancel.
  struct DReadConnections;
  // Idle prepared statements of the shared connection (of Query, Execute and ExecuteEach), keyed by
  // their text. A statement in use by a cursor is not idle: the same text asked for meanwhile is
  // prepared afresh. A cursor hands its statement back when it closes; once the connection has
  // closed, statements handed back are finalized instead. A statement whose tables changed is
  // prepared again by the library when it next steps.
  struct DStatementCache;

  const SqlDialect& GetDialect() const override;

 private:
  // Any: the first statement of the text. Single: the text must hold one statement. ReadOnly: one
  // statement that only reads and yields columns.
  enum class Mode { Any, Single, ReadOnly };
  bool OpenFile(bool mayCreate, const CSqliteDb* first);
  // True, the error set, when the file has moved (FileMoved).
  bool RefuseIfMoved();
  static QByteArray ToAnsi(const QString& text);
  // Prepares on `db`, or on the shared connection when it is null (the statements of the shared
  // connection are prepared to be kept).
  sqlite3_stmt* PrepareText(const QByteArray& text, Mode mode, sqlite3* db = nullptr);
  bool Bind(sqlite3_stmt* stmt, const DbParams& params);
  // False, the error set, when the database is not open or a parameter is no valid number.
  bool CanRun(const DbParams& params);
  void SeedPlannerStatistics();
  // `code`: the library's extended result code of the failure (0: the engine's own).
  void SetError(const QString& text, int code = 0);
  // SQLite's extended result `code` with its `message` (in the program's code page): a busy
  // database file names its lock first.
  void SetSqliteError(int code, const char* message);
  // Steps a statement without values, kept prepared; false, with the error set, when it fails.
  bool StepKept(const char* sql);
  // The last error of `db`, or of the shared connection when it is null.
  void SetErrorFromDb(sqlite3* db = nullptr);

  sqlite3* m_db = nullptr;
  QByteArray m_path;  // of the database file, for the read-only connections
  std::atomic<bool> m_walChosen{false};
  std::shared_ptr<DReadConnections> m_reads;  // shared with the cursors, which may outlive the engine
  int m_open = 0;
  std::shared_ptr<DStatementCache> m_statements;  // shared with the cursors of Query
  std::mutex m_errorMutex;
  QString m_error;
  int m_errorCode = 0;  // guarded by m_errorMutex: the library's extended code of m_error
  DbFailureKind m_errorKind = DbFailureKind::kNone;  // guarded by m_errorMutex: m_errorCode classified
  std::atomic<bool> m_inTransaction{false};  // a transaction was begun here and not ended
};
