#include "core/storage/mysql_db.h"

#include "core/storage/mysql_cursor.h"
#include "core/storage/statement_text.h"

#include <mysql.h>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace {

// Writes a DOUBLE column's value as the server's text protocol does, into `out` (40 bytes at
// least), and answers its length: the shortest digits that read back as the same number, in plain
// notation unless the first digit stands more than 14 places after the decimal point or more than
// 15 places before it without digits after the point ("100000000000000", "0.000000000000001",
// "3403076224150188.5"), in exponent form otherwise ("1e15", "1.234567890123456e15", "1.5e-16").
// `value` is finite and not negative zero (see AsRead).
size_t FormatDouble(double value, char* out) {
  char scientific[40];
  const std::to_chars_result written =
      std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
  const char* p = scientific;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  // "d.ddde+XX": the digits without the point, and the power of ten of the first one.
  char digits[24];
  int length = 0;
  for (; p < written.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), written.ptr, exponent);
  const int point = exponent + 1;  // digits before the decimal point
  if (point < -14 || (point > 15 && length <= point)) {
    *o++ = digits[0];
    if (length > 1) {
      *o++ = '.';
      o = std::copy(digits + 1, digits + length, o);
    }
    *o++ = 'e';
    o = std::to_chars(o, o + 8, exponent).ptr;
  } else if (point <= 0) {
    *o++ = '0';
    *o++ = '.';
    o = std::fill_n(o, -point, '0');
    o = std::copy(digits, digits + length, o);
  } else if (point < length) {
    o = std::copy(digits, digits + point, o);
    *o++ = '.';
    o = std::copy(digits + point, digits + length, o);
  } else {
    o = std::copy(digits, digits + length, o);
    o = std::fill_n(o, point - length, '0');
  }
  return static_cast<size_t>(o - out);
}

// A DOUBLE column's value as the text protocol gives it: "0" for negative zero and for a value out
// of range (an overflowed sum), so both read as 0.
double AsRead(double value) { return value == 0 || !std::isfinite(value) ? 0.0 : value; }

// The rows of a prepared statement, copied out of the client library while the engine's lock is
// held (the statement is used again by the next call). Every column is kept as the text the text
// protocol gives, except DOUBLE columns, kept as numbers and written out when their text is asked.
class MySqlPreparedCursor final : public MySqlCursorBase {
 public:
  explicit MySqlPreparedCursor(unsigned fields) : MySqlCursorBase(true), fields(fields), real(fields, false) {}

  struct Cell {
    double value = 0;      // of a DOUBLE column
    uint32_t offset = 0;   // of the text in `texts`
    int32_t length = -1;   // of the text; -1 for NULL
  };

  bool Next() {
    if ((next + 1) * fields > cells.size()) {
      current = nullptr;
      return false;
    }
    current = cells.data() + next * fields;
    ++next;
    return true;
  }
  const Cell* CellOf(int column) const {
    if (!current || column < 0 || static_cast<unsigned>(column) >= fields || current[column].length < 0) {
      return nullptr;
    }
    return current + column;
  }
  // The column's text, or null (NULL, no row, no column).
  const char* Field(int column, unsigned long& length) {
    length = 0;
    const Cell* cell = CellOf(column);
    if (!cell) return nullptr;
    if (real[static_cast<size_t>(column)]) {
      length = FormatDouble(cell->value, scratch);
      return scratch;
    }
    length = static_cast<unsigned long>(cell->length);
    return texts.data() + cell->offset;
  }

  const unsigned fields;
  std::vector<bool> real;  // which columns are DOUBLE columns kept as numbers
  std::vector<Cell> cells;  // the rows one after the other
  std::string texts;
  size_t next = 0;  // the row Next moves onto
  const Cell* current = nullptr;
  char scratch[40];
};

MySqlCursor* CursorOf(CDbCursor* cursor) { return static_cast<MySqlCursor*>(cursor); }
MySqlPreparedCursor* PreparedOf(CDbCursor* cursor) {
  return static_cast<MySqlCursorBase*>(cursor)->prepared ? static_cast<MySqlPreparedCursor*>(cursor) : nullptr;
}

}  // namespace

CMySqlBasicDb::CMySqlBasicDb() : m_streams(std::make_shared<DReadStreams>()) {}

