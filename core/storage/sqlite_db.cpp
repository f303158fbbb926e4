#include "core/storage/sqlite_db.h"

#include "core/korb/helpers.h"
#include "core/storage/client_sql_rules.h"
#include "core/storage/sqlite_budget.h"
#include "core/storage/sqlite_statement_cache.h"
#include "core/storage/statement_text.h"
#include "platform/codepage.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <set>
#include <string>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SqliteCursor : public CDbCursor {
 public:
  explicit SqliteCursor(sqlite3_stmt* stmt) : stmt(stmt) {}
  ~SqliteCursor() override {
    if (cache) {
      cache->Return(std::move(sql), true, stmt);
    } else {
      sqlite3_finalize(stmt);
    }
  }
  SqliteCursor(const SqliteCursor&) = delete;
  SqliteCursor& operator=(const SqliteCursor&) = delete;

  // The text of a column read last and the bytes it came from. The same bytes again (the same
  // column read twice, or a name, unit or time that repeats from row to row) give the same text,
  // shared; other plain ASCII bytes are written over it when the caller has let go of it.
  struct DColumnText {
    QString text;
    std::string bytes;
    bool valid = false;
  };
  DColumnText& TextBuffer(int column) {
    if (texts.size() <= static_cast<size_t>(column)) texts.resize(static_cast<size_t>(column) + 1);
    return texts[static_cast<size_t>(column)];
  }

  sqlite3_stmt* stmt;
  bool failed = false;  // the last step failed
  sqlite_budget::Budget* budget = nullptr;  // a client query's memory in SQLite
  // Where the statement goes back to when the cursor closes (statements of the shared connection).
  std::shared_ptr<CSqliteDb::DStatementCache> cache;
  QString sql;
  std::vector<DColumnText> texts;
};

sqlite3_stmt* StatementOf(CDbCursor* cursor) {
  return cursor ? static_cast<SqliteCursor*>(cursor)->stmt : nullptr;
}

// Whether the bytes are plain ASCII, eight at a time.
bool IsAscii(const char* text, int size) {
  int i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < size; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

}  // namespace

struct CSqliteDb::DReadConnections {
  std::mutex mutex;
  std::set<sqlite3*> connections;
  uint64_t cancels = 0;  // how many cancels there were: a query started before the last one fails
};

namespace {

// The cursor of a read-only query: a read-only connection of its own, closed with the cursor. A
// progress handler ends the statement past its time limit.
class SqliteReadCursor final : public SqliteCursor {
 public:
  SqliteReadCursor(sqlite3* db, std::shared_ptr<CSqliteDb::DReadConnections> connections)
      : SqliteCursor(nullptr), db(db), connections(std::move(connections)) {
    budget = &ownBudget;
  }
  ~SqliteReadCursor() override {
    {
      std::lock_guard lock(connections->mutex);
      connections->connections.erase(db);
    }
    sqlite3_finalize(stmt);
    stmt = nullptr;
    sqlite3_close(db);
  }
  // A read-only statement reads the program's tables, the users' passwords as NULL, and calls
  // only functions that compute from their arguments; anything else is refused.
  static int Authorize(void*, int action, const char* arg3, const char* arg4, const char* database, const char*) {
    switch (action) {
      case SQLITE_SELECT:
      case SQLITE_RECURSIVE:
        return SQLITE_OK;
      case SQLITE_READ:
        // A recursive common table expression reads its own rows, which belong to no database;
        // every stored or virtual table belongs to one.
        if (!database) return SQLITE_OK;
        if (!clientsql::SqliteTableAllowed(arg3)) return SQLITE_DENY;
        if (arg4 && sqlite3_stricmp(arg3, kUsersTable) == 0 && sqlite3_stricmp(arg4, kUsersPasswordColumn) == 0) {
          return SQLITE_IGNORE;
        }
        return SQLITE_OK;
      case SQLITE_FUNCTION:
        return clientsql::SqliteFunctionAllowed(arg4) ? SQLITE_OK : SQLITE_DENY;
      default:
        return SQLITE_DENY;
    }
  }
  static int Progress(void* self) {
    return std::chrono::steady_clock::now() > static_cast<SqliteReadCursor*>(self)->deadline ? 1 : 0;
  }

