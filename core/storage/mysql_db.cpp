#include "core/storage/mysql_db.h"

#include "core/storage/statement_text.h"

#include <mysql.h>

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace {

// Client errors that mean the connection is gone ("server has gone away", "lost connection").
constexpr unsigned kServerGone = 2006;
constexpr unsigned kServerLost = 2013;

std::mutex g_timeoutMutex;
MySqlTimeouts g_timeouts;

class MySqlCursor : public CDbCursor {
 public:
  explicit MySqlCursor(MYSQL_RES* result) : result(result), fields(mysql_num_fields(result)) {}
  ~MySqlCursor() override {
    if (result) mysql_free_result(result);
  }
  MySqlCursor(const MySqlCursor&) = delete;
  MySqlCursor& operator=(const MySqlCursor&) = delete;

  // The field of the current row, or null (before the first row, past the end, NULL, no column).
  const char* Field(int column, unsigned long& length) const {
    length = 0;
    if (!row || column < 0 || static_cast<unsigned>(column) >= fields || !row[column]) return nullptr;
    length = lengths ? lengths[column] : 0;
    return row[column];
  }

  MYSQL_RES* result;  // stored whole on the client, or streamed on the cursor's own connection
  unsigned fields;
  MYSQL_ROW row = nullptr;
  unsigned long* lengths = nullptr;
  MYSQL* own = nullptr;  // the connection of a streamed result, closed with the cursor
  bool ended = false;    // every row read (or a failure)
  bool failed = false;
};

MySqlCursor* CursorOf(CDbCursor* cursor) { return static_cast<MySqlCursor*>(cursor); }

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// A new connection with the engine's options, or null with the library's error in `error`.
MYSQL* Connect(const MySqlSettings& s, QString& error) {
  InitLibrary();
  MYSQL* mysql = mysql_init(nullptr);
  if (!mysql) {
    error = QStringLiteral("mysql_init failed");
    return nullptr;
  }
  // A server that stops answering fails the call after these times instead of holding the thread.
  const MySqlTimeouts timeouts = CMySqlBasicDb::GetTimeouts();
  mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeouts.connect);
  mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &timeouts.read);
  mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &timeouts.write);
  // The engine reconnects by itself; the library must not do it behind its back (a silent
  // reconnect would lose the session's character set).
  const my_bool noReconnect = 0;
  mysql_options(mysql, MYSQL_OPT_RECONNECT, &noReconnect);
  // The server may not ask the client for local files.
  const unsigned noLocalFiles = 0;
  mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
  if (!mysql_real_connect(mysql, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(), s.port,
                          nullptr, 0) ||
      mysql_set_character_set(mysql, "utf8") != 0) {
    error = QString::fromUtf8(mysql_error(mysql));
    mysql_close(mysql);
    return nullptr;
  }
  return mysql;
}

}  // namespace

struct CMySqlBasicDb::DReadStreams {
  std::mutex mutex;
  std::set<int> sockets;
  uint64_t cancels = 0;  // how many cancels there were: a query started before the last one fails
};

namespace {

// The cursor of a read-only query: its rows come from the server as it steps, on its own
// connection. Closing it before the last row shuts the socket down first, so the rest of the rows
// is never read (the server ends the query when it sees the connection go).
class MySqlStreamCursor final : public MySqlCursor {
 public:
  MySqlStreamCursor(MYSQL_RES* result, MYSQL* mysql, std::shared_ptr<CMySqlBasicDb::DReadStreams> streams, int socket)
      : MySqlCursor(result), streams(std::move(streams)), socket(socket) {
    own = mysql;
  }
  ~MySqlStreamCursor() override {
    {
      std::lock_guard lock(streams->mutex);
      if (!ended && socket >= 0) ::shutdown(socket, SHUT_RDWR);
      streams->sockets.erase(socket);
    }
    mysql_free_result(result);
    result = nullptr;
    mysql_close(own);
  }

  std::shared_ptr<CMySqlBasicDb::DReadStreams> streams;
  int socket;
};

}  // namespace