CMySqlBasicDb::~CMySqlBasicDb() { Close(); }

void CMySqlBasicDb::SetError(const QString& text, unsigned code, const char* state) {
  // As in CSqliteDb::SetError: the text before is released out of QString's assignment.
  QString previous = text;
  QString sqlState = state && *state && std::strcmp(state, "00000") != 0 ? QString::fromLatin1(state) : QString();
  DbFailureKind kind = DbFailureKind::kOther;  // the engine's own failures but a value that is no number
  if (code != 0) {
    kind = db_failure::MySql(static_cast<long>(code), sqlState);
  } else if (text == QString::fromUtf8(kDbErrorBadNumber)) {
    kind = DbFailureKind::kReadingRefused;
  } else if (text == QString::fromUtf8(kDbErrorTransactionLost)) {
    kind = DbFailureKind::kTransactionLost;
  }
  {
    std::lock_guard<std::mutex> guard(m_errorMutex);
    m_error.swap(previous);
    m_errorCode = code;
    m_errorState.swap(sqlState);
    m_errorKind = kind;
  }
}

void CMySqlBasicDb::SetErrorFromLibraryLocked() {
  if (m_mysql) {
    SetError(QString::fromUtf8(mysql_error(m_mysql)), mysql_errno(m_mysql), mysql_sqlstate(m_mysql));
  } else {
    SetError(QString());
  }
}

QString CMySqlBasicDb::GetLastError() {
  std::lock_guard<std::mutex> guard(m_errorMutex);
  return m_error;
}

DbFailure CMySqlBasicDb::LastFailure() {
  std::lock_guard<std::mutex> lock(m_mutex);
  DbFailure failure;
  {
    std::lock_guard<std::mutex> guard(m_errorMutex);
    failure.kind = m_errorKind;
    failure.native = static_cast<long>(m_errorCode);
    failure.state = m_errorState;
    failure.text = m_error;
  }
  // The server ended the transaction with this failure (or with the connection).
  if (failure.Failed() && m_transaction.Lost()) failure.kind = DbFailureKind::kTransactionLost;
  return failure;
}

bool CMySqlBasicDb::ConnectLocked() {
  if (m_interrupted) {
    SetError(QString::fromUtf8(kMySqlInterruptedError));
    return false;
  }
  QString error;
  unsigned code = 0;
  const auto start = std::chrono::steady_clock::now();
  MYSQL* mysql = ConnectWith(m_settings, error, 0, &code);
  if (!mysql) {
    // A connect that fails is the connection's failure whatever the server said (a refused login,
    // a full server, none there).
    SetError(error, code != 0 ? code : kServerLost);
    // A server that accepts the connection and does not answer it (stopped, overloaded).
    TellTimeOutLocked(start, start, GetTimeouts().connect);
    return false;
  }
  {
    std::lock_guard socketLock(m_socketMutex);
    m_mysql = mysql;
    m_socket = static_cast<int>(mysql_get_socket(mysql));
  }
  m_bulk = ServerTakesArrays(mysql);
  if (m_interrupted) {  // interrupted while connecting
    DropConnectionLocked();
    SetError(QString::fromUtf8(kMySqlInterruptedError));
    return false;
  }
  return true;
}

void CMySqlBasicDb::DropConnectionLocked() {
  {
    // The socket is forgotten and closed under its own lock, so Interrupt never shuts down a socket
    // number that has been given to someone else.
    std::lock_guard socketLock(m_socketMutex);
    m_socket = -1;
    if (m_mysql) mysql_close(m_mysql);
    m_mysql = nullptr;
  }
  CloseStatementsLocked();
}

void CMySqlBasicDb::CloseStatementsLocked() {
  // Closing the connection has detached its statements: closing them now only frees them.
  for (auto& [text, statement] : m_prepared) mysql_stmt_close(statement);
  m_prepared.clear();
  if (m_arrayStatement) mysql_stmt_close(m_arrayStatement);
  m_arrayStatement = nullptr;
  m_arraySql.clear();
}

