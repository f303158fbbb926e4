#include "core/storage/db_failure.h"

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>

namespace {

using K = DbFailureKind;

struct Entry {
  long code;
  DbFailureKind kind;
};

// A server's table: its numbers first; a number it does not list is read by its SQLSTATE where one
// came with it, an outage otherwise.
DbFailureKind Look(std::initializer_list<Entry> table, long code, const QString& state) {
  const auto found = std::find_if(table.begin(), table.end(), [code](const Entry& e) { return e.code == code; });
  if (found != table.end()) return found->kind;
  return db_failure::ByState(state);
}

}  // namespace

const char* DbFailureKindName(DbFailureKind kind) {
  switch (kind) {
    case K::kNone: return "none";
    case K::kReadingRefused: return "reading refused";
    case K::kDuplicateKey: return "duplicate key";
    case K::kBusy: return "busy";
    case K::kRefusesWrites: return "refuses writes";
    case K::kConnectionLost: return "connection lost";
    case K::kTransactionLost: return "transaction lost";
    case K::kOther: return "other";
  }
  return "?";
}

namespace db_failure {

DbFailureKind ByState(const QString& state) {
  if (state.size() != 5) return K::kOther;
  if (state.startsWith(QLatin1String("08"))) return K::kConnectionLost;  // connection exception
  // Integrity constraint violation, data exception, a trigger's or procedure's own exception.
  if (state.startsWith(QLatin1String("23")) || state.startsWith(QLatin1String("22")) ||
      state == QLatin1String("45000")) {
    return K::kReadingRefused;
  }
  if (state.startsWith(QLatin1String("40")) || state.startsWith(QLatin1String("HYT"))) return K::kBusy;
  if (state == QLatin1String("25006") || state == QLatin1String("42501")) return K::kRefusesWrites;
  return K::kOther;
}

DbFailureKind MySql(long code, const QString& state) {
  return Look(
      {
          // The row: a value its column will not take, a trigger's SIGNAL, a constraint of the row.
          {1048, K::kReadingRefused},  // ER_BAD_NULL_ERROR
          {1263, K::kReadingRefused},  // ER_WARN_NULL_TO_NOTNULL
          {1264, K::kReadingRefused},  // ER_WARN_DATA_OUT_OF_RANGE
          {1265, K::kReadingRefused},  // WARN_DATA_TRUNCATED
          {1292, K::kReadingRefused},  // ER_TRUNCATED_WRONG_VALUE
          {1365, K::kReadingRefused},  // ER_DIVISION_BY_ZERO
          {1366, K::kReadingRefused},  // ER_TRUNCATED_WRONG_VALUE_FOR_FIELD
          {1367, K::kReadingRefused},  // ER_ILLEGAL_VALUE_FOR_TYPE
          {1406, K::kReadingRefused},  // ER_DATA_TOO_LONG
          {1411, K::kReadingRefused},  // ER_WRONG_VALUE_FOR_TYPE
          {1644, K::kReadingRefused},  // ER_SIGNAL_EXCEPTION
          {1690, K::kReadingRefused},  // ER_DATA_OUT_OF_RANGE
          {1216, K::kReadingRefused},  // ER_NO_REFERENCED_ROW
          {1452, K::kReadingRefused},  // ER_NO_REFERENCED_ROW_2
          {3819, K::kReadingRefused},  // ER_CHECK_CONSTRAINT_VIOLATED (MySQL)
          {4025, K::kReadingRefused},  // ER_CONSTRAINT_FAILED (MariaDB)
          {1062, K::kDuplicateKey},    // ER_DUP_ENTRY
          {1586, K::kDuplicateKey},    // ER_DUP_ENTRY_WITH_KEY_NAME
          // 23000 that is no fault of the row.
          {1052, K::kOther},  // ER_NON_UNIQ_ERROR: an ambiguous column
          {1169, K::kOther},  // ER_DUP_UNIQUE: the table cannot be written
          {1022, K::kOther},  // ER_DUP_KEY: the same
          // Now: a lock, a deadlock (which also ends the transaction), a read lock of the session.
          {1205, K::kBusy},  // ER_LOCK_WAIT_TIMEOUT
          {1213, K::kBusy},  // ER_LOCK_DEADLOCK
          {1223, K::kBusy},  // ER_CANT_UPDATE_WITH_READLOCK
          // No write now, whatever the row.
          {1290, K::kRefusesWrites},  // ER_OPTION_PREVENTS_STATEMENT: --read-only
          {1792, K::kRefusesWrites},  // ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION
          {1836, K::kRefusesWrites},  // ER_READ_ONLY_MODE
          {1874, K::kRefusesWrites},  // ER_INNODB_READ_ONLY
          {1036, K::kRefusesWrites},  // ER_OPEN_AS_READONLY
          {1142, K::kRefusesWrites},  // ER_TABLEACCESS_DENIED_ERROR: no INSERT right
          {1143, K::kRefusesWrites},  // ER_COLUMNACCESS_DENIED_ERROR
          {1044, K::kRefusesWrites},  // ER_DBACCESS_DENIED_ERROR
          {1227, K::kRefusesWrites},  // ER_SPECIFIC_ACCESS_DENIED_ERROR
          {1226, K::kRefusesWrites},  // ER_USER_LIMIT_REACHED: the account's quota
          {1114, K::kRefusesWrites},  // ER_RECORD_FILE_FULL
          {1021, K::kRefusesWrites},  // ER_DISK_FULL
          // The session is gone, or none can be had.
          {2002, K::kConnectionLost},  // CR_CONNECTION_ERROR
          {2003, K::kConnectionLost},  // CR_CONN_HOST_ERROR
          {2005, K::kConnectionLost},  // CR_UNKNOWN_HOST
          {2006, K::kConnectionLost},  // CR_SERVER_GONE_ERROR
          {2013, K::kConnectionLost},  // CR_SERVER_LOST
          {2026, K::kConnectionLost},  // CR_SSL_CONNECTION_ERROR
          {2055, K::kConnectionLost},  // CR_SERVER_LOST_EXTENDED
          {1040, K::kConnectionLost},  // ER_CON_COUNT_ERROR
          {1045, K::kConnectionLost},  // ER_ACCESS_DENIED_ERROR (at the login)
          {1053, K::kConnectionLost},  // ER_SERVER_SHUTDOWN
          {1152, K::kConnectionLost},  // ER_ABORTING_CONNECTION
          {1184, K::kConnectionLost},  // ER_NEW_ABORTING_CONNECTION
          {1927, K::kConnectionLost},  // ER_CONNECTION_KILLED
          {4031, K::kConnectionLost},  // ER_CLIENT_INTERACTION_TIMEOUT
      },
      code, state);
}

DbFailureKind Sqlite(int extendedCode) {
  switch (extendedCode) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE: return K::kDuplicateKey;
    case SQLITE_CONSTRAINT_COMMITHOOK: return K::kOther;  // the commit, not a row
    default: break;
  }
  switch (extendedCode & 0xff) {
    case SQLITE_CONSTRAINT:  // NOT NULL, CHECK, a foreign key, a trigger's RAISE
    case SQLITE_MISMATCH:    // a value of the wrong type for the column
    case SQLITE_TOOBIG:      // a value too big
      return K::kReadingRefused;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return K::kBusy;
    case SQLITE_READONLY:  // a read-only file or folder, a connection that may only read
    case SQLITE_FULL:      // the disk, or the file's page limit
    case SQLITE_IOERR:     // the file cannot be written
    case SQLITE_CANTOPEN:  // the file (or its journal) cannot be opened
    case SQLITE_PERM:      // no access to the file
    case SQLITE_AUTH:      // the authorizer's refusal
      return K::kRefusesWrites;
    default:  // SQLITE_ERROR (no such table or column), SQLITE_CORRUPT, SQLITE_NOTADB, ...
      return K::kOther;
  }
}

