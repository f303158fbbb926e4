// The MySQL engine's transactions: begun, committed and rolled back on the connection, and what
// the server says of them after a statement of theirs failed.

#include "core/storage/mysql_db.h"

#include <mysql.h>

namespace {

// The server could not take the statement now: a lock wait that timed out, the deadlock's victim.
constexpr unsigned kLockWaitTimeout = 1205;
constexpr unsigned kDeadlock = 1213;

}  // namespace

void CMySqlBasicDb::CheckTransactionLocked() {
  // An error's answer carries no status of the session: a statement that changes nothing brings
  // the server's word on whether the transaction still stands. The failure told stays the first.
  static constexpr char kNothing[] = "do 0";
  bool stands = mysql_real_query(m_mysql, kNothing, sizeof kNothing - 1) == 0;
  if (stands) {
    unsigned int status = 0;
    stands = mariadb_get_infov(m_mysql, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0 &&
             (status & SERVER_STATUS_IN_TRANS) != 0;
  }
  if (stands) return;
  // The server rolled the transaction back (or cannot say): nothing more of it is sent.
  m_inTransaction = false;
  m_transactionLost = true;
}

bool CMySqlBasicDb::TransactionStands() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_transactionLost;
}

bool CMySqlBasicDb::LastErrorIsBusy() {
  std::lock_guard<std::mutex> guard(m_errorMutex);
  return m_errorCode == kLockWaitTimeout || m_errorCode == kDeadlock;
}

bool CMySqlBasicDb::BeginTransaction() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inTransaction = false;
    m_transactionLost = false;
  }
  if (!Execute(QStringLiteral("start transaction"))) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inTransaction = true;
  m_transactionLost = false;
  return true;
}

bool CMySqlBasicDb::CommitTransaction() {
  bool lost;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    lost = m_transactionLost || !m_inTransaction;
  }
  // The commit itself runs inside the transaction: a connection lost now is not resent either.
  const bool ok = !lost && Execute(QStringLiteral("commit"));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inTransaction = false;
  m_transactionLost = false;
  return ok;
}

bool CMySqlBasicDb::RollbackTransaction() {
  bool open;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    open = m_inTransaction && !m_transactionLost && m_mysql;
    m_inTransaction = false;
    m_transactionLost = false;
  }
  // A lost transaction was rolled back by the server with its connection.
  return !open || Execute(QStringLiteral("rollback"));
}