  sqlite3* db;
  std::shared_ptr<CSqliteDb::DReadConnections> connections;
  std::chrono::steady_clock::time_point deadline;
  sqlite_budget::Budget ownBudget;
};

// Holds the connection's own mutex, so that the error message read after a failed call is the one
// of that call and not of another thread's.
class ConnectionLock {
 public:
  explicit ConnectionLock(sqlite3* db) : mutex_(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(mutex_); }
  ~ConnectionLock() { sqlite3_mutex_leave(mutex_); }
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

}  // namespace

CSqliteDb::CSqliteDb()
    : m_reads(std::make_shared<DReadConnections>()), m_statements(std::make_shared<DStatementCache>()) {}

CSqliteDb::~CSqliteDb() { Close(); }

const SqlDialect& CSqliteDb::GetDialect() const {
  static const SqlDialect dialect = SqlDialect::Sqlite();
  return dialect;
}

void CSqliteDb::SetError(const QString& text, int code) {
  // The text before goes out of the lock and is released here, not inside QString's assignment:
  // threads that ask for the error (and drop their copies) share it through its reference count,
  // whose last drop ThreadSanitizer sees only in code compiled with it.
  QString previous = text;
  {
    std::lock_guard<std::mutex> guard(m_errorMutex);
    m_error.swap(previous);
    m_errorCode = code;
    // The engine's own failures: a value that is no number is the row's; the rest are not.
    m_errorKind = code != 0                                     ? db_failure::Sqlite(code)
                  : m_error == QString::fromUtf8(kDbErrorBadNumber) ? DbFailureKind::kReadingRefused
                                                                  : DbFailureKind::kOther;
  }
}

void CSqliteDb::SetSqliteError(int code, const char* message) {
  QString text = platform::codepage::ToUnicode(QByteArray(message ? message : sqlite3_errstr(code)));
  const int primary = code & 0xff;
  if (primary == SQLITE_BUSY) text = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kSqliteLockedText), text);
  SetError(text, code);
}

void CSqliteDb::SetErrorFromDb(sqlite3* db) {
  sqlite3* handle = db ? db : m_db;
  const char* message = sqlite3_errmsg(handle);
  const int code = handle ? sqlite3_extended_errcode(handle) : SQLITE_OK;
  SetSqliteError(code, message ? message : "");
}

QString CSqliteDb::GetLastError() {
  std::lock_guard<std::mutex> guard(m_errorMutex);
  return m_error;
}

void CSqliteDb::SeedPlannerStatistics() {
  // Without statistics SQLite guesses that a key prefix of a data table matches a handful of rows,
  // and the history queries (area, device and channel joined to a data table) then walk every
  // reading of the area. A data table that has no statistics yet gets a typical shape: many rows
  // per area, device and channel, one per full key. Statistics that ANALYZE wrote stay as they are.
  static const DbTable dataTables[] = {DbTable::History, DbTable::Warn, DbTable::HistoryBackup, DbTable::WarnBackup};
  std::vector<std::pair<QString, QString>> missing;
  bool haveStatTable = false;
  CDbCursor* cursor = nullptr;
  if (Query(QStringLiteral("select 1 from sqlite_schema where type = 'table' and name = 'sqlite_stat1'"), cursor)) {
    haveStatTable = Next(cursor);
  }
  SafeCloseQuery(cursor);
  for (DbTable table : dataTables) {
    const QString name = QString::fromLatin1(TableName(table));
    QString index;
    if (Query(QStringLiteral("select name from sqlite_schema where type = 'index' and tbl_name = ? and name like "
                             "'sqlite_autoindex_%'"),
              cursor, {name}) &&
        Next(cursor)) {
      index = GetString(cursor, 0);
    }
    SafeCloseQuery(cursor);
    if (index.isEmpty()) continue;  // a table of another shape: leave it to the planner
    bool seeded = false;
    if (haveStatTable &&
        Query(QStringLiteral("select 1 from sqlite_stat1 where tbl = ?"), cursor, {name})) {
      seeded = Next(cursor);
    }
    SafeCloseQuery(cursor);
    if (!seeded) missing.emplace_back(name, index);
  }
  if (missing.empty()) return;
  // "analyze sqlite_schema" creates the statistics table when needed and makes the planner read it.
  if (!haveStatTable && !Execute(QStringLiteral("analyze sqlite_schema"))) return;
  for (const auto& [table, index] : missing) {
    Execute(QStringLiteral("insert into sqlite_stat1(tbl, idx, stat) values(?, ?, '1000000 100000 10000 1000 1')"),
            {table, index});
  }
  Execute(QStringLiteral("analyze sqlite_schema"));
}