void CMySqlBasicDb::Interrupt() {
  m_interrupted = true;
  std::lock_guard socketLock(m_socketMutex);
  // A read or write blocked on the socket returns at once; the library then reports the connection
  // as lost.
  if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
  CancelReadOnlyQueries();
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
    // The reader account is checked again when client reads first need it.
    m_readerGate.Forget();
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
  m_transaction.Ended();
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

CMySqlBasicDb::Outcome CMySqlBasicDb::OnConnectionLocked(const std::function<Outcome()>& attempt) {
  bool reconnected = false, timedOut = false;
  const auto began = std::chrono::steady_clock::now();
  for (;;) {
    if (!m_mysql) {
      if (reconnected) return Outcome::kFailed;
      reconnected = true;
      if (!ConnectLocked()) {
        // After a statement that timed out: the server still does not answer, since the statement.
        if (timedOut) TellTimeOutLocked(began, began, 0);
        return Outcome::kFailed;
      }
    }
    const auto sent = std::chrono::steady_clock::now();
    const Outcome outcome = attempt();
    if (outcome == Outcome::kFailed && m_mysql) m_transaction.AfterFailure([this] { return ServerHoldsTransactionLocked(); });
    if (outcome != Outcome::kConnectionLost) return outcome;
    timedOut = TellTimeOutLocked(began, sent, GetTimeouts().read);
    DropConnectionLocked();
    if (!m_transaction.AfterConnectionLost()) return Outcome::kFailed;
    if (reconnected || m_interrupted) return Outcome::kFailed;
    // Made again once, then the statement is sent again.
  }
}

bool CMySqlBasicDb::TellTimeOutLocked(std::chrono::steady_clock::time_point began,
                                      std::chrono::steady_clock::time_point sent, unsigned limitSeconds) {
  // The library ends a read or a connect that waited its time-out with "lost connection": the
  // server may be up and hold the statement (a locked table), so the time-out is told as such.
  const auto now = std::chrono::steady_clock::now();
  if (now - sent < std::chrono::seconds(limitSeconds)) return false;
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - began).count();
  SetError(QString::fromUtf8(kMySqlNoAnswerError).arg(waited), kServerLost);
  return true;
}

bool CMySqlBasicDb::RunGuarded(const DbParams& params, const std::function<Outcome()>& attempt) {
  if (!storage_text::ParamsValid(params)) {
    SetError(QString::fromUtf8(kDbErrorBadNumber));
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (RefusedLocked()) return false;
  return OnConnectionLocked(attempt) == Outcome::kDone;
}

bool CMySqlBasicDb::Run(const QString& sql, const DbParams& params, Mode mode, CDbCursor** cursor) {
  const QByteArray utf8 = sql.toUtf8();
  return RunGuarded(params, [&] {
    std::string text;
    if (!BuildText(m_mysql, utf8, params, text)) return Outcome::kFailed;
    MYSQL_RES* result = nullptr;
    bool ok = mysql_real_query(m_mysql, text.data(), static_cast<unsigned long>(text.size())) == 0;
    if (ok) {
      result = mysql_store_result(m_mysql);
      if (!result && mysql_field_count(m_mysql) != 0) ok = false;  // the rows could not be read
    }
    if (ok) {
      if (mode == Mode::Execute) {
        if (result) mysql_free_result(result);
        return Outcome::kDone;
      }
      if (!result) {
        SetError(QString::fromUtf8(kDbErrorNoResult));
        return Outcome::kFailed;
      }
      *cursor = new MySqlCursor(result);
      return Outcome::kDone;
    }
    const unsigned error = mysql_errno(m_mysql);
    SetErrorFromLibraryLocked();
    return MySqlConnectionGone(error) ? Outcome::kConnectionLost : Outcome::kFailed;
  });
}

bool CMySqlBasicDb::RefusedLocked() {
  if (!m_opened) {
    SetError(QString::fromUtf8(kDbErrorNotOpen));
    return true;
  }
  if (m_interrupted) {
    SetError(QString::fromUtf8(kMySqlInterruptedError));
    return true;
  }
  // The server has rolled the transaction back: nothing more of it may be stored on its own.
  if (QString error; !m_transaction.Admits(error)) {
    SetError(error);
    return true;
  }
  return false;
}

bool CMySqlBasicDb::QueryPrepared(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  if (!storage_text::ParamsValid(params)) {
    SetError(QString::fromUtf8(kDbErrorBadNumber));
    return false;
  }
  const QByteArray utf8 = sql.toUtf8();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (RefusedLocked()) return false;
    const Outcome outcome = OnConnectionLocked([&] { return RunPreparedLocked(utf8, params, cursor); });
    if (outcome != Outcome::kUnsupported) return outcome == Outcome::kDone;
  }
  // Statements the server does not prepare, and ones without rows, go the usual way.
  return Query(sql, cursor, params);
}

