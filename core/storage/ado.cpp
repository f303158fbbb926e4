/*
 * Drives one ODBC connection: Open allocates the environment and then the connection handle, Run
 * prepares, binds, executes and fetches one statement, and Close releases the handles in reverse
 * order. Driver failures while preparing, binding, executing, fetching or ending a transaction go
 * to Failed, which copies the handle's diagnostics into members that LastFailure later sums up as
 * one DbFailure. Those diagnostics vanish with the next call on the same handle, so they are read
 * at once. Open also works out which server answered, because that picks the table by which
 * failures are classified.
 */
#include "core/storage/ado.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC wide characters are UTF-16 units");

// The pointer leads into the QString's own zero-terminated buffer, so the string must outlive the
// ODBC call and stay unchanged; for a bound parameter that means until SQLExecute returns.
const SQLWCHAR* Wide(const QString& text) { return reinterpret_cast<const SQLWCHAR*>(text.utf16()); }

// Success with information covers warnings and also truncation: ReadColumn depends on that to go
// on after a partly delivered text, and Diagnostics to accept a message cut to its buffer.
bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Every diagnostic record of the handle, joined.
QString Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  QString text;
  if (!handle) return text;
  // ODBC numbers diagnostic records from 1. The bound stops after 19, so a driver that keeps
  // answering cannot hold the loop.
  for (SQLSMALLINT record = 1; record < 20; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message,
                                        static_cast<SQLSMALLINT>(sizeof message / sizeof message[0]), &length);
    if (!Ok(rc)) break;
    if (!text.isEmpty()) text += QStringLiteral("; ");
    text += QString::fromUtf16(reinterpret_cast<const char16_t*>(message));
  }
  return text;
}

// The state of the handle's first diagnostic record ("" when it has none), and its native number.
QString FirstState(SQLSMALLINT type, SQLHANDLE handle, long& nativeError) {
  nativeError = 0;
  if (!handle) return {};
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR message[8] = {};
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLGetDiagRecW(type, handle, 1, state, &native, message,
                                      static_cast<SQLSMALLINT>(sizeof message / sizeof message[0]), &length);
  // The message buffer has only 8 units, so a usual message is truncated and the call answers
  // success with information. That is enough here, as the state and number still arrive whole.
  if (rc == SQL_NO_DATA || rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) return {};
  nativeError = native;
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5);
}

// Calls `found` with the state and the server's number of each diagnostic record of the handle, in
// order, until it answers true; whether one did.
template <typename Found>
bool AnyDiagRecord(SQLSMALLINT type, SQLHANDLE handle, Found found) {
  if (!handle) return false;
  for (SQLSMALLINT record = 1; record < 20; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[8] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message,
                                        static_cast<SQLSMALLINT>(sizeof message / sizeof message[0]), &length);
    if (rc == SQL_NO_DATA || rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) break;
    // A SQLSTATE has five characters, so the length is given rather than searched for.
    if (found(QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5), native)) return true;
  }
  return false;
}

// Whether a diagnostic record of the handle is, by the server's table, of `kind`; a record of the
// class "connection exception" (08) also tells a connection gone.
bool AnyRecordOf(SQLSMALLINT type, SQLHANDLE handle, AdoServer server, DbFailureKind kind) {
  return AnyDiagRecord(type, handle, [server, kind](const QString& state, SQLINTEGER native) {
    if (kind == DbFailureKind::kConnectionLost && state.startsWith(QLatin1String("08"))) return true;
    return ClassifyAdoFailure(server, native, state) == kind;
  });
}

// A failure the server answered about the statement itself (its data, a key, its text or rights,
// a rollback it chose, its time limit): the connection that brought the answer is alive.
bool StatementsOwnFailure(const QString& state) {
  // The first two characters of a SQLSTATE are its class: "23000" matches "23", while "08S01"
  // matches none. HYT00, the statement's time limit, is compared whole because other HY states,
  // such as HYT01 for the connection's time limit, say nothing of a living connection.
  static const char* const kClasses[] = {"21", "22", "23", "40", "42", "44"};
  for (const char* c : kClasses) {
    if (state.startsWith(QLatin1String(c))) return true;
  }
  return state == QLatin1String("HYT00");
}

