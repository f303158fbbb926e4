// The SQLite engine's transactions and savepoints, and what a failure says of the database as a
// whole.

#include "core/storage/sqlite_db.h"

#include <sqlite3.h>

// The write lock is taken at the start: once the transaction is open, no statement in it waits for
// another connection, so a batch is stored whole or not at all.
bool CSqliteDb::BeginTransaction() {
  const bool ok = Execute(QStringLiteral("begin immediate transaction"));
  m_inTransaction = ok;
  return ok;
}

// A transaction written into a file that has left its path is not committed there.
bool CSqliteDb::CommitTransaction() {
  const bool ok = !RefuseIfMoved() && Execute(QStringLiteral("commit transaction"));
  // A refused commit may leave the transaction open: the caller ends it with a rollback.
  if (ok) m_inTransaction = false;
  return ok;
}

// SQLite may have rolled the transaction back by itself (a full disk): there is nothing to do then,
// and the failure that ended it stays the last error.
bool CSqliteDb::RollbackTransaction() {
  m_inTransaction = false;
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

DbFailure CSqliteDb::LastFailure() {
  DbFailure failure;
  {
    std::lock_guard<std::mutex> guard(m_errorMutex);
    failure.kind = m_errorKind;
    failure.native = m_errorCode;
    failure.text = m_error;
  }
  if (failure.Failed() && m_inTransaction && m_db) {
    sqlite3_mutex* mutex = sqlite3_db_mutex(m_db);
    sqlite3_mutex_enter(mutex);
    const bool ended = sqlite3_get_autocommit(m_db) != 0;
    sqlite3_mutex_leave(mutex);
    if (ended) failure.kind = DbFailureKind::kTransactionLost;
  }
  return failure;
}