bool ParseMySqlConnection(const std::string& text, MySqlSettings& settings) {
  std::vector<std::string> fields;
  if (!text.empty()) {
    size_t from = 0;
    for (;;) {
      const size_t at = text.find(';', from);
      if (at == std::string::npos) {
        fields.push_back(text.substr(from));
        break;
      }
      fields.push_back(text.substr(from, at - from));
      from = at + 1;
    }
  }
  if (fields.size() < 5) return false;
  settings.host = fields[0];
  settings.user = fields[1];
  settings.password = fields[2];
  settings.database = fields[3];
  const int64_t port = storage_text::LeadingInteger(fields[4].data(), fields[4].size());
  settings.port = port > 0 && port <= 65535 ? static_cast<unsigned>(port) : 0;
  return true;
}

void CMySqlBasicDb::SetTimeouts(const MySqlTimeouts& timeouts) {
  std::lock_guard lock(g_timeoutMutex);
  g_timeouts = timeouts;
}

MySqlTimeouts CMySqlBasicDb::GetTimeouts() {
  std::lock_guard lock(g_timeoutMutex);
  return g_timeouts;
}

CMySqlBasicDb::CMySqlBasicDb() : m_streams(std::make_shared<DReadStreams>()) {}

CMySqlBasicDb::~CMySqlBasicDb() { Close(); }

void CMySqlBasicDb::SetError(const QString& text) {
  // As in CSqliteDb::SetError: the text before is released out of QString's assignment.
  QString previous = text;
  {
    std::lock_guard<std::mutex> guard(m_errorMutex);
    m_error.swap(previous);
  }
}

void CMySqlBasicDb::SetErrorFromLibraryLocked() {
  SetError(m_mysql ? QString::fromUtf8(mysql_error(m_mysql)) : QString());
}

QString CMySqlBasicDb::GetLastError() {
  std::lock_guard<std::mutex> guard(m_errorMutex);
  return m_error;
}

bool CMySqlBasicDb::ConnectLocked() {
  if (m_interrupted) {
    SetError(QString::fromUtf8(kMySqlInterruptedError));
    return false;
  }
  QString error;
  MYSQL* mysql = Connect(m_settings, error);
  if (!mysql) {
    SetError(error);
    return false;
  }
  {
    std::lock_guard socketLock(m_socketMutex);
    m_mysql = mysql;
    m_socket = static_cast<int>(mysql_get_socket(mysql));
  }
  if (m_interrupted) {  // interrupted while connecting
    DropConnectionLocked();
    SetError(QString::fromUtf8(kMySqlInterruptedError));
    return false;
  }
  return true;
}

void CMySqlBasicDb::DropConnectionLocked() {
  // The socket is forgotten and closed under its own lock, so Interrupt never shuts down a socket
  // number that has been given to someone else.
  std::lock_guard socketLock(m_socketMutex);
  m_socket = -1;
  if (m_mysql) mysql_close(m_mysql);
  m_mysql = nullptr;
}

void CMySqlBasicDb::Interrupt() {
  m_interrupted = true;
  std::lock_guard socketLock(m_socketMutex);
  // A read or write blocked on the socket returns at once; the library then reports the connection
  // as lost.
  if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
  CancelReadOnlyQueries();
}

void CMySqlBasicDb::CancelReadOnlyQueries() {
  std::lock_guard lock(m_streams->mutex);
  ++m_streams->cancels;
  for (int socket : m_streams->sockets) ::shutdown(socket, SHUT_RDWR);
}

std::string CMySqlBasicDb::ChooseCollationLocked() {
  // Names must compare exactly: case and trailing blanks count. A binary collation without
  // padding does that; older servers only have the padding one.
  static const char* const preferred[] = {"utf8mb4_nopad_bin", "utf8mb4_0900_bin", "utf8mb4_bin"};
  std::set<std::string> available;
  static const char query[] = "show collation like 'utf8mb4%bin'";
  if (mysql_real_query(m_mysql, query, sizeof query - 1) == 0) {
    if (MYSQL_RES* result = mysql_store_result(m_mysql)) {
      while (MYSQL_ROW row = mysql_fetch_row(result)) {
        if (row[0]) available.insert(row[0]);
      }
      mysql_free_result(result);
    }
  }
  for (const char* name : preferred) {
    if (available.count(name)) return name;
  }
  return {};
}