// The driver's word that the connection is dead (drivers that cannot tell answer no).
bool ConnectionDead(SQLHDBC dbc) {
  // Starts as "not dead", and a refused attribute call also answers false, so only the driver's
  // explicit word counts.
  SQLUINTEGER dead = SQL_CD_FALSE;
  return Ok(SQLGetConnectAttrW(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE;
}

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 becomes "0.3" rather than
// "0.30000000000000004". Large values turn to exponents, 1e20 giving "1e+20". The result does not
// depend on the locale, and its longest form fits well within 64 characters.
QString FormatDouble(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

// Reads one column of the current row as text. False when the driver fails.
// `maxUnits` bounds a text's length in UTF-16 units; a longer one fails the read (`tooLong`).
bool ReadColumn(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type, QString& out, size_t maxUnits, bool& tooLong) {
  // Clearing first makes a NULL column come back as empty text with a true result, so callers
  // cannot tell it from an empty string.
  out.clear();
  SQLLEN indicator = 0;
  switch (type) {
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case SQL_DATETIME: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!Ok(SQLGetData(stmt, column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator))) return false;
      if (indicator == SQL_NULL_DATA) return true;
      char buffer[64];
      // Fractions of a second are dropped, and the zero-padded fields make these texts sort in
      // time order.
      std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u", static_cast<int>(ts.year),
                    static_cast<unsigned>(ts.month), static_cast<unsigned>(ts.day), static_cast<unsigned>(ts.hour),
                    static_cast<unsigned>(ts.minute), static_cast<unsigned>(ts.second));
      out = QString::fromLatin1(buffer);
      return true;
    }
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: {
      double value = 0;
      if (!Ok(SQLGetData(stmt, column, SQL_C_DOUBLE, &value, sizeof value, &indicator))) return false;
      if (indicator != SQL_NULL_DATA) out = FormatDouble(value);
      return true;
    }
    default:
      break;
  }
  // Everything else as wide text, in pieces as long as the driver has more.
  std::u16string text;
  // Each call delivers at most 1023 units and a terminator, and the indicator tells the bytes that
  // were left before that call. A text of 2500 units arrives as 1023 (5000 bytes left), 1023 (2954
  // left) and finally 454 (908 left), which ends the loop.
  for (;;) {
    char16_t buffer[1024];
    const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!Ok(rc)) return false;
    if (indicator == SQL_NULL_DATA) return true;
    const size_t room = sizeof buffer / sizeof buffer[0] - 1;
    // SQL_NO_TOTAL means the driver cannot tell how much is left, but the buffer is full. It must
    // be tested before the division, since it is a negative marker and not a length.
    if (indicator == SQL_NO_TOTAL || indicator / static_cast<SQLLEN>(sizeof(char16_t)) > static_cast<SQLLEN>(room)) {
      text.append(buffer, room);
      // Checking after each piece stops a huge text soon after it passes the bound, instead of
      // gathering it whole first.
      if (text.size() > maxUnits) {
        tooLong = true;
        return false;
      }
      continue;  // more to come
    }
    text.append(buffer, static_cast<size_t>(indicator) / sizeof(char16_t));
    break;
  }
  // The last piece, or a text that fitted in one, has not been measured yet.
  if (text.size() > maxUnits) {
    tooLong = true;
    return false;
  }
  out = QString::fromStdU16String(text);
  return true;
}

// Without a bound.
bool ReadColumn(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type, QString& out) {
  bool tooLong = false;
  return ReadColumn(stmt, column, type, out, SIZE_MAX, tooLong);
}

// Frees the statement handle on every way out of Run and GetTables. Both set the handle to null
// when its allocation fails, so the destructor then has nothing to free.
struct Statement {
  SQLHSTMT handle = SQL_NULL_HSTMT;
  ~Statement() {
    if (handle) SQLFreeHandle(SQL_HANDLE_STMT, handle);
  }
};

}  // namespace

// Inside a destructor the virtual call reaches this class's own Close, even if a derived class
// overrides it.
CAdo::~CAdo() { Close(); }

DbFailureKind ClassifyAdoFailure(AdoServer server, long native, const QString& state) {
  switch (server) {
    case AdoServer::kMySql: return db_failure::MySql(native, state);
    case AdoServer::kSqlServer: return db_failure::SqlServer(native, state);
    case AdoServer::kOracle: return db_failure::Oracle(native, state);
    case AdoServer::kUnknown: break;
  }
  // With no known server the native number has no agreed meaning, so the SQLSTATE alone decides.
  return db_failure::ByState(state);
}