void CSqliteDb::Close() {
  m_statements->Close();
  if (m_db) {
    // Statements still open are finalised by their cursors; the connection goes with the last one.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
  }
  m_open = 0;
  m_walChosen = false;
}

bool CSqliteDb::IsOpen() { return m_open != 0; }

QByteArray CSqliteDb::ToAnsi(const QString& text) {
  // Statements and most values are plain ASCII, which every ANSI code page keeps as it is.
  bool ascii = true;
  for (const QChar c : text) {
    if (c.unicode() >= 0x80) {
      ascii = false;
      break;
    }
  }
  return ascii ? text.toLatin1() : platform::codepage::FromUnicode(text);
}

sqlite3_stmt* CSqliteDb::PrepareText(const QByteArray& text, Mode mode, sqlite3* db) {
  if (!db) db = m_db;
  if (mode == Mode::ReadOnly) {
    // The bytes SQLite's own parser reads.
    if (!clientsql::Allowed(std::string_view(text.constData(), text.size()), clientsql::Rules::kSqlite)) {
      SetError(QString::fromUtf8(kDbErrorNotReadOnly));
      return nullptr;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  {
    ConnectionLock lock(db);
    if (sqlite3_prepare_v3(db, text.constData(), static_cast<int>(text.size()),
                           db == m_db ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, &tail) != SQLITE_OK) {
      SetErrorFromDb(db);
      sqlite3_finalize(stmt);
      return nullptr;
    }
  }
  if (!stmt) {
    SetError(QString::fromUtf8(kDbErrorNoResult));
    return nullptr;
  }
  if (mode != Mode::Any) {
    const size_t used = static_cast<size_t>(tail - text.constData());
    const bool single = storage_text::IsBlank(std::string_view(text.constData() + used, text.size() - used));
    const bool reads = sqlite3_stmt_readonly(stmt) && sqlite3_column_count(stmt) > 0;
    if (!single || (mode == Mode::ReadOnly && !reads)) {
      sqlite3_finalize(stmt);
      SetError(QString::fromUtf8(mode == Mode::ReadOnly ? kDbErrorNotReadOnly : kDbErrorParamCount));
      return nullptr;
    }
  }
  return stmt;
}

bool CSqliteDb::Bind(sqlite3_stmt* stmt, const DbParams& params) {
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size())) {
    SetError(QString::fromUtf8(kDbErrorParamCount));
    return false;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const DbParam& p = params[i];
    const int index = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    switch (p.kind()) {
      case DbParam::Kind::Text: {
        const QByteArray bytes = ToAnsi(p.text());
        rc = sqlite3_bind_text(stmt, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        break;
      }
      case DbParam::Kind::Integer: rc = sqlite3_bind_int64(stmt, index, p.integer()); break;
      case DbParam::Kind::Real: rc = sqlite3_bind_double(stmt, index, p.real()); break;
    }
    if (rc != SQLITE_OK) {
      ConnectionLock lock(sqlite3_db_handle(stmt));
      SetErrorFromDb(sqlite3_db_handle(stmt));
      return false;
    }
  }
  return true;
}

bool CSqliteDb::CanRun(const DbParams& params) {
  if (!m_db) {
    SetError(QString::fromUtf8(kDbErrorNotOpen));
    return false;
  }
  if (!storage_text::ParamsValid(params)) {
    SetError(QString::fromUtf8(kDbErrorBadNumber));
    return false;
  }
  return true;
}

bool CSqliteDb::Query(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  if (!CanRun(params)) return false;
  // The history reads and the lookups before them come again and again with new values.
  std::shared_ptr<DStatementCache> cache = m_statements;
  sqlite3_stmt* stmt = cache->Take(sql, true);
  if (!stmt) stmt = PrepareText(ToAnsi(sql), Mode::Any);
  if (!stmt) return false;
  auto* query = new SqliteCursor(stmt);
  query->cache = std::move(cache);
  query->sql = sql;
  if (!Bind(stmt, params)) {
    delete query;
    return false;
  }
  cursor = query;
  return true;
}

bool CSqliteDb::QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  if (!CanRun(params)) return false;
  // A connection of its own opens the file at the path, with the side files there: not while this
  // one writes another file.
  if (RefuseIfMoved()) return false;
  uint64_t cancels = 0;
  {
    std::lock_guard lock(m_reads->mutex);
    cancels = m_reads->cancels;
  }
  // A connection of its own that cannot write: a caller that reads slowly keeps no statement of
  // the shared connection open. In write-ahead logging (which the program's storage connection
  // chooses already) its snapshot holds up no writer either.
  if (!m_walChosen.exchange(true)) {
    sqlite3_stmt* wal = PrepareText(QByteArrayLiteral("PRAGMA journal_mode=WAL"), Mode::Any);
    if (wal) {
      ConnectionLock lock(m_db);
      sqlite3_step(wal);
    }
    sqlite3_finalize(wal);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(m_path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const char* message = db ? sqlite3_errmsg(db) : "out of memory";
    SetError(platform::codepage::ToUnicode(QByteArray(message)));
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, kSqliteBusyTimeoutMs);
  auto* read = new SqliteReadCursor(db, m_reads);
  bool cancelled = false;
  {
    std::lock_guard lock(m_reads->mutex);
    cancelled = m_reads->cancels != cancels;
    if (!cancelled) m_reads->connections.insert(db);
  }
  read->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GetReadOnlyTimeLimit());
  sqlite3_progress_handler(db, 1000, &SqliteReadCursor::Progress, read);
  sqlite3_set_authorizer(db, &SqliteReadCursor::Authorize, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kReadOnlyMaxValueBytes);
  if (cancelled) {
    SetError(QString::fromUtf8(sqlite3_errstr(SQLITE_INTERRUPT)));
  } else {
    sqlite_budget::Scope budget(read->budget);
    read->stmt = PrepareText(ToAnsi(sql), Mode::ReadOnly, db);
  }
  if (!read->stmt || !Bind(read->stmt, params)) {
    delete read;
    return false;
  }
  cursor = read;
  return true;
}

