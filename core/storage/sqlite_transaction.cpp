// The SQLite engine's transactions and savepoints, and what a failure says of the database as a
// whole.

#include "core/storage/sqlite_db.h"

#include <sqlite3.h>

// The write lock is taken at the start: once the transaction is open, no statement in it waits for
// another connection, so a batch is stored whole or not at all.
bool CSqliteDb::BeginTransaction() { return Execute(QStringLiteral("begin immediate transaction")); }

// A transaction written into a file that has left its path is not committed there.
bool CSqliteDb::CommitTransaction() { return !RefuseIfMoved() && Execute(QStringLiteral("commit transaction")); }

// SQLite may have rolled the transaction back by itself (a full disk): there is nothing to do then,
// and the failure that ended it stays the last error.
bool CSqliteDb::RollbackTransaction() {
  if (m_db && sqlite3_get_autocommit(m_db) != 0) return true;
  return Execute(QStringLiteral("rollback transaction"));
}

// The savepoint statements are kept prepared: a pass of single readings sets one a reading.
bool CSqliteDb::SetSavepoint() {
  // (None to release at the first of a transaction: that failure is of no account.)
  StepKept("release savepoint orv_reading");
  return StepKept("savepoint orv_reading");
}

bool CSqliteDb::RollbackToSavepoint() { return StepKept("rollback to savepoint orv_reading"); }

bool CSqliteDb::TransactionStands() {
  if (!m_db) return false;
  sqlite3_mutex* mutex = sqlite3_db_mutex(m_db);
  sqlite3_mutex_enter(mutex);
  const bool open = sqlite3_get_autocommit(m_db) == 0;
  sqlite3_mutex_leave(mutex);
  return open;
}

bool CSqliteDb::LastErrorRefusesWrites() {
  std::lock_guard<std::mutex> guard(m_errorMutex);
  switch (m_errorCode & 0xff) {
    case SQLITE_READONLY:  // a read-only file or folder, a database opened read-only
    case SQLITE_FULL:      // the disk, or the file's page limit
    case SQLITE_IOERR:     // the file cannot be written
    case SQLITE_CANTOPEN:  // the file (or its journal) cannot be opened
    case SQLITE_PERM:      // no access to the file
      return true;
    default:
      return false;
  }
}
