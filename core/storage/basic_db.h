#pragma once
// The one database interface of the program. Every engine (SQLite, MySQL, and later SQL Server and
// Oracle) implements it, and so does the database manager, which forwards to the engine chosen by
// database.ini. Values that come from users, files or peers travel as bound parameters: the
// statement text holds a '?' for each, in order.

#include "core/storage/db_failure.h"

#include <QString>
#include <QStringList>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A query in progress: made by an engine's Query, stepped with Next, read with the Get calls and
// freed by CloseQuery (or SafeCloseQuery). A cursor belongs to the thread that opened it.
class CDbCursor {
 public:
  virtual ~CDbCursor() = default;

 protected:
  CDbCursor() = default;
};

// One bound value of a statement: text, integer or real.
class DbParam {
 public:
  enum class Kind { Text, Integer, Real };

  DbParam(const QString& text) : kind_(Kind::Text), text_(text) {}          // NOLINT(google-explicit-constructor)
  DbParam(const char* utf8) : kind_(Kind::Text), text_(QString::fromUtf8(utf8)) {}  // NOLINT
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  DbParam(T value) : kind_(Kind::Integer), integer_(static_cast<int64_t>(value)) {}  // NOLINT
  template <std::floating_point T>
  DbParam(T value) : kind_(Kind::Real), real_(static_cast<double>(value)) {}  // NOLINT

  Kind kind() const { return kind_; }
  const QString& text() const { return text_; }
  int64_t integer() const { return integer_; }
  double real() const { return real_; }

 private:
  Kind kind_;
  QString text_;
  int64_t integer_ = 0;
  double real_ = 0;
};

using DbParams = std::vector<DbParam>;

// A statement with its bound values, as the SQL builders hand it out.
struct DbStatement {
  QString sql;
  DbParams params;
};

// Texts of the engines' own failures (the rest come from the database libraries).
inline constexpr const char* kDbErrorNotOpen = "数据库未打开";
inline constexpr const char* kDbErrorParamCount = "参数个数有误";
inline constexpr const char* kDbErrorBadNumber = "数值无效";
inline constexpr const char* kDbErrorNotReadOnly = "只允许查询语句";
inline constexpr const char* kDbErrorNoResult = "语句没有结果集";
inline constexpr const char* kDbErrorTransactionLost = "事务已随连接丢失";

class CBasicDb {
 public:
  virtual ~CBasicDb() = default;

  // Connects and makes sure every table exists. The meaning of the text belongs to the engine.
  virtual bool Open(const std::string& connection) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
  // The text of the last failure of this engine.
  virtual QString GetLastError() = 0;
  // What the last failed statement of this engine was, classified once from the server's own table
  // of codes (db_failure.h): the row's own refusal, a key stored already, a lock, a database that
  // takes no write now, the connection or the transaction gone, or anything else. Inside a
  // transaction, a failure after which the database no longer holds the transaction (the
  // deadlock's victim, a lock wait that rolls back, a trigger that ends it, a lost connection) is
  // kTransactionLost, its code, state and text the server's: the engine then fails every later
  // statement of that transaction and its commit. A server engine makes a lost connection again by
  // itself before its next statement outside a transaction.
  virtual DbFailure LastFailure() { return {}; }
  // After a statement failed: true when the table's key refused a row because a row with the same
  // key is stored already.
  bool LastErrorIsDuplicateKey() { return LastFailure().kind == DbFailureKind::kDuplicateKey; }

