// Rows sent with parameter arrays through ODBC: one prepared statement of one row's values,
// executed once for many rows with the values bound column by column. The driver reports each
// row's fate in a status array; a row it reports done is written (in the caller's transaction), any
// other is written again singly by the caller, which learns its fate so.
#include "core/storage/ado.h"
#include "core/storage/ado_db.h"
#include "core/storage/statement_text.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

struct ArrayStatement {
  SQLHSTMT handle = SQL_NULL_HSTMT;
  ~ArrayStatement() {
    if (handle) SQLFreeHandle(SQL_HANDLE_STMT, handle);
  }
};

// Whether every column's values are of one kind, so they bind as one array each.
bool ColumnsOfOneKind(const DbParams& params, size_t columns, size_t groups) {
  for (size_t g = 1; g < groups; ++g) {
    for (size_t c = 0; c < columns; ++c) {
      if (params[g * columns + c].kind() != params[c].kind()) return false;
    }
  }
  return true;
}

// One column's values for all rows, as the driver reads them: numbers in an array of their own,
// texts as UTF-16 in cells of the column's longest text (and a terminator), with their byte lengths.
struct ColumnArray {
  std::vector<int64_t> integers;
  std::vector<double> reals;
  std::vector<char16_t> units;
  std::vector<SQLLEN> lengths;
  size_t cell = 0;  // UTF-16 units of a text cell, its terminator included
};

}  // namespace

CAdo::ArrayOutcome CAdo::ExecuteArray(const QString& sql, const DbParams& params, size_t columns,
                                      std::vector<char>& done) {
  ClearFailure();
  const size_t groups = columns ? params.size() / columns : 0;
  done.assign(groups, 0);
  if (!m_connected) {
    m_error = QString::fromUtf8(kDbErrorNotOpen);
    return ArrayOutcome::kFailed;
  }
  if (groups == 0 || groups * columns != params.size()) {
    m_error = QString::fromUtf8(kDbErrorParamCount);
    return ArrayOutcome::kFailed;
  }
  auto* dbc = static_cast<SQLHDBC>(m_dbc);
  ArrayStatement stmt;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt.handle))) {
    stmt.handle = SQL_NULL_HSTMT;
    Failed(SQL_HANDLE_DBC, dbc);
    return ArrayOutcome::kFailed;
  }
  SQLSetStmtAttr(stmt.handle, SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_queryTimeoutSeconds)), 0);
  // The driver takes arrays when it keeps the size asked for (a driver without them refuses the
  // attribute or changes the value to 1).
  std::vector<SQLUSMALLINT> status(groups, SQL_PARAM_UNUSED);
  SQLULEN processed = 0;
  SQLULEN kept = 0;
  if (!Ok(SQLSetStmtAttr(stmt.handle, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN),
                         0)) ||
      !Ok(SQLSetStmtAttr(stmt.handle, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(groups)),
                         0)) ||
      !Ok(SQLGetStmtAttr(stmt.handle, SQL_ATTR_PARAMSET_SIZE, &kept, 0, nullptr)) || kept != groups ||
      !Ok(SQLSetStmtAttr(stmt.handle, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0)) ||
      !Ok(SQLSetStmtAttr(stmt.handle, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0))) {
    return ArrayOutcome::kUnsupported;
  }
  const QString statement = sql;
  if (!Ok(SQLPrepareW(stmt.handle, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(statement.utf16())),
                      SQL_NTS))) {
    Failed(SQL_HANDLE_STMT, stmt.handle);
    return ArrayOutcome::kFailed;
  }
  SQLSMALLINT placeholders = 0;
  if (!Ok(SQLNumParams(stmt.handle, &placeholders)) || static_cast<size_t>(placeholders) != columns) {
    m_error = QString::fromUtf8(kDbErrorParamCount);
    return ArrayOutcome::kFailed;
  }

  // The bound arrays live until the statement has run.
  std::vector<ColumnArray> arrays(columns);
  for (size_t c = 0; c < columns; ++c) {
    ColumnArray& a = arrays[c];
    const auto number = static_cast<SQLUSMALLINT>(c + 1);
    SQLRETURN rc = SQL_ERROR;
    a.lengths.assign(groups, 0);
    switch (params[c].kind()) {
      case DbParam::Kind::Integer:
        a.integers.resize(groups);
        for (size_t g = 0; g < groups; ++g) a.integers[g] = params[g * columns + c].integer();
        rc = SQLBindParameter(stmt.handle, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, a.integers.data(),
                              sizeof(int64_t), a.lengths.data());
        break;
      case DbParam::Kind::Real:
        a.reals.resize(groups);
        for (size_t g = 0; g < groups; ++g) a.reals[g] = params[g * columns + c].real();
        rc = SQLBindParameter(stmt.handle, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, a.reals.data(),
                              sizeof(double), a.lengths.data());
        break;
      case DbParam::Kind::Text: {
        size_t longest = 1;
        for (size_t g = 0; g < groups; ++g) {
          longest = std::max(longest, static_cast<size_t>(params[g * columns + c].text().size()));
        }
        a.cell = longest + 1;
        a.units.assign(groups * a.cell, u'\0');
        for (size_t g = 0; g < groups; ++g) {
          const QString& text = params[g * columns + c].text();
          std::memcpy(a.units.data() + g * a.cell, text.utf16(), static_cast<size_t>(text.size()) * sizeof(char16_t));
          a.lengths[g] = static_cast<SQLLEN>(static_cast<size_t>(text.size()) * sizeof(char16_t));
        }
        rc = SQLBindParameter(stmt.handle, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, longest, 0,
                              a.units.data(), static_cast<SQLLEN>(a.cell * sizeof(char16_t)), a.lengths.data());
        break;
      }
    }
    if (!Ok(rc)) {
      Failed(SQL_HANDLE_STMT, stmt.handle);
      return ArrayOutcome::kFailed;
    }
  }

  const SQLRETURN rc = SQLExecute(stmt.handle);
  if (rc == SQL_NO_DATA) {
    done.assign(groups, 1);
    return ArrayOutcome::kDone;
  }
  bool whole = Ok(rc);
  for (size_t g = 0; g < groups; ++g) {
    // A row is done only when the driver says so of it; a failed execution may leave a row's
    // status as it was set here (unused).
    done[g] = status[g] == SQL_PARAM_SUCCESS || status[g] == SQL_PARAM_SUCCESS_WITH_INFO ? 1 : 0;
    if (!done[g]) whole = false;
  }
  if (whole) return ArrayOutcome::kDone;
  Failed(SQL_HANDLE_STMT, stmt.handle);
  if (m_error.isEmpty()) m_error = QString::fromUtf8(kDbErrorNoResult);
  return ArrayOutcome::kFailed;
}