bool CSqliteDb::QueryFailed(CDbCursor* cursor) { return cursor && static_cast<SqliteCursor*>(cursor)->failed; }

void CSqliteDb::CancelReadOnlyQueries() {
  std::lock_guard lock(m_reads->mutex);
  ++m_reads->cancels;
  for (sqlite3* db : m_reads->connections) sqlite3_interrupt(db);
}

int CSqliteDb::GetFieldCount(CDbCursor* cursor) {
  sqlite3_stmt* stmt = StatementOf(cursor);
  return stmt ? sqlite3_data_count(stmt) : 0;
}

bool CSqliteDb::Next(CDbCursor* cursor) {
  sqlite3_stmt* stmt = StatementOf(cursor);
  if (!stmt) return false;
  int rc;
  {
    // A client query's values count against its budget while they are made.
    sqlite_budget::Scope budget(static_cast<SqliteCursor*>(cursor)->budget);
    rc = sqlite3_step(stmt);  // the library holds the connection for the step
  }
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    static_cast<SqliteCursor*>(cursor)->failed = true;
    // Another thread may have used the connection since: the reset hands the statement's own error
    // to the connection again, and the message is read before anyone else can use it. (A step
    // after a failure starts the statement over in any case.)
    sqlite3* db = sqlite3_db_handle(stmt);
    ConnectionLock lock(db);
    sqlite3_reset(stmt);
    SetErrorFromDb(db);
  }
  return false;
}

void CSqliteDb::CloseQuery(CDbCursor*& cursor) {
  delete cursor;
  cursor = nullptr;
}