DbFailureKind SqlServer(long code, const QString& state) {
  if (code >= 50000) return K::kReadingRefused;  // RAISERROR or THROW of a trigger
  return Look(
      {
          {515, K::kReadingRefused},   // NULL into a column that takes none
          {547, K::kReadingRefused},   // a CHECK or FOREIGN KEY constraint
          {2628, K::kReadingRefused},  // string or binary data would be truncated
          {8152, K::kReadingRefused},  // the same, older servers
          {8115, K::kReadingRefused},  // arithmetic overflow
          {220, K::kReadingRefused},   // arithmetic overflow for a small type
          {232, K::kReadingRefused},   // arithmetic overflow for a type
          {241, K::kReadingRefused},   // a date or time that does not convert
          {242, K::kReadingRefused},   // a date out of range
          {245, K::kReadingRefused},   // a conversion that fails
          {8114, K::kReadingRefused},  // a conversion that fails
          {2627, K::kDuplicateKey},    // PRIMARY KEY constraint
          {2601, K::kDuplicateKey},    // unique index
          {1205, K::kBusy},            // the deadlock's victim
          {1222, K::kBusy},            // lock request time-out
          {3906, K::kRefusesWrites},   // a read-only database
          {3908, K::kRefusesWrites},   // a read-only database, in a transaction
          {229, K::kRefusesWrites},    // permission denied on the object
          {230, K::kRefusesWrites},    // permission denied on the column
          {262, K::kRefusesWrites},    // permission denied in the database
          {1105, K::kRefusesWrites},   // a full filegroup
          {9002, K::kRefusesWrites},   // a full transaction log
          {233, K::kConnectionLost},   // no process at the other end of the pipe
          {10053, K::kConnectionLost}, // the connection was aborted
          {10054, K::kConnectionLost}, // the connection was reset
          {20047, K::kConnectionLost}, // FreeTDS: the connection is dead
      },
      code, state);
}