bool CMySqlBasicDb::Open(const std::string& connection) {
  Close();
  MySqlSettings settings;
  if (!ParseMySqlConnection(connection, settings)) {
    SetError(QString::fromUtf8(kMySqlFieldCountError));
    return false;
  }
  std::set<std::string> tables;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = settings;
    if (!ConnectLocked()) return false;
    UseTextCollation(ChooseCollationLocked());
    MYSQL_RES* list = mysql_list_tables(m_mysql, nullptr);
    if (!list) {
      SetErrorFromLibraryLocked();
      DropConnectionLocked();
      return false;
    }
    while (MYSQL_ROW row = mysql_fetch_row(list)) {
      if (row[0]) tables.insert(row[0]);
    }
    mysql_free_result(list);
    m_opened = true;
  }
  QString error;
  if (!EnsureSchema(error, tables)) {
    Close();
    SetError(error);
    return false;
  }
  return IsOpen();
}

void CMySqlBasicDb::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // (m_interrupted stays: an interrupted connection is not used again.)
  DropConnectionLocked();
  m_opened = false;
  m_inTransaction = false;
  m_transactionLost = false;
}

bool CMySqlBasicDb::IsOpen() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_opened;
}

bool CMySqlBasicDb::BuildText(MYSQL* mysql, const QByteArray& sql, const DbParams& params, std::string& text) {
  std::vector<std::string> literals;
  literals.reserve(params.size());
  for (const DbParam& p : params) {
    if (p.kind() != DbParam::Kind::Text) {
      literals.push_back(storage_text::NumberLiteral(p));
      continue;
    }
    // Quoted by the client library's own rules for this connection (character set, and whether
    // the server treats backslashes as escapes).
    const QByteArray value = p.text().toUtf8();
    std::string literal(static_cast<size_t>(value.size()) * 2 + 3, '\0');
    literal[0] = '\'';
    const unsigned long n = mysql_real_escape_string(mysql, literal.data() + 1, value.constData(),
                                                     static_cast<unsigned long>(value.size()));
    if (n == static_cast<unsigned long>(-1)) {
      SetError(QString::fromUtf8(mysql_error(mysql)));
      return false;
    }
    literal.resize(n + 1);
    literal += '\'';
    literals.push_back(std::move(literal));
  }
  if (!storage_text::SubstitutePlaceholders(std::string_view(sql.constData(), sql.size()), literals, text)) {
    SetError(QString::fromUtf8(kDbErrorParamCount));
    return false;
  }
  return true;
}

bool CMySqlBasicDb::Run(const QString& sql, const DbParams& params, Mode mode, CDbCursor** cursor) {
  if (!storage_text::ParamsValid(params)) {
    SetError(QString::fromUtf8(kDbErrorBadNumber));
    return false;
  }
  const QByteArray utf8 = sql.toUtf8();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_opened) {
    SetError(QString::fromUtf8(kDbErrorNotOpen));
    return false;
  }
  if (m_interrupted) {
    SetError(QString::fromUtf8(kMySqlInterruptedError));
    return false;
  }
  if (m_transactionLost) {
    // The server has rolled the transaction back: nothing more of it may be stored on its own.
    SetError(QString::fromUtf8(kDbErrorTransactionLost));
    return false;
  }
  bool reconnected = false;
  for (;;) {
    if (!m_mysql) {
      if (reconnected) return false;
      reconnected = true;
      if (!ConnectLocked()) return false;
    }
    std::string text;
    if (!BuildText(m_mysql, utf8, params, text)) return false;

    MYSQL_RES* result = nullptr;
    bool ok = mysql_real_query(m_mysql, text.data(), static_cast<unsigned long>(text.size())) == 0;
    if (ok) {
      result = mysql_store_result(m_mysql);
      if (!result && mysql_field_count(m_mysql) != 0) ok = false;  // the rows could not be read
    }
    if (ok) {
      if (mode == Mode::Execute) {
        if (result) mysql_free_result(result);
        return true;
      }
      if (!result) {
        SetError(QString::fromUtf8(kDbErrorNoResult));
        return false;
      }
      *cursor = new MySqlCursor(result);
      return true;
    }

    const unsigned error = mysql_errno(m_mysql);
    if (error == kServerGone || error == kServerLost) {
      SetErrorFromLibraryLocked();
      DropConnectionLocked();
      if (m_inTransaction) {
        // The server rolled the transaction back: resending would store this row alone.
        m_inTransaction = false;
        m_transactionLost = true;
        return false;
      }
      if (reconnected || m_interrupted) return false;
      continue;  // made again once, then the statement is sent again
    }
    SetErrorFromLibraryLocked();
    return false;
  }
}