CMySqlBasicDb::Outcome CMySqlBasicDb::PrepareLocked(const QByteArray& sql, MYSQL_STMT*& statement) {
  for (auto it = m_prepared.begin(); it != m_prepared.end(); ++it) {
    if (it->first == sql) {
      statement = it->second;
      std::rotate(it, it + 1, m_prepared.end());  // now the most recently used
      return Outcome::kDone;
    }
  }
  statement = mysql_stmt_init(m_mysql);
  if (!statement) {
    SetErrorFromLibraryLocked();
    return Outcome::kFailed;
  }
  if (mysql_stmt_prepare(statement, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) {
    const unsigned error = mysql_stmt_errno(statement);
    SetError(QString::fromUtf8(mysql_stmt_error(statement)), error, mysql_stmt_sqlstate(statement));
    mysql_stmt_close(statement);
    statement = nullptr;
    if (MySqlConnectionGone(error)) return Outcome::kConnectionLost;
    // Statements the server does not prepare, and ones without rows, go the usual way (which
    // also gives the usual error).
    return Outcome::kUnsupported;
  }
  if (mysql_stmt_field_count(statement) == 0) {
    mysql_stmt_close(statement);
    statement = nullptr;
    return Outcome::kUnsupported;
  }
  // The longest value of every column is measured as the rows are stored, so one buffer a column
  // holds every value.
  const my_bool measure = 1;
  mysql_stmt_attr_set(statement, STMT_ATTR_UPDATE_MAX_LENGTH, &measure);
  if (m_prepared.size() >= kMySqlPreparedKept) {
    mysql_stmt_close(m_prepared.front().second);
    m_prepared.erase(m_prepared.begin());
  }
  m_prepared.emplace_back(sql, statement);
  return Outcome::kDone;
}

namespace {

// How a column of a prepared statement is read: as a number kept as it is, as an integer or a
// time written out here as the text protocol writes them, or as text written by the library.
enum class ColumnRead { kReal, kInteger, kTime, kText };

ColumnRead ReadOf(const MYSQL_FIELD& field) {
  constexpr unsigned kNotFixedDecimals = 31;  // a DOUBLE without a fixed number of decimals
  switch (field.type) {
    case MYSQL_TYPE_DOUBLE:
      return field.decimals >= kNotFixedDecimals ? ColumnRead::kReal : ColumnRead::kText;
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
      return (field.flags & ZEROFILL_FLAG) ? ColumnRead::kText : ColumnRead::kInteger;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return field.decimals == 0 ? ColumnRead::kTime : ColumnRead::kText;
    default:
      return ColumnRead::kText;
  }
}

// The stored rows of the executed `statement`, copied into a cursor; null on a failure (the
// statement's error tells it).
std::unique_ptr<MySqlPreparedCursor> CopyRows(MYSQL_STMT* statement) {
  MYSQL_RES* metadata = mysql_stmt_result_metadata(statement);
  if (!metadata) return nullptr;
  const unsigned fields = mysql_num_fields(metadata);
  const MYSQL_FIELD* info = mysql_fetch_fields(metadata);
  auto result = std::make_unique<MySqlPreparedCursor>(fields);
  struct Column {
    ColumnRead read = ColumnRead::kText;
    double real = 0;
    int64_t integer = 0;
    MYSQL_TIME time{};
    std::string text;
    unsigned long length = 0;
    my_bool null = 0;
    my_bool truncated = 0;
  };
  std::vector<Column> columns(fields);
  std::vector<MYSQL_BIND> out(fields);
  for (unsigned c = 0; c < fields; ++c) {
    Column& column = columns[c];
    MYSQL_BIND& b = out[c];
    std::memset(&b, 0, sizeof b);
    column.read = ReadOf(info[c]);
    switch (column.read) {
      case ColumnRead::kReal:
        result->real[c] = true;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &column.real;
        break;
      case ColumnRead::kInteger:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &column.integer;
        b.is_unsigned = (info[c].flags & UNSIGNED_FLAG) != 0;
        break;
      case ColumnRead::kTime:
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &column.time;
        break;
      case ColumnRead::kText:
        column.text.resize(std::max<size_t>(info[c].max_length, 64));
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = column.text.data();
        b.buffer_length = static_cast<unsigned long>(column.text.size());
        break;
    }
    b.length = &column.length;
    b.is_null = &column.null;
    b.error = &column.truncated;
  }
  mysql_free_result(metadata);
  if (fields > 0 && mysql_stmt_bind_result(statement, out.data()) != 0) return nullptr;

  const auto rows = static_cast<size_t>(mysql_stmt_num_rows(statement));
  result->cells.reserve(rows * fields);
  for (;;) {
    const int fetched = mysql_stmt_fetch(statement);
    if (fetched == MYSQL_NO_DATA) break;
    if (fetched != 0 && fetched != MYSQL_DATA_TRUNCATED) return nullptr;
    for (unsigned c = 0; c < fields; ++c) {
      Column& column = columns[c];
      MySqlPreparedCursor::Cell cell;
      if (column.null) {
        result->cells.push_back(cell);
        continue;
      }
      std::string& texts = result->texts;
      cell.offset = static_cast<uint32_t>(texts.size());
      switch (column.read) {
        case ColumnRead::kReal:
          cell.value = AsRead(column.real);
          cell.length = 0;
          break;
        case ColumnRead::kInteger: {
          char digits[24];
          const char* end = out[c].is_unsigned
                                ? std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(column.integer)).ptr
                                : std::to_chars(digits, digits + sizeof digits, column.integer).ptr;
          texts.append(digits, static_cast<size_t>(end - digits));
          break;
        }
        case ColumnRead::kTime: {
          const MYSQL_TIME& t = column.time;
          char text[40];
          const int n = std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                                      t.hour, t.minute, t.second);
          texts.append(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
          break;
        }
        case ColumnRead::kText:
          if (column.truncated) {
            // Longer than the buffer: read whole on its own.
            std::string whole(column.length, '\0');
            MYSQL_BIND again;
            std::memset(&again, 0, sizeof again);
            again.buffer_type = MYSQL_TYPE_STRING;
            again.buffer = whole.data();
            again.buffer_length = column.length;
            unsigned long length = 0;
            again.length = &length;
            if (mysql_stmt_fetch_column(statement, &again, c, 0) != 0) return nullptr;
            texts.append(whole.data(), std::min<size_t>(length, whole.size()));
          } else {
            texts.append(column.text.data(), std::min<size_t>(column.length, column.text.size()));
          }
          break;
      }
      if (column.read != ColumnRead::kReal) cell.length = static_cast<int32_t>(texts.size() - cell.offset);
      result->cells.push_back(cell);
    }
  }
  return result;
}

}  // namespace