// The two flags come from a search through the diagnostic records, while the state and number
// describe only the first. Testing the flags first therefore keeps a lost connection or duplicate
// key that a later record told. A lost connection outranks a duplicate key.
DbFailure CAdo::LastFailure() const {
  DbFailure failure;
  failure.native = m_native;
  failure.state = m_state;
  failure.text = m_error;
  if (m_connectionLost) {
    failure.kind = DbFailureKind::kConnectionLost;
  } else if (m_duplicateKey) {
    failure.kind = DbFailureKind::kDuplicateKey;
  } else if (m_native != 0 || !m_state.isEmpty()) {
    failure.kind = ClassifyAdoFailure(m_server, m_native, m_state);
  } else if (!m_error.isEmpty()) {
    failure.kind = DbFailureKind::kOther;  // the driver said nothing more
  }
  return failure;
}

// The error text is left alone: it stays readable until another failure replaces it or Open
// succeeds.
void CAdo::ClearFailure() {
  m_duplicateKey = false;
  m_state.clear();
  m_native = 0;
  m_connectionLost = false;
}

// The order matters: m_state must be filled before StatementsOwnFailure looks at it, and the
// diagnostics must be read before ConnectionDead calls the driver, because a call on the
// connection handle discards that handle's records.
void CAdo::Failed(short handleType, void* handle) {
  const auto type = static_cast<SQLSMALLINT>(handleType);
  m_error = Diagnostics(type, handle);
  m_duplicateKey = AnyRecordOf(type, handle, m_server, DbFailureKind::kDuplicateKey);
  m_state = FirstState(type, handle, m_native);
  m_connectionLost = AnyRecordOf(type, handle, m_server, DbFailureKind::kConnectionLost);
  // The driver is asked only when the records leave the question open. A state of "23000" proves
  // that the server replied, so it skips the question; "HY000" does not.
  if (!m_connectionLost && m_dbc && !StatementsOwnFailure(m_state)) {
    m_connectionLost = ConnectionDead(static_cast<SQLHDBC>(m_dbc));
  }
}

bool CAdo::Open(const QString& connection) {
  Close();
  ClearFailure();
  SQLHENV env = SQL_NULL_HENV;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    m_error = QStringLiteral("ODBC");
    return false;
  }
  // Storing each handle as soon as it exists lets Close release whatever a later failed step
  // leaves behind.
  m_env = env;
  // The driver manager requires the version before a connection handle can be allocated from this
  // environment.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    m_error = Diagnostics(SQL_HANDLE_ENV, env);
    Close();
    return false;
  }
  m_dbc = dbc;
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kAdoTimeoutSeconds), 0);
  // A connection whose statements may run longer waits that long for the server too.
  const SQLULEN connectionTimeout = std::max(kAdoTimeoutSeconds, m_queryTimeoutSeconds + kAdoTimeoutSlackSeconds);
  // With the defaults this is max(10, 10 + 5) = 15 seconds; a query limit of 60 gives 65, and one
  // of 2 stays at 10. The slack lets the statement's own limit strike first, which is a milder
  // failure than a lost connection.
  SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(connectionTimeout), 0);
  // The text is handed over as it stands and never kept, shown or logged.
  const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR*>(Wide(connection)), SQL_NTS, nullptr, 0,
                                         nullptr, SQL_DRIVER_NOPROMPT);
  if (!Ok(rc)) {
    // The text must be taken before Close frees the handle that holds it.
    m_error = Diagnostics(SQL_HANDLE_DBC, dbc);
    Close();
    return false;
  }
  m_connected = true;
  m_error.clear();
  ClearFailure();
  // Failures are read by the table of the server reached, whatever the engine's words: the
  // MariaDB and MySQL drivers pass on the server's and the client library's numbers.
  const auto info = [dbc](SQLUSMALLINT what) {
    // The last unit is withheld from the driver, so the zeroed buffer stays terminated. A refused
    // question gives an empty name, which matches no server below.
    SQLWCHAR text[256] = {};
    SQLSMALLINT length = 0;
    if (!Ok(SQLGetInfoW(dbc, what, text, sizeof text - sizeof(SQLWCHAR), &length))) return QString();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text)).toLower();
  };
  const QString driver = info(SQL_DRIVER_NAME), dbms = info(SQL_DBMS_NAME);
  if (driver.contains(QLatin1String("maodbc")) || driver.contains(QLatin1String("myodbc")) ||
      dbms.contains(QLatin1String("mariadb")) || dbms.contains(QLatin1String("mysql"))) {
    m_server = AdoServer::kMySql;
  } else if (dbms.contains(QLatin1String("sql server"))) {
    m_server = AdoServer::kSqlServer;
  } else if (dbms.contains(QLatin1String("oracle"))) {
    m_server = AdoServer::kOracle;
  } else {
    m_server = AdoServer::kUnknown;
  }
  return true;
}