QString CSqliteDb::GetString(CDbCursor* cursor, int column) {
  auto* query = static_cast<SqliteCursor*>(cursor);
  if (!query || !query->stmt || column < 0) return {};
  // The value is read with the connection held throughout (the library's own lock covers only the
  // column call), so the text and its length come from one hold.
  ConnectionLock lock(sqlite3_db_handle(query->stmt));
  sqlite3_value* value = sqlite3_column_value(query->stmt, column);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (!text) return {};
  const int size = sqlite3_value_bytes(value);
  SqliteCursor::DColumnText& last = query->TextBuffer(column);
  const auto length = static_cast<size_t>(size > 0 ? size : 0);
  if (last.valid && last.bytes.size() == length && std::memcmp(last.bytes.data(), text, length) == 0) return last.text;
  last.bytes.assign(text, length);
  last.valid = true;
  // Plain ASCII reads the same in every ANSI code page. The column's text of the row before is
  // written over when the caller has let go of it, instead of allocating anew for every row.
  QString& buffer = last.text;
  if (size > 0 && buffer.isDetached() && buffer.capacity() >= size) {
    buffer.resize(size);
    char16_t* out = reinterpret_cast<char16_t*>(buffer.data());
    unsigned char high = 0;
    for (int i = 0; i < size; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      high |= c;
      out[i] = c;
    }
    if (high < 0x80) return buffer;
  } else if (IsAscii(text, size)) {
    buffer = QString::fromLatin1(text, size);
    return buffer;
  }
  buffer = platform::codepage::ToUnicode(text, length);
  return buffer;
}

int CSqliteDb::GetInt(CDbCursor* cursor, int column) {
  sqlite3_stmt* stmt = StatementOf(cursor);
  return stmt && column >= 0 ? sqlite3_column_int(stmt, column) : 0;
}

double CSqliteDb::GetDouble(CDbCursor* cursor, int column) {
  sqlite3_stmt* stmt = StatementOf(cursor);
  return stmt && column >= 0 ? sqlite3_column_double(stmt, column) : 0.0;
}

bool CSqliteDb::QueryRows(const QString& sql, std::vector<QStringList>& rows, int columnCount,
                          const DbParams& params) {
  CDbCursor* cursor = nullptr;
  if (!Query(sql, cursor, params)) return false;
  if (columnCount > 0 && rows.size() < static_cast<size_t>(columnCount)) rows.resize(columnCount);
  sqlite3_stmt* stmt = StatementOf(cursor);
  int rc;
  for (;;) {
    {
      ConnectionLock lock(m_db);
      rc = sqlite3_step(stmt);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) SetErrorFromDb();
    }
    if (rc != SQLITE_ROW) break;
    for (int i = 0; i < columnCount; ++i) rows[i].append(GetString(cursor, i));
  }
  CloseQuery(cursor);
  // A step that failed half-way is a failure, not a short result.
  return rc == SQLITE_DONE;
}

bool CSqliteDb::Execute(const QString& sql, const DbParams& params) {
  if (!m_db) {
    SetError(QString::fromUtf8(kDbErrorNotOpen));
    return false;
  }
  // A write outside a transaction (a transaction's begin among them) goes only into the file at
  // the path.
  if (sqlite3_get_autocommit(m_db) != 0 && RefuseIfMoved()) return false;
  if (params.empty()) {
    // The whole text, every statement in it.
    const QByteArray text = platform::codepage::FromUnicode(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, text.constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) SetSqliteError(sqlite3_extended_errcode(m_db), message);
    sqlite3_free(message);
    return rc == SQLITE_OK;
  }
  // With bound values: exactly one statement. The statements that write readings and records
  // come again and again, so idle prepared statements are kept for the next call.
  if (!storage_text::ParamsValid(params)) {
    SetError(QString::fromUtf8(kDbErrorBadNumber));
    return false;
  }
  const std::shared_ptr<DStatementCache> cache = m_statements;
  sqlite3_stmt* stmt = cache->Take(sql, false);
  if (!stmt) stmt = PrepareText(ToAnsi(sql), Mode::Single);
  if (!stmt) return false;
  if (!Bind(stmt, params)) {
    cache->Return(sql, false, stmt);
    return false;
  }
  int rc;
  {
    ConnectionLock lock(m_db);
    do {
      rc = sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) SetErrorFromDb();
  }
  cache->Return(sql, false, stmt);
  return rc == SQLITE_DONE;
}