CMySqlBasicDb::Outcome CMySqlBasicDb::StatementFailedLocked(MYSQL_STMT* statement) {
  const unsigned error = mysql_stmt_errno(statement);
  SetError(QString::fromUtf8(mysql_stmt_error(statement)), error, mysql_stmt_sqlstate(statement));
  mysql_stmt_free_result(statement);
  return MySqlConnectionGone(error) ? Outcome::kConnectionLost : Outcome::kFailed;
}

CMySqlBasicDb::Outcome CMySqlBasicDb::BindAndExecuteLocked(MYSQL_STMT* statement, const DbParams& params) {
  if (mysql_stmt_param_count(statement) != params.size()) {
    SetError(QString::fromUtf8(kDbErrorParamCount));
    return Outcome::kFailed;
  }
  // The library reads the values from these buffers when the statement is executed.
  std::vector<MYSQL_BIND> binds(params.size());
  std::vector<QByteArray> texts(params.size());
  std::vector<int64_t> integers(params.size());
  std::vector<double> reals(params.size());
  std::vector<unsigned long> lengths(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    MYSQL_BIND& b = binds[i];
    std::memset(&b, 0, sizeof b);
    switch (params[i].kind()) {
      case DbParam::Kind::Text:
        texts[i] = params[i].text().toUtf8();
        lengths[i] = static_cast<unsigned long>(texts[i].size());
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = texts[i].data();
        b.buffer_length = lengths[i];
        b.length = &lengths[i];
        break;
      case DbParam::Kind::Integer:
        integers[i] = params[i].integer();
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &integers[i];
        break;
      case DbParam::Kind::Real:
        reals[i] = params[i].real();
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &reals[i];
        break;
    }
  }
  if ((!binds.empty() && mysql_stmt_bind_param(statement, binds.data()) != 0) || mysql_stmt_execute(statement) != 0) {
    return StatementFailedLocked(statement);
  }
  return Outcome::kDone;
}

