// The MySQL engine's transactions: begun, committed and rolled back on the connection, and what
// the server says of them after a statement of theirs failed.

#include "core/storage/mysql_db.h"

#include <mysql.h>

bool CMySqlBasicDb::ServerHoldsTransactionLocked() {
  DbFailure failure;
  {
    std::lock_guard<std::mutex> guard(m_errorMutex);
    failure.kind = m_errorKind;
  }
  // The server undid the statement alone (a key, a value, a trigger's refusal, a refusal of every
  // write): the session's status need not be asked.
  if (failure.StatementOnly()) return true;
  // An error's answer carries no status of the session: a statement that changes nothing brings
  // the server's word on whether the transaction still stands. The failure told stays the first.
  static constexpr char kNothing[] = "do 0";
  if (mysql_real_query(m_mysql, kNothing, sizeof kNothing - 1) != 0) return false;  // it cannot say
  unsigned int status = 0;
  return mariadb_get_infov(m_mysql, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0 &&
         (status & SERVER_STATUS_IN_TRANS) != 0;
}

void CMySqlBasicDb::EndLostTransactionLocked() {
  m_transaction.Ended();
  if (!m_mysql) return;  // the server rolled it back with its connection
  // The server may still hold it (its status could not be asked): rolled back now, or the next
  // "start transaction" would commit what it holds. A connection that cannot roll back is given
  // up, and the server rolls the transaction back with it. The failure told stays the first.
  static constexpr char kRollback[] = "rollback";
  if (mysql_real_query(m_mysql, kRollback, sizeof kRollback - 1) != 0) DropConnectionLocked();
}

bool CMySqlBasicDb::BeginTransaction() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transaction.Ended();
  }
  // Outside a transaction still: a connection lost meanwhile is made again and the word resent.
  if (!Execute(QStringLiteral("start transaction"))) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_transaction.Began();
  return true;
}

bool CMySqlBasicDb::CommitTransaction() {
  bool open;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    open = m_transaction.Open();
    if (m_transaction.Lost()) {
      EndLostTransactionLocked();
      return false;
    }
  }
  // The commit itself runs inside the transaction: a connection lost now is not resent either.
  const bool ok = open && Execute(QStringLiteral("commit"));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_transaction.Ended();
  return ok;
}

bool CMySqlBasicDb::RollbackTransaction() {
  bool open;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_transaction.Lost()) {
      EndLostTransactionLocked();
      return true;
    }
    open = m_transaction.Open() && m_mysql;
    m_transaction.Ended();
  }
  return !open || Execute(QStringLiteral("rollback"));
}