CMySqlBasicDb::RowsCheck CMySqlBasicDb::CheckReturnsRows(MYSQL* mysql, const std::string& text) {
  MYSQL_STMT* statement = mysql_stmt_init(mysql);
  if (!statement) return RowsCheck::kNoRows;
  RowsCheck check = RowsCheck::kNoRows;
  if (mysql_stmt_prepare(statement, text.data(), static_cast<unsigned long>(text.size())) == 0) {
    if (mysql_stmt_field_count(statement) > 0) check = RowsCheck::kRows;
  } else {
    const unsigned error = mysql_stmt_errno(statement);
    if (error == kServerGone || error == kServerLost) check = RowsCheck::kConnectionLost;
  }
  mysql_stmt_close(statement);
  return check;
}

bool CMySqlBasicDb::Query(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  return Run(sql, params, Mode::Query, &cursor);
}

bool CMySqlBasicDb::QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  if (!storage_text::ParamsValid(params)) {
    SetError(QString::fromUtf8(kDbErrorBadNumber));
    return false;
  }
  const QByteArray utf8 = sql.toUtf8();
  const std::string_view view(utf8.constData(), utf8.size());
  const std::string keyword = storage_text::FirstKeyword(view);
  // A statement of its own kind (create, drop, ...) would end the read-only transaction before it
  // runs, and "select ... into" writes: only plain reads are let through.
  if ((keyword != "select" && keyword != "with") ||
      storage_text::HasKeyword(view, "into", storage_text::CommentRules::kMySql)) {
    SetError(QString::fromUtf8(kDbErrorNotReadOnly));
    return false;
  }
  MySqlSettings settings;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_opened) {
      SetError(QString::fromUtf8(kDbErrorNotOpen));
      return false;
    }
    settings = m_settings;
  }
  uint64_t cancels = 0;
  {
    std::lock_guard lock(m_streams->mutex);
    cancels = m_streams->cancels;
  }
  if (m_interrupted) {
    SetError(QString::fromUtf8(kMySqlInterruptedError));
    return false;
  }
  QString error;
  MYSQL* mysql = Connect(settings, error);
  if (!mysql) {
    SetError(error);
    return false;
  }
  const int socket = static_cast<int>(mysql_get_socket(mysql));
  bool cancelled = false;
  {
    // From here a cancel shuts the socket down; one that came while connecting fails the query.
    std::lock_guard lock(m_streams->mutex);
    cancelled = m_streams->cancels != cancels;
    if (!cancelled) m_streams->sockets.insert(socket);
  }
  if (cancelled) {
    mysql_close(mysql);
    SetError(QString::fromUtf8(kMySqlInterruptedError));
    return false;
  }
  if (StreamReadOnly(mysql, utf8, params, cursor)) return true;
  {
    std::lock_guard lock(m_streams->mutex);
    m_streams->sockets.erase(socket);
  }
  mysql_close(mysql);
  return false;
}

bool CMySqlBasicDb::StreamReadOnly(MYSQL* mysql, const QByteArray& utf8, const DbParams& params, CDbCursor*& cursor) {
  std::string text;
  if (!BuildText(mysql, utf8, params, text)) return false;
  // What the server makes of the statement decides: one statement that gives rows, and no INTO of
  // a file or a variable (which give none).
  if (CheckReturnsRows(mysql, text) != RowsCheck::kRows) {
    SetError(QString::fromUtf8(kDbErrorNotReadOnly));
    return false;
  }
  static const char begin[] = "start transaction read only";
  if (mysql_real_query(mysql, begin, sizeof begin - 1) != 0) {
    SetError(QString::fromUtf8(mysql_error(mysql)));
    return false;
  }
  // The server ends the statement past the time limit, its rows sent included. MariaDB takes the
  // limit with the statement; MySQL as a session setting (which it applies to reads only).
  char limit[64];
  const int ms = GetReadOnlyTimeLimit();
  const bool mariadb = std::strstr(mysql_get_server_info(mysql), "MariaDB") != nullptr;
  if (mariadb) {
    std::snprintf(limit, sizeof limit, "set statement max_statement_time=%d.%03d for ", ms / 1000, ms % 1000);
    text.insert(0, limit);
  } else {
    std::snprintf(limit, sizeof limit, "set session max_execution_time=%d", ms);
    if (mysql_real_query(mysql, limit, static_cast<unsigned long>(std::strlen(limit))) != 0) {
      SetError(QString::fromUtf8(mysql_error(mysql)));
      return false;
    }
  }
  if (mysql_real_query(mysql, text.data(), static_cast<unsigned long>(text.size())) != 0) {
    SetError(QString::fromUtf8(mysql_error(mysql)));
    return false;
  }
  MYSQL_RES* result = mysql_use_result(mysql);
  if (!result) {
    SetError(mysql_errno(mysql) != 0 ? QString::fromUtf8(mysql_error(mysql)) : QString::fromUtf8(kDbErrorNoResult));
    return false;
  }
  cursor = new MySqlStreamCursor(result, mysql, m_streams, static_cast<int>(mysql_get_socket(mysql)));
  return true;
}