// Rolls back before disconnecting, since ODBC refuses to disconnect while a transaction is open,
// and frees the connection before the environment it was allocated from. The nulled members make a
// second call do nothing. The error text survives, which Open needs when it closes after a failed
// login.
void CAdo::Close() {
  if (m_dbc) {
    auto* dbc = static_cast<SQLHDBC>(m_dbc);
    if (m_connected) {
      if (m_inTransaction) SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
      SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  if (m_env) SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(m_env));
  m_dbc = nullptr;
  m_env = nullptr;
  m_connected = false;
  m_inTransaction = false;
  m_server = AdoServer::kUnknown;
}

// Answers from the flag without asking the server: after a lost connection it stays true until
// Close, so ConnectionLost has to be asked as well.
bool CAdo::IsOpen() { return m_connected; }

bool CAdo::Execute(const QString& sql, const DbParams& params) { return Run(sql, params, nullptr); }

bool CAdo::Query(const QString& sql, DAdoResult& result, const DbParams& params) {
  // Emptying the result first means that a failure before the first fetch leaves no rows of an
  // earlier query behind.
  result = {};
  return Run(sql, params, &result);
}

// A null result marks a call from Execute, which wants no rows; otherwise the whole result is
// read. Apart from fetched rows, a failure at any step leaves the caller a false return and the
// reason in the failure members.
bool CAdo::Run(const QString& sql, const DbParams& params, DAdoResult* result) {
  ClearFailure();
  if (!m_connected) {
    m_error = QString::fromUtf8(kDbErrorNotOpen);
    return false;
  }
  auto* dbc = static_cast<SQLHDBC>(m_dbc);
  Statement stmt;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt.handle))) {
    stmt.handle = SQL_NULL_HSTMT;
    Failed(SQL_HANDLE_DBC, dbc);
    return false;
  }
  SQLSetStmtAttr(stmt.handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_queryTimeoutSeconds)), 0);
  if (!Ok(SQLPrepareW(stmt.handle, const_cast<SQLWCHAR*>(Wide(sql)), SQL_NTS))) {
    Failed(SQL_HANDLE_STMT, stmt.handle);
    return false;
  }

  // Every placeholder gets exactly one value.
  SQLSMALLINT placeholders = 0;
  // Checked before binding, as a missing value would only surface at execution and with a
  // driver-dependent message.
  if (!Ok(SQLNumParams(stmt.handle, &placeholders)) || static_cast<size_t>(placeholders) != params.size()) {
    m_error = QString::fromUtf8(kDbErrorParamCount);
    return false;
  }

  // The bound values live until the statement has run.
  const size_t n = params.size();
  // SQLBindParameter stores addresses and the driver reads through them in SQLExecute. The vectors
  // get their full size here and must not grow afterwards, or the bound addresses would dangle.
  std::vector<QString> texts(n);
  std::vector<int64_t> integers(n);
  std::vector<double> reals(n);
  std::vector<SQLLEN> lengths(n);
  for (size_t i = 0; i < n; ++i) {
    const DbParam& p = params[i];
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    // Stays an error if no case below binds the value, so an unbound parameter cannot reach
    // execution.
    SQLRETURN rc = SQL_ERROR;
    switch (p.kind()) {
      case DbParam::Kind::Text: {
        texts[i] = p.text();
        texts[i].detach();
        const auto units = static_cast<SQLULEN>(texts[i].size());
        // Lengths are in bytes while the column size is in UTF-16 units: "AB" has size 2 and
        // length 4. An empty text has length 0, which still means a value and not NULL, but states
        // size 1 because drivers may reject a zero size.
        lengths[i] = static_cast<SQLLEN>(units * sizeof(char16_t));
        rc = SQLBindParameter(stmt.handle, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, units > 0 ? units : 1,
                              0, const_cast<SQLWCHAR*>(Wide(texts[i])), lengths[i], &lengths[i]);
        break;
      }
      case DbParam::Kind::Integer:
        integers[i] = p.integer();
        // For a number the driver looks here only for the NULL marker, so 0 says that a value is
        // present.
        lengths[i] = 0;
        rc = SQLBindParameter(stmt.handle, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &integers[i], 0,
                              &lengths[i]);
        break;
      case DbParam::Kind::Real:
        reals[i] = p.real();
        lengths[i] = 0;
        rc = SQLBindParameter(stmt.handle, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &reals[i], 0,
                              &lengths[i]);
        break;
    }
    if (!Ok(rc)) {
      Failed(SQL_HANDLE_STMT, stmt.handle);
      return false;
    }
  }

  const SQLRETURN rc = SQLExecute(stmt.handle);
  if (rc == SQL_NO_DATA) {
    // A change that touched no row; it has no result rows either.
    if (!result) return true;
    m_error = QString::fromUtf8(kDbErrorNoResult);
    return false;
  }
  if (!Ok(rc)) {
    Failed(SQL_HANDLE_STMT, stmt.handle);
    return false;
  }
  if (!result) return true;

  SQLSMALLINT columns = 0;
  // A statement that ran but yields no columns, such as an UPDATE sent through Query, counts as a
  // failure.
  if (!Ok(SQLNumResultCols(stmt.handle, &columns)) || columns <= 0) {
    m_error = QString::fromUtf8(kDbErrorNoResult);
    return false;
  }
  // A column whose description fails keeps this type and is then read as wide text.
  std::vector<SQLSMALLINT> types(static_cast<size_t>(columns), SQL_VARCHAR);
  for (SQLSMALLINT c = 0; c < columns; ++c) {
    SQLWCHAR name[256];
    SQLSMALLINT nameLength = 0, decimals = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeColW(stmt.handle, static_cast<SQLUSMALLINT>(c + 1), name, 256, &nameLength, &types[c], &size,
                    &decimals, &nullable);
  }
  result->fieldCount = columns;
  size_t resultBytes = 0;  // the texts read so far, with what each cell costs besides
  for (;;) {
    const SQLRETURN fetched = SQLFetch(stmt.handle);
    if (fetched == SQL_NO_DATA) break;
    if (!Ok(fetched)) {
      // A failure midway discards the rows already read, so a caller gets the whole result or none
      // of it.
      Failed(SQL_HANDLE_STMT, stmt.handle);
      *result = {};
      return false;
    }
    std::vector<QString> row(static_cast<size_t>(columns));
    for (SQLSMALLINT c = 0; c < columns; ++c) {
      bool tooLong = false;
      // With a bound of 1000 bytes and 900 used, 50 units are left. The middle case keeps the
      // unsigned subtraction from wrapping around once the bound is reached, and a bound of 0
      // lifts the limit.
      const size_t leftUnits = m_maxResultBytes == 0 ? SIZE_MAX
                               : resultBytes >= m_maxResultBytes ? 0
                                                                 : (m_maxResultBytes - resultBytes) / sizeof(char16_t);
      if (!ReadColumn(stmt.handle, static_cast<SQLUSMALLINT>(c + 1), types[c], row[c], leftUnits, tooLong)) {
        if (tooLong) {
          // The driver has reported no error in this case, so its diagnostics would explain
          // nothing.
          m_error = QString::fromUtf8(kAdoResultTooLargeError);
        } else {
          Failed(SQL_HANDLE_STMT, stmt.handle);
        }
        *result = {};
        return false;
      }
      // The allowance above leaves out the cell's fixed cost, and dates and numbers ignore it, so
      // the sum is checked again. Continuing the example, a text of 45 units passes the read but
      // makes 900 + 32 + 90 = 1022 and fails here.
      resultBytes += kAdoCellBytes + static_cast<size_t>(row[c].size()) * sizeof(char16_t);
      if (m_maxResultBytes != 0 && resultBytes > m_maxResultBytes) {
        m_error = QString::fromUtf8(kAdoResultTooLargeError);
        *result = {};
        return false;
      }
    }
    result->rows.push_back(std::move(row));
  }
  return true;
}