DbFailureKind Oracle(long code, const QString& state) {
  if (code >= 20000 && code <= 20999) return K::kReadingRefused;  // RAISE_APPLICATION_ERROR of a trigger
  return Look(
      {
          {1400, K::kReadingRefused},   // NULL into a column that takes none
          {1407, K::kReadingRefused},   // NULL by an update
          {1401, K::kReadingRefused},   // a value too large for the column
          {12899, K::kReadingRefused},  // the same, with the sizes
          {1438, K::kReadingRefused},   // a value larger than the column's precision
          {1722, K::kReadingRefused},   // an invalid number
          {1830, K::kReadingRefused},   // date format: the picture ends early
          {1840, K::kReadingRefused},   // a value too short for the date format
          {1841, K::kReadingRefused},   // a year out of range
          {1843, K::kReadingRefused},   // an invalid month
          {1847, K::kReadingRefused},   // an invalid day of the month
          {1858, K::kReadingRefused},   // a letter where a digit was expected
          {1861, K::kReadingRefused},   // a literal that does not match the format
          {2290, K::kReadingRefused},   // a CHECK constraint
          {2291, K::kReadingRefused},   // a parent key not found
          {1, K::kDuplicateKey},        // a unique constraint
          {60, K::kBusy},               // a deadlock
          {54, K::kBusy},               // a resource busy
          {51, K::kBusy},               // a time-out waiting for a resource
          {30006, K::kBusy},            // a resource busy, the wait timed out
          {16000, K::kRefusesWrites},   // a read-only database
          {1031, K::kRefusesWrites},    // insufficient privileges
          {1653, K::kRefusesWrites},    // a table that cannot extend
          {1654, K::kRefusesWrites},    // an index that cannot extend
          {1688, K::kRefusesWrites},    // a partition that cannot extend
          {1536, K::kRefusesWrites},    // a tablespace quota exceeded
          {1950, K::kRefusesWrites},    // no privileges on the tablespace
          {257, K::kRefusesWrites},     // the archiver is stuck
          {30036, K::kRefusesWrites},   // the undo tablespace is full
          {1552, K::kRefusesWrites},    // a rollback segment that cannot be used
          {28, K::kConnectionLost},     // the session was killed
          {1012, K::kConnectionLost},   // not logged on
          {1033, K::kConnectionLost},   // starting up or shutting down
          {1034, K::kConnectionLost},   // not available
          {1089, K::kConnectionLost},   // an immediate shutdown
          {1092, K::kConnectionLost},   // the instance ended, the session with it
          {3113, K::kConnectionLost},   // end-of-file on the communication channel
          {3114, K::kConnectionLost},   // not connected
          {3135, K::kConnectionLost},   // the connection lost contact
          {12537, K::kConnectionLost},  // the connection was closed
          {12541, K::kConnectionLost},  // no listener
          {12560, K::kConnectionLost},  // a protocol adapter error
          {12170, K::kConnectionLost},  // a connect time-out
      },
      code, state);
}

}  // namespace db_failure
