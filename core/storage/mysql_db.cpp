#include "core/storage/mysql_db.h"

#include "core/storage/statement_text.h"

#include <mysql.h>

#include <sys/socket.h>

#include <set>
#include <vector>

namespace {

// Client errors that mean the connection is gone ("server has gone away", "lost connection").
constexpr unsigned kServerGone = 2006;
constexpr unsigned kServerLost = 2013;

std::mutex g_timeoutMutex;
MySqlTimeouts g_timeouts;

class MySqlCursor final : public CDbCursor {
 public:
  explicit MySqlCursor(MYSQL_RES* result) : result(result), fields(mysql_num_fields(result)) {}
  ~MySqlCursor() override { mysql_free_result(result); }
  MySqlCursor(const MySqlCursor&) = delete;
  MySqlCursor& operator=(const MySqlCursor&) = delete;

  // The field of the current row, or null (before the first row, past the end, NULL, no column).
  const char* Field(int column, unsigned long& length) const {
    length = 0;
    if (!row || column < 0 || static_cast<unsigned>(column) >= fields || !row[column]) return nullptr;
    length = lengths ? lengths[column] : 0;
    return row[column];
  }

  MYSQL_RES* result;  // stored whole on the client: reading it never touches the connection
  unsigned fields;
  MYSQL_ROW row = nullptr;
  unsigned long* lengths = nullptr;
};

MySqlCursor* CursorOf(CDbCursor* cursor) { return static_cast<MySqlCursor*>(cursor); }

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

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
  InitLibrary();
  MYSQL* mysql = mysql_init(nullptr);
  if (!mysql) {
    SetError(QStringLiteral("mysql_init failed"));
    return false;
  }
  // A server that stops answering fails the call after these times instead of holding the thread.
  const MySqlTimeouts timeouts = GetTimeouts();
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

  const MySqlSettings& s = m_settings;
  if (!mysql_real_connect(mysql, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(), s.port,
                          nullptr, 0)) {
    SetError(QString::fromUtf8(mysql_error(mysql)));
    mysql_close(mysql);
    return false;
  }
  if (mysql_set_character_set(mysql, "utf8") != 0) {
    SetError(QString::fromUtf8(mysql_error(mysql)));
    mysql_close(mysql);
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

bool CMySqlBasicDb::BuildTextLocked(const QByteArray& sql, const DbParams& params, std::string& text) {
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
    const unsigned long n = mysql_real_escape_string(m_mysql, literal.data() + 1, value.constData(),
                                                     static_cast<unsigned long>(value.size()));
    if (n == static_cast<unsigned long>(-1)) {
      SetErrorFromLibraryLocked();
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
  if (mode == Mode::ReadOnly) {
    const std::string_view view(utf8.constData(), utf8.size());
    const std::string keyword = storage_text::FirstKeyword(view);
    // A statement of its own kind (create, drop, ...) would end the read-only transaction before it
    // runs, and "select ... into" writes: only plain reads are let through.
    if ((keyword != "select" && keyword != "with") ||
        storage_text::HasKeyword(view, "into", storage_text::CommentRules::kMySql)) {
      SetError(QString::fromUtf8(kDbErrorNotReadOnly));
      return false;
    }
  }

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
    if (!BuildTextLocked(utf8, params, text)) return false;

    bool ok = true;
    if (mode == Mode::ReadOnly) {
      // What the server makes of the statement decides: one statement that gives rows, and no
      // INTO of a file or a variable (which give none).
      const RowsCheck check = CheckReturnsRowsLocked(text);
      if (check == RowsCheck::kConnectionLost && !reconnected && !m_interrupted) {
        DropConnectionLocked();
        continue;  // made again once, then checked again
      }
      if (check != RowsCheck::kRows) {
        SetError(QString::fromUtf8(kDbErrorNotReadOnly));
        return false;
      }
    }
    if (mode == Mode::ReadOnly) {
      static const char begin[] = "start transaction read only";
      ok = mysql_real_query(m_mysql, begin, sizeof begin - 1) == 0;
    }
    MYSQL_RES* result = nullptr;
    if (ok) ok = mysql_real_query(m_mysql, text.data(), static_cast<unsigned long>(text.size())) == 0;
    if (ok) {
      result = mysql_store_result(m_mysql);
      if (!result && mysql_field_count(m_mysql) != 0) ok = false;  // the rows could not be read
    }
    if (ok) {
      if (mode == Mode::ReadOnly) {
        static const char rollback[] = "rollback";
        mysql_real_query(m_mysql, rollback, sizeof rollback - 1);
      }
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
    if (mode == Mode::ReadOnly) {
      static const char rollback[] = "rollback";
      mysql_real_query(m_mysql, rollback, sizeof rollback - 1);
    }
    return false;
  }
}

CMySqlBasicDb::RowsCheck CMySqlBasicDb::CheckReturnsRowsLocked(const std::string& text) {
  MYSQL_STMT* statement = mysql_stmt_init(m_mysql);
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
  return Run(sql, params, Mode::ReadOnly, &cursor);
}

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
  c->row = mysql_fetch_row(c->result);
  c->lengths = c->row ? mysql_fetch_lengths(c->result) : nullptr;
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