bool CAdo::BeginTrans() {
  ClearFailure();
  if (!m_connected) {
    m_error = QString::fromUtf8(kDbErrorNotOpen);
    return false;
  }
  auto* dbc = static_cast<SQLHDBC>(m_dbc);
  // Transactions do not nest: one still open is rolled back, and its changes are lost, before the
  // new one starts.
  if (m_inTransaction) EndTrans(false);
  // ODBC has no call to begin a transaction; with automatic commit off, the next statement starts
  // one.
  if (!Ok(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
    Failed(SQL_HANDLE_DBC, dbc);
    return false;
  }
  m_inTransaction = true;
  return true;
}

bool CAdo::EndTrans(bool commit) {
  ClearFailure();
  // Without an open transaction this answers false but sets no new error text.
  if (!m_connected || !m_inTransaction) return false;
  auto* dbc = static_cast<SQLHDBC>(m_dbc);
  const bool ok = Ok(SQLEndTran(SQL_HANDLE_DBC, dbc, commit ? SQL_COMMIT : SQL_ROLLBACK));
  // Must come before automatic commit is switched back on, as that call on the same handle would
  // wipe the diagnostics.
  if (!ok) Failed(SQL_HANDLE_DBC, dbc);
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  // Cleared even when the commit or rollback failed, so the transaction counts as over and Close
  // will not try to end it again.
  m_inTransaction = false;
  return ok;
}

bool CAdo::CommitTrans() { return EndTrans(true); }

bool CAdo::RollbackTrans() { return EndTrans(false); }

bool CAdo::GetTables(std::set<std::string>& tables, bool ownSchemaOnly) {
  tables.clear();
  ClearFailure();
  if (!m_connected) {
    m_error = QString::fromUtf8(kDbErrorNotOpen);
    return false;
  }
  auto* dbc = static_cast<SQLHDBC>(m_dbc);
  // The current database, and the user's schema: tables of other databases do not count.
  QString catalog;
  {
    // If the driver names no current database the text stays empty, and the comparison below then
    // lets tables of all databases through. The user name works the same way for schemas.
    SQLWCHAR buffer[512] = {};
    SQLINTEGER length = 0;
    if (Ok(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, buffer, sizeof buffer - sizeof(SQLWCHAR), &length))) {
      catalog = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer));
    }
  }
  QString user;
  if (ownSchemaOnly) {
    SQLWCHAR buffer[512] = {};
    SQLSMALLINT length = 0;
    if (Ok(SQLGetInfoW(dbc, SQL_USER_NAME, buffer, sizeof buffer - sizeof(SQLWCHAR), &length))) {
      user = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer));
    }
  }

  Statement stmt;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt.handle))) {
    stmt.handle = SQL_NULL_HSTMT;
    Failed(SQL_HANDLE_DBC, dbc);
    return false;
  }
  // Listing tables keeps the default limit, whatever SetQueryTimeout was given.
  SQLSetStmtAttr(stmt.handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kAdoTimeoutSeconds), 0);
  static const char16_t kTableType[] = u"TABLE";
  // Null catalogue, schema and name leave the search unrestricted; the filtering is done row by
  // row below.
  const SQLRETURN rc = SQLTablesW(stmt.handle, nullptr, 0, nullptr, 0, nullptr, 0,
                                  const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(kTableType)), SQL_NTS);
  if (!Ok(rc)) {
    Failed(SQL_HANDLE_STMT, stmt.handle);
    return false;
  }
  for (;;) {
    const SQLRETURN fetched = SQLFetch(stmt.handle);
    if (fetched == SQL_NO_DATA) break;
    // A false return from here on may leave the set holding only some of the names.
    if (!Ok(fetched)) {
      Failed(SQL_HANDLE_STMT, stmt.handle);
      return false;
    }
    QString tableCatalog, schema, name, type;
    // The first four result columns are catalogue, schema, name and type. They are read in
    // ascending order because many drivers do not allow going back to an earlier column.
    if (!ReadColumn(stmt.handle, 1, SQL_WVARCHAR, tableCatalog) || !ReadColumn(stmt.handle, 2, SQL_WVARCHAR, schema) ||
        !ReadColumn(stmt.handle, 3, SQL_WVARCHAR, name) || !ReadColumn(stmt.handle, 4, SQL_WVARCHAR, type)) {
      Failed(SQL_HANDLE_STMT, stmt.handle);
      return false;
    }
    if (type != QLatin1String("TABLE")) continue;  // views and system tables
    // Only two known and different names exclude a table, and case is ignored: "Shop" matches
    // "SHOP". A row without a catalogue counts as belonging here.
    if (!catalog.isEmpty() && !tableCatalog.isEmpty() && tableCatalog.compare(catalog, Qt::CaseInsensitive) != 0) {
      continue;
    }
    if (ownSchemaOnly && !user.isEmpty() && !schema.isEmpty() && schema.compare(user, Qt::CaseInsensitive) != 0) {
      continue;
    }
    // Lookups must use lower-case names. Tables of different schemas that share a name, or names
    // that differ only in case, merge into one entry.
    tables.insert(name.toLower().toStdString());
  }
  return true;
}