  // Runs a SELECT; on success `cursor` is positioned before the first row. On failure no cursor is
  // handed out and `cursor` is left as it was.
  virtual bool Query(const QString& sql, CDbCursor*& cursor, const DbParams& params = {}) = 0;
  // Like Query, for a statement whose text the caller runs again and again with other values (the
  // values are bound, never written into the text). Engines that gain from it keep the statement
  // prepared on the connection and read its rows in their binary form; the rows, and the text,
  // integer and number read from every column, are the same as through Query.
  virtual bool QueryPrepared(const QString& sql, CDbCursor*& cursor, const DbParams& params = {}) {
    return Query(sql, cursor, params);
  }
  // Columns of the current row.
  virtual int GetFieldCount(CDbCursor* cursor) = 0;
  // Moves onto the next row (the first call onto the first row); false when there is none.
  virtual bool Next(CDbCursor* cursor) = 0;
  // Frees the cursor and sets the pointer to null; nothing when it is null.
  virtual void CloseQuery(CDbCursor*& cursor) = 0;
  // Columns are numbered from 0 in the order of the select list. NULL reads as "" and 0.
  virtual QString GetString(CDbCursor* cursor, int column) = 0;
  virtual int GetInt(CDbCursor* cursor, int column) = 0;
  virtual double GetDouble(CDbCursor* cursor, int column) = 0;
  // Runs a SELECT and appends the text of column i of every row to rows[i], for i below
  // `columnCount` (rows grows to that size). True when the statement ran, also with no rows.
  virtual bool QueryRows(const QString& sql, std::vector<QStringList>& rows, int columnCount,
                         const DbParams& params = {}) = 0;
  // Runs a statement without result rows.
  virtual bool Execute(const QString& sql, const DbParams& params = {}) = 0;
  // Like Execute, for a statement whose values must never appear in the statement's text (a
  // password's digest): they travel apart from it, so the server's list of running statements and
  // its logs do not show them. Engines that bind every value already run it through Execute.
  virtual bool ExecuteBound(const QString& sql, const DbParams& params) { return Execute(sql, params); }
  virtual void Flush() = 0;
  // True only for engines whose tables take their identifiers from sequences (Oracle).
  virtual bool NeedsSequences() = 0;
  // How many rows one INSERT of this engine carries in its VALUES list. Engines whose every
  // statement is a round trip to a server take several; the others take one a statement.
  virtual int RowsPerInsert() { return 1; }
  // How many rows ExecuteRows takes in one call: engines that send a statement's values as bound
  // arrays (one statement, many rows, one round trip) answer above 0; 0: the engine has none now.
  virtual size_t RowsPerArray() { return 0; }
  // Runs `sql`, a statement of one row's values, for each group of `columns` values of `params`
  // (at most RowsPerArray groups) in one call, the values bound as arrays. True when every group
  // was done. On false, `done` flags the groups that were (none where the server undoes the whole
  // statement; those before or around a refused one where it runs them singly), the error is that
  // of a group that was not, and the caller learns the fate of the others by writing them again.
  // Engines without arrays run the groups one statement each, up to the first that fails.
  virtual bool ExecuteRows(const QString& sql, const DbParams& params, size_t columns, std::vector<char>& done) {
    const size_t groups = columns ? params.size() / columns : 0;
    done.assign(groups, 0);
    for (size_t g = 0; g < groups; ++g) {
      const auto first = params.begin() + static_cast<std::ptrdiff_t>(g * columns);
      if (!Execute(sql, DbParams(first, first + static_cast<std::ptrdiff_t>(columns)))) return false;
      done[g] = 1;
    }
    return true;
  }
  // A transaction on this connection. Only one thread writes through a transaction: a connection
  // that several threads share would take their statements into it. Engines without transactions
  // answer false and run statements singly.
  virtual bool BeginTransaction() = 0;
  // False when the transaction did not reach the database whole; it may then still be open (SQLite
  // keeps it when the commit is refused), so the caller ends it with RollbackTransaction.
  virtual bool CommitTransaction() = 0;
  virtual bool RollbackTransaction() = 0;
  // A savepoint in the open transaction (one name: a new one takes the place of the last), and back
  // to it: what was written since is undone and the transaction goes on.
  virtual bool SetSavepoint() { return Execute(QStringLiteral("savepoint orv_reading")); }
  virtual bool RollbackToSavepoint() { return Execute(QStringLiteral("rollback to savepoint orv_reading")); }
  // Called from another thread: the call in progress on this connection, and every later one, fail
  // at once instead of waiting for a server that does not answer. The connection is of no further
  // use. Engines that cannot be held up do nothing.
  virtual void Interrupt() {}

  // Like Query, for statements that come from outside the program (client programs): only a
  // single SELECT that reads and changes nothing is run; anything else fails. Engines that can
  // run it on a connection of its own do so and hand the rows over as they are read, never held
  // whole in memory: a caller that reads slowly holds up no other statement. The query, its rows
  // read to the end included, may take the read-only time limit (GetReadOnlyTimeLimit); past it
  // the engine ends it as failed.
  virtual bool QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params = {}) = 0;
  // After Next answered false: true when the rows ended by a failure (the time limit, a lost
  // connection, a cancel) rather than at their end.
  virtual bool QueryFailed(CDbCursor* /*cursor*/) { return false; }
  // Called from any thread: every read-only query in progress fails at its next wait or step.
  // Later read-only queries run as usual.
  virtual void CancelReadOnlyQueries() {}
  // Empty when the database itself keeps client statements from the users' passwords (SQLite's
  // authorizer, a reader account on the server engines); otherwise the advice to set up a reader
  // account, which the program shows once at start.
  virtual QString ClientReadAdvice() { return {}; }
};

// The advice of ClientReadAdvice.
inline constexpr const char* kClientReaderAdvice =
    "客户端查询未使用只读数据库账户,仅由语句检查保护;建议设置只读账户(见 README)";
// A reader account that cannot be checked (it does not log in, is locked, the server is full) or
// that may read the passwords is never replaced by the program's own account: client statements
// are refused, and the first one this many seconds after the check checks it again. The
// status-bar texts (also ClientReadAdvice while refused): %1 the reader, %2 the server's answer,
// %3 the pause in seconds.
inline constexpr int kClientReaderRetrySeconds = 30;
inline constexpr const char* kClientReaderUncheckedText = "客户端查询已拒绝:只读数据库账户 %1 无法验证(%2),%3 秒后重试";
inline constexpr const char* kClientReaderReadsPasswordsText =
    "客户端查询已拒绝:只读数据库账户 %1 可以读取用户密码,请只授予 README 所列的权限";
inline constexpr const char* kClientReaderRestoredText = "客户端查询已恢复,使用只读数据库账户 %1";

// How long a read-only query may run, reading its rows included (two minutes unless set; tests
// shorten it). Applies to queries started afterwards.
inline constexpr int kReadOnlyTimeLimitMs = 120000;
// The users' table, whose passwords read-only queries never read: SQLite reads its password column
// as NULL, the server engines refuse a statement that names the table.
inline constexpr const char* kUsersTable = "th_user";
inline constexpr const char* kUsersPasswordColumn = "password";
// The longest text or blob a read-only query makes or reads on SQLite (SQLITE_LIMIT_LENGTH of its
// connection); past it the query fails.
inline constexpr int kReadOnlyMaxValueBytes = 32 * 1024 * 1024;
// Engines that read a read-only query's rows whole (ODBC) hold at most this much of them; past it
// the query fails.
inline constexpr size_t kReadOnlyMaxResultBytes = 64 * 1024 * 1024;
void SetReadOnlyTimeLimit(int ms);
int GetReadOnlyTimeLimit();

// Closes a cursor that may be null; afterwards the pointer is null. Used after every query loop
// and on every early exit.
void SafeCloseQuery(CDbCursor*& cursor);