size_t CAdoDb::RowsPerArray() { return m_arrays ? kAdoRowsPerArray : 0; }

bool CAdoDb::ExecuteRows(const QString& sql, const DbParams& params, size_t columns, std::vector<char>& done) {
  const size_t groups = columns ? params.size() / columns : 0;
  done.assign(groups, 0);
  if (groups == 0 || groups * columns != params.size() || groups > kAdoRowsPerArray) {
    SetError(QString::fromUtf8(kDbErrorParamCount));
    return false;
  }
  if (groups == 1 || !m_arrays || !ColumnsOfOneKind(params, columns, groups)) {
    return CBasicDbEx::ExecuteRows(sql, params, columns, done);
  }
  if (!storage_text::ParamsValid(params)) {
    SetError(QString::fromUtf8(kDbErrorBadNumber));
    return false;
  }
  std::lock_guard lock(m_mutex);
  bool unsupported = false;
  const bool ok = RunLocked([&] {
    const CAdo::ArrayOutcome outcome = m_ado.ExecuteArray(sql, params, columns, done);
    // Nothing was sent: no failure of the database's.
    if (outcome == CAdo::ArrayOutcome::kUnsupported) unsupported = true;
    return outcome != CAdo::ArrayOutcome::kFailed;
  });
  if (!unsupported) return ok;
  m_arrays = false;
  return CBasicDbEx::ExecuteRows(sql, params, columns, done);
}
