// Rows sent as bound arrays: one prepared statement of one row's values, executed once for many
// rows. The values travel in the binary protocol (no text to build, quote and parse again), and a
// MariaDB server runs the rows as one statement: a row it refuses (a key stored already, a value or
// a trigger) fails the statement and leaves none of its rows stored, as a VALUES list of many rows
// does. A server without the bulk execution (MySQL's own) takes the rows one statement each.
#include "core/storage/mysql_db.h"

#include "core/storage/statement_text.h"

#include <mysql.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The values of `groups` rows laid out column by column, as the client library reads them for an
// array of rows. A column whose values are not all of one kind cannot be bound so (Layout fails).
class ColumnArrays {
 public:
  bool Layout(const DbParams& params, size_t columns, size_t groups) {
    binds_.assign(columns, MYSQL_BIND{});
    integers_.assign(columns, {});
    reals_.assign(columns, {});
    pointers_.assign(columns, {});
    lengths_.assign(columns, {});
    texts_.clear();
    texts_.reserve(params.size());
    for (size_t c = 0; c < columns; ++c) {
      const DbParam::Kind kind = params[c].kind();
      MYSQL_BIND& b = binds_[c];
      std::memset(&b, 0, sizeof b);
      switch (kind) {
        case DbParam::Kind::Integer: {
          std::vector<int64_t>& values = integers_[c];
          values.resize(groups);
          for (size_t g = 0; g < groups; ++g) {
            const DbParam& p = params[g * columns + c];
            if (p.kind() != kind) return false;
            values[g] = p.integer();
          }
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = values.data();
          break;
        }
        case DbParam::Kind::Real: {
          std::vector<double>& values = reals_[c];
          values.resize(groups);
          for (size_t g = 0; g < groups; ++g) {
            const DbParam& p = params[g * columns + c];
            if (p.kind() != kind) return false;
            values[g] = p.real();
          }
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = values.data();
          break;
        }
        case DbParam::Kind::Text: {
          std::vector<char*>& pointers = pointers_[c];
          std::vector<unsigned long>& lengths = lengths_[c];
          pointers.resize(groups);
          lengths.resize(groups);
          // A text the row before had too (the pass's time, a device's key) is converted once.
          const QString* last = nullptr;
          for (size_t g = 0; g < groups; ++g) {
            const DbParam& p = params[g * columns + c];
            if (p.kind() != kind) return false;
            if (!last || p.text() != *last) {
              texts_.push_back(p.text().toUtf8());
              last = &p.text();
            }
            QByteArray& utf8 = texts_.back();
            pointers[g] = utf8.data();
            lengths[g] = static_cast<unsigned long>(utf8.size());
          }
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = pointers.data();
          b.length = lengths.data();
          break;
        }
      }
    }
    return true;
  }
  MYSQL_BIND* data() { return binds_.data(); }

 private:
  std::vector<MYSQL_BIND> binds_;
  std::vector<std::vector<int64_t>> integers_;
  std::vector<std::vector<double>> reals_;
  std::vector<std::vector<char*>> pointers_;
  std::vector<std::vector<unsigned long>> lengths_;
  // The UTF-8 of the texts; never moved once a pointer to it is taken (reserved for every row).
  std::vector<QByteArray> texts_;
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

}  // namespace

bool CMySqlBasicDb::ServerTakesArrays(MYSQL* mysql) {
  unsigned long extended = 0;
  if (mariadb_get_infov(mysql, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended) != 0) return false;
  return (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
}

size_t CMySqlBasicDb::RowsPerArray() { return m_bulk ? kMySqlRowsPerArray : 0; }

CMySqlBasicDb::Outcome CMySqlBasicDb::PrepareArrayLocked(const QByteArray& sql, MYSQL_STMT*& statement) {
  if (m_arrayStatement && m_arraySql == sql) {
    statement = m_arrayStatement;
    return Outcome::kDone;
  }
  if (m_arrayStatement) mysql_stmt_close(m_arrayStatement);
  m_arrayStatement = nullptr;
  m_arraySql.clear();
  statement = mysql_stmt_init(m_mysql);
  if (!statement) {
    SetErrorFromLibraryLocked();
    return Outcome::kFailed;
  }
  if (mysql_stmt_prepare(statement, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) {
    const Outcome failed = StatementFailedLocked(statement);
    mysql_stmt_close(statement);
    statement = nullptr;
    return failed;
  }
  m_arrayStatement = statement;
  m_arraySql = sql;
  return Outcome::kDone;
}

CMySqlBasicDb::Outcome CMySqlBasicDb::ExecuteArrayLocked(MYSQL_STMT* statement, const DbParams& params,
                                                         size_t columns, size_t groups) {
  if (mysql_stmt_param_count(statement) != columns) {
    SetError(QString::fromUtf8(kDbErrorParamCount));
    return Outcome::kFailed;
  }
  ColumnArrays arrays;
  if (!arrays.Layout(params, columns, groups)) {
    SetError(QString::fromUtf8(kDbErrorParamCount));
    return Outcome::kFailed;
  }
  auto size = static_cast<unsigned int>(groups);
  if (mysql_stmt_attr_set(statement, STMT_ATTR_ARRAY_SIZE, &size) != 0 ||
      mysql_stmt_bind_param(statement, arrays.data()) != 0 || mysql_stmt_execute(statement) != 0) {
    return StatementFailedLocked(statement);
  }
  return Outcome::kDone;
}

bool CMySqlBasicDb::ExecuteRows(const QString& sql, const DbParams& params, size_t columns, std::vector<char>& done) {
  const size_t groups = columns ? params.size() / columns : 0;
  done.assign(groups, 0);
  if (groups == 0 || groups * columns != params.size() || groups > kMySqlRowsPerArray) {
    SetError(QString::fromUtf8(kDbErrorParamCount));
    return false;
  }
  // One row, values of mixed kinds in a column, or a server without arrays: a statement a row.
  if (groups == 1 || !m_bulk || !ColumnsOfOneKind(params, columns, groups)) {
    return CBasicDbEx::ExecuteRows(sql, params, columns, done);
  }
  const QByteArray utf8 = sql.toUtf8();
  bool single = false;
  const bool ok = RunGuarded(params, [&] {
    // A connection made again may reach another server.
    if (!m_bulk) {
      single = true;
      return Outcome::kUnsupported;
    }
    MYSQL_STMT* statement = nullptr;
    const Outcome prepared = PrepareArrayLocked(utf8, statement);
    if (prepared != Outcome::kDone) return prepared;
    return ExecuteArrayLocked(statement, params, columns, groups);
  });
  if (single) return CBasicDbEx::ExecuteRows(sql, params, columns, done);
  if (ok) done.assign(groups, 1);
  return ok;
}
