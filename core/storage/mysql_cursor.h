#pragma once
// What the MySQL engine's files share of the client library: the cursors of text results and the
// errors of a lost connection. Inside the engine only (it includes the library's header).

#include "core/storage/basic_db.h"
#include "core/storage/mysql_db.h"

#include <mysql.h>

#include <cstdint>
#include <mutex>
#include <set>

// The client's error of a lost connection ("lost connection"), also given to a statement that
// timed out.
inline constexpr unsigned kServerLost = 2013;
// Whether the error number means the connection is gone (by the server's table, db_failure.h).
inline bool MySqlConnectionGone(unsigned code) {
  return db_failure::MySql(static_cast<long>(code), QString()) == DbFailureKind::kConnectionLost;
}
// The server's refusal of a login (ER_ACCESS_DENIED_ERROR).
inline constexpr unsigned kMySqlAccessDenied = 1045;

// The two kinds of cursor of the engine, told apart without a virtual call on every read.
class MySqlCursorBase : public CDbCursor {
 public:
  explicit MySqlCursorBase(bool prepared) : prepared(prepared) {}
  const bool prepared;
};

// The cursor of a text result.
class MySqlCursor : public MySqlCursorBase {
 public:
  explicit MySqlCursor(MYSQL_RES* result) : MySqlCursorBase(false), result(result), fields(mysql_num_fields(result)) {}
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

// The sockets of the read-only queries in progress, shut down by a cancel.
struct CMySqlBasicDb::DReadStreams {
  std::mutex mutex;
  std::set<int> sockets;
  uint64_t cancels = 0;  // how many cancels there were: a query started before the last one fails
};