int CSqliteDb::ExecuteEach(const QString& sql, const DbParams& params, size_t columns, std::vector<char>& done,
                           std::vector<char>* duplicate) {
  const size_t groups = columns ? params.size() / columns : 0;
  done.assign(groups, 0);
  if (duplicate) duplicate->assign(groups, 0);
  if (!m_db) {
    SetError(QString::fromUtf8(kDbErrorNotOpen));
    return 0;
  }
  if (groups == 0 || params.size() % columns != 0) {
    SetError(QString::fromUtf8(kDbErrorParamCount));
    return 0;
  }
  if (sqlite3_get_autocommit(m_db) != 0 && RefuseIfMoved()) return 0;
  const std::shared_ptr<DStatementCache> cache = m_statements;
  sqlite3_stmt* stmt = cache->Take(sql, false);
  if (!stmt) stmt = PrepareText(ToAnsi(sql), Mode::Single);
  if (!stmt) return 0;
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(columns)) {
    cache->Return(sql, false, stmt);
    SetError(QString::fromUtf8(kDbErrorParamCount));
    return 0;
  }
  // The code-page bytes of each text column, with the text they were made from: a text shared with
  // the group before (the same data) is bound again from the same bytes.
  std::vector<QByteArray> bytes(columns);
  std::vector<std::pair<const QChar*, qsizetype>> made(columns, {nullptr, -1});
  int count = 0;
  {
    ConnectionLock lock(m_db);
    // A failure that made SQLite roll back the transaction by itself (a full disk, no memory) ends
    // the run: the groups after it would be stored on their own, outside the transaction.
    const bool inTransaction = sqlite3_get_autocommit(m_db) == 0;
    for (size_t g = 0; g < groups; ++g) {
      bool ok = true;
      for (size_t c = 0; c < columns && ok; ++c) {
        const DbParam& p = params[g * columns + c];
        const int index = static_cast<int>(c) + 1;
        int rc = SQLITE_OK;
        switch (p.kind()) {
          case DbParam::Kind::Text: {
            const QString& t = p.text();
            if (made[c].first != t.constData() || made[c].second != t.size()) {
              bytes[c] = ToAnsi(t);
              made[c] = {t.constData(), t.size()};
            }
            rc = sqlite3_bind_text(stmt, index, bytes[c].constData(), static_cast<int>(bytes[c].size()), SQLITE_STATIC);
            break;
          }
          case DbParam::Kind::Integer: rc = sqlite3_bind_int64(stmt, index, p.integer()); break;
          case DbParam::Kind::Real:
            if (!std::isfinite(p.real())) {  // such a value never reaches SQL
              SetError(QString::fromUtf8(kDbErrorBadNumber));
              ok = false;
              continue;
            }
            rc = sqlite3_bind_double(stmt, index, p.real());
            break;
        }
        if (rc != SQLITE_OK) {
          SetErrorFromDb();
          ok = false;
        }
      }
      if (ok) {
        int rc;
        do {
          rc = sqlite3_step(stmt);
        } while (rc == SQLITE_ROW);
        if (rc == SQLITE_DONE) {
          ++count;
          done[g] = 1;
        } else {
          SetErrorFromDb();
          if (duplicate) {
            const int code = sqlite3_extended_errcode(m_db);
            (*duplicate)[g] = code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE;
          }
          if (inTransaction && sqlite3_get_autocommit(m_db) != 0) {
            sqlite3_reset(stmt);
            break;
          }
        }
      }
      sqlite3_reset(stmt);
    }
  }
  cache->Return(sql, false, stmt);  // its bindings are cleared before the bytes go
  return count;
}

bool CSqliteDb::StepKept(const char* sql) {
  if (!m_db) {
    SetError(QString::fromUtf8(kDbErrorNotOpen));
    return false;
  }
  const QString text = QString::fromLatin1(sql);
  const std::shared_ptr<DStatementCache> cache = m_statements;
  sqlite3_stmt* stmt = cache->Take(text, false);
  if (!stmt) stmt = PrepareText(QByteArray(sql), Mode::Single);
  if (!stmt) return false;
  int rc;
  {
    ConnectionLock lock(m_db);
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) SetErrorFromDb();
    sqlite3_reset(stmt);
  }
  cache->Return(text, false, stmt);
  return rc == SQLITE_DONE;
}
