// The MySQL engine's read-only queries (statements of client programs): each on a connection of
// its own under the reader account, inside a read-only transaction under the server's statement
// time limit, its rows streamed from the server as the cursor steps; and their cancel.

#include "core/storage/client_sql_rules.h"
#include "core/storage/mysql_cursor.h"
#include "core/storage/mysql_db.h"
#include "core/storage/statement_text.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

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

void CMySqlBasicDb::CancelReadOnlyQueries() {
  std::lock_guard lock(m_streams->mutex);
  ++m_streams->cancels;
  for (int socket : m_streams->sockets) ::shutdown(socket, SHUT_RDWR);
}

CMySqlBasicDb::RowsCheck CMySqlBasicDb::CheckReturnsRows(MYSQL* mysql, const std::string& text) {
  MYSQL_STMT* statement = mysql_stmt_init(mysql);
  if (!statement) return RowsCheck::kNoRows;
  RowsCheck check = RowsCheck::kNoRows;
  if (mysql_stmt_prepare(statement, text.data(), static_cast<unsigned long>(text.size())) == 0) {
    if (mysql_stmt_field_count(statement) > 0) check = RowsCheck::kRows;
  } else {
    const unsigned error = mysql_stmt_errno(statement);
    if (MySqlConnectionGone(error)) check = RowsCheck::kConnectionLost;
  }
  mysql_stmt_close(statement);
  return check;
}

bool CMySqlBasicDb::QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  if (!storage_text::ParamsValid(params)) {
    SetError(QString::fromUtf8(kDbErrorBadNumber));
    return false;
  }
  const QByteArray utf8 = sql.toUtf8();
  // The rules of client statements (client_sql_rules.h); the reader account is the first guard.
  if (!clientsql::Allowed(std::string_view(utf8.constData(), utf8.size()), clientsql::Rules::kMySql)) {
    SetError(QString::fromUtf8(kDbErrorNotReadOnly));
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_opened) {
      SetError(QString::fromUtf8(kDbErrorNotOpen));
      return false;
    }
  }
  MySqlSettings settings;
  if (!ReaderForQuery(settings)) return false;
  uint64_t cancels = 0;
  {
    std::lock_guard lock(m_streams->mutex);
    cancels = m_streams->cancels;
  }
  if (m_interrupted) {
    SetError(QString::fromUtf8(kMySqlInterruptedError));
    return false;
  }
  // The server ends the query at the time limit; until then (its first row may take that long)
  // the connection waits for it, and a little longer for the server's own word.
  const unsigned limitSeconds = static_cast<unsigned>((GetReadOnlyTimeLimit() + 999) / 1000);
  const unsigned readSeconds = std::max(GetTimeouts().read, limitSeconds + kMySqlReadOnlyReadSlackSeconds);
  QString error;
  unsigned code = 0;
  MYSQL* mysql = ConnectWith(settings, error, readSeconds, &code);
  if (!mysql && code == kMySqlAccessDenied && m_readerGate.Current() == ClientReaderGate::Standing::kReader) {
    // The reader no longer logs in (its password was changed behind this program, by another copy
    // of it with a password of its own): checked, and the engine's own mended, now.
    m_readerGate.Forget();
    if (!ReaderForQuery(settings)) return false;
    mysql = ConnectWith(settings, error, readSeconds);
  }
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

bool CMySqlBasicDb::QueryFailed(CDbCursor* cursor) {
  return cursor && !static_cast<MySqlCursorBase*>(cursor)->prepared && static_cast<MySqlCursor*>(cursor)->failed;
}