bool CMySqlBasicDb::QueryFailed(CDbCursor* cursor) { return cursor && CursorOf(cursor)->failed; }

bool CMySqlBasicDb::Execute(const QString& sql, const DbParams& params) {
  return Run(sql, params, Mode::Execute, nullptr);
}

bool CMySqlBasicDb::BeginTransaction() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inTransaction = false;
    m_transactionLost = false;
  }
  if (!Execute(QStringLiteral("start transaction"))) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inTransaction = true;
  m_transactionLost = false;
  return true;
}

bool CMySqlBasicDb::CommitTransaction() {
  bool lost;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    lost = m_transactionLost || !m_inTransaction;
  }
  // The commit itself runs inside the transaction: a connection lost now is not resent either.
  const bool ok = !lost && Execute(QStringLiteral("commit"));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inTransaction = false;
  m_transactionLost = false;
  return ok;
}

bool CMySqlBasicDb::RollbackTransaction() {
  bool open;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    open = m_inTransaction && !m_transactionLost && m_mysql;
    m_inTransaction = false;
    m_transactionLost = false;
  }
  // A lost transaction was rolled back by the server with its connection.
  return !open || Execute(QStringLiteral("rollback"));
}

int CMySqlBasicDb::GetFieldCount(CDbCursor* cursor) { return cursor ? static_cast<int>(CursorOf(cursor)->fields) : 0; }

bool CMySqlBasicDb::Next(CDbCursor* cursor) {
  if (!cursor) return false;
  MySqlCursor* c = CursorOf(cursor);
  if (c->ended) return false;
  c->row = mysql_fetch_row(c->result);
  c->lengths = c->row ? mysql_fetch_lengths(c->result) : nullptr;
  if (!c->row) {
    c->ended = true;
    // A streamed result ends early on the time limit, a lost connection or a cancel.
    if (c->own && mysql_errno(c->own) != 0) {
      c->failed = true;
      SetError(QString::fromUtf8(mysql_error(c->own)));
    }
  }
  return c->row != nullptr;
}

void CMySqlBasicDb::CloseQuery(CDbCursor*& cursor) {
  delete cursor;
  cursor = nullptr;
}

QString CMySqlBasicDb::GetString(CDbCursor* cursor, int column) {
  if (!cursor) return {};
  unsigned long length = 0;
  const char* field = CursorOf(cursor)->Field(column, length);
  return field ? QString::fromUtf8(field, static_cast<qsizetype>(length)) : QString();
}

int CMySqlBasicDb::GetInt(CDbCursor* cursor, int column) {
  if (!cursor) return 0;
  unsigned long length = 0;
  const char* field = CursorOf(cursor)->Field(column, length);
  return static_cast<int>(storage_text::LeadingInteger(field, length));
}

double CMySqlBasicDb::GetDouble(CDbCursor* cursor, int column) {
  if (!cursor) return 0;
  unsigned long length = 0;
  const char* field = CursorOf(cursor)->Field(column, length);
  return storage_text::LeadingDouble(field, length);
}

bool CMySqlBasicDb::QueryRows(const QString& sql, std::vector<QStringList>& rows, int columnCount,
                              const DbParams& params) {
  CDbCursor* cursor = nullptr;
  if (!Query(sql, cursor, params)) return false;
  if (columnCount > 0 && rows.size() < static_cast<size_t>(columnCount)) rows.resize(columnCount);
  while (Next(cursor)) {
    for (int i = 0; i < columnCount; ++i) rows[i].append(GetString(cursor, i));
  }
  CloseQuery(cursor);
  return true;
}