CMySqlBasicDb::Outcome CMySqlBasicDb::RunPreparedLocked(const QByteArray& sql, const DbParams& params,
                                                             CDbCursor*& cursor) {
  MYSQL_STMT* statement = nullptr;
  const Outcome prepared = PrepareLocked(sql, statement);
  if (prepared != Outcome::kDone) return prepared;
  const Outcome executed = BindAndExecuteLocked(statement, params);
  if (executed != Outcome::kDone) return executed;
  if (mysql_stmt_store_result(statement) != 0) return StatementFailedLocked(statement);

  std::unique_ptr<MySqlPreparedCursor> result = CopyRows(statement);
  if (!result) return StatementFailedLocked(statement);
  mysql_stmt_free_result(statement);
  cursor = result.release();
  return Outcome::kDone;
}

bool CMySqlBasicDb::Query(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  return Run(sql, params, Mode::Query, &cursor);
}

bool CMySqlBasicDb::Execute(const QString& sql, const DbParams& params) {
  return Run(sql, params, Mode::Execute, nullptr);
}

bool CMySqlBasicDb::ExecuteBound(const QString& sql, const DbParams& params) {
  const QByteArray utf8 = sql.toUtf8();
  return RunGuarded(params, [&] {
    // Prepared for this run only: a statement kept would hold the server's memory for a
    // statement the program seldom runs again.
    MYSQL_STMT* statement = mysql_stmt_init(m_mysql);
    if (!statement) {
      SetErrorFromLibraryLocked();
      return Outcome::kFailed;
    }
    const Outcome outcome =
        mysql_stmt_prepare(statement, utf8.constData(), static_cast<unsigned long>(utf8.size())) != 0
            ? StatementFailedLocked(statement)
            : BindAndExecuteLocked(statement, params);
    mysql_stmt_close(statement);
    return outcome;
  });
}

int CMySqlBasicDb::GetFieldCount(CDbCursor* cursor) {
  if (!cursor) return 0;
  if (MySqlPreparedCursor* p = PreparedOf(cursor)) return static_cast<int>(p->fields);
  return static_cast<int>(CursorOf(cursor)->fields);
}

bool CMySqlBasicDb::Next(CDbCursor* cursor) {
  if (!cursor) return false;
  if (MySqlPreparedCursor* p = PreparedOf(cursor)) return p->Next();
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

namespace {

const char* FieldOf(CDbCursor* cursor, int column, unsigned long& length) {
  if (MySqlPreparedCursor* p = PreparedOf(cursor)) return p->Field(column, length);
  return CursorOf(cursor)->Field(column, length);
}

}  // namespace

QString CMySqlBasicDb::GetString(CDbCursor* cursor, int column) {
  if (!cursor) return {};
  unsigned long length = 0;
  const char* field = FieldOf(cursor, column, length);
  return field ? QString::fromUtf8(field, static_cast<qsizetype>(length)) : QString();
}

int CMySqlBasicDb::GetInt(CDbCursor* cursor, int column) {
  if (!cursor) return 0;
  unsigned long length = 0;
  const char* field = FieldOf(cursor, column, length);
  return static_cast<int>(storage_text::LeadingInteger(field, length));
}

double CMySqlBasicDb::GetDouble(CDbCursor* cursor, int column) {
  if (!cursor) return 0;
  if (MySqlPreparedCursor* p = PreparedOf(cursor)) {
    // A number kept as a number is the one its text reads back as (AsRead).
    const MySqlPreparedCursor::Cell* cell = p->CellOf(column);
    if (cell && p->real[static_cast<size_t>(column)]) return cell->value;
  }
  unsigned long length = 0;
  const char* field = FieldOf(cursor, column, length);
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
