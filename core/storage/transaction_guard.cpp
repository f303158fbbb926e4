#include "core/storage/transaction_guard.h"

#include "core/storage/basic_db.h"

bool CTransactionGuard::Admits(QString& error) const {
  if (m_state != State::kLost) return true;
  error = QString::fromUtf8(kDbErrorTransactionLost);
  return false;
}

void CTransactionGuard::AfterFailure(const std::function<bool()>& stands) {
  if (m_state == State::kOpen && !stands()) m_state = State::kLost;
}

bool CTransactionGuard::AfterConnectionLost() {
  if (m_state == State::kNone) return true;
  // The server rolled the transaction back with its session: resending would store this row alone.
  m_state = State::kLost;
  return false;
}
