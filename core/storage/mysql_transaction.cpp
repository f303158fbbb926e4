// The MySQL engine's transactions: begun, committed and rolled back on the connection, and what
// the server says of them after a statement of theirs failed.

#include "core/storage/mysql_db.h"

#include <mysql.h>

namespace {

// The server could not take the statement now: a lock wait that timed out, the deadlock's victim.
constexpr unsigned kLockWaitTimeout = 1205;
constexpr unsigned kDeadlock = 1213;

// The server takes no write now, whatever the row: read-only (--read-only, a read-only
// transaction or table), no right to insert (table or column), a full table or disk.
constexpr unsigned kRefusesWrites[] = {
    1290,  // ER_OPTION_PREVENTS_STATEMENT: --read-only
    1792,  // ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION
    1036,  // ER_OPEN_AS_READONLY: a read-only table
    1142,  // ER_TABLEACCESS_DENIED_ERROR: no INSERT right
    1143,  // ER_COLUMNACCESS_DENIED_ERROR
    1044,  // ER_DBACCESS_DENIED_ERROR
    1114,  // ER_RECORD_FILE_FULL: the table is full
    1021,  // ER_DISK_FULL
};

// Failures after which the transaction stands for certain: the server undid the statement alone
// (a key, a value, a trigger's refusal, a refusal of every write), so the session's status need
// not be asked.
constexpr unsigned kStatementOnly[] = {
    1062, 1586,              // a duplicate key
    1644,                    // a trigger's SIGNAL
    1048, 1264, 1265, 1292,  // a value: NULL, out of range, truncated, a bad date-time
    1366, 1406,              // a bad value for the column, data too long
};

template <size_t N>
bool Among(unsigned code, const unsigned (&codes)[N]) {
  for (unsigned c : codes) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace

bool CMySqlBasicDb::ServerHoldsTransactionLocked() {
  unsigned code;
  {
    std::lock_guard<std::mutex> guard(m_errorMutex);
    code = m_errorCode;
  }
  if (Among(code, kStatementOnly) || Among(code, kRefusesWrites)) return true;
  // An error's answer carries no status of the session: a statement that changes nothing brings
  // the server's word on whether the transaction still stands. The failure told stays the first.
  static constexpr char kNothing[] = "do 0";
  if (mysql_real_query(m_mysql, kNothing, sizeof kNothing - 1) != 0) return false;  // it cannot say
  unsigned int status = 0;
  return mariadb_get_infov(m_mysql, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0 &&
         (status & SERVER_STATUS_IN_TRANS) != 0;
}

bool CMySqlBasicDb::TransactionStands() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_transaction.Lost();
}

bool CMySqlBasicDb::ConnectionLost() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_opened && !m_mysql;
}

bool CMySqlBasicDb::LastErrorIsBusy() {
  std::lock_guard<std::mutex> guard(m_errorMutex);
  return m_errorCode == kLockWaitTimeout || m_errorCode == kDeadlock;
}

bool CMySqlBasicDb::LastErrorRefusesWrites() {
  std::lock_guard<std::mutex> guard(m_errorMutex);
  return Among(m_errorCode, kRefusesWrites);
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
    open = m_transaction.Open() && m_mysql;
    m_transaction.Ended();
  }
  // A lost transaction was rolled back by the server with its connection.
  return !open || Execute(QStringLiteral("rollback"));
}
