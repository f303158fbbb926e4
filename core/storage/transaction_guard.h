#pragma once
// What a server engine keeps of the transaction open on its connection, and its one rule: a
// transaction the server has ended behind the engine's back (its connection lost, the deadlock's
// victim, rolled back by a lock wait or a trigger) is lost. Every later statement of it and its
// commit then fail without being sent, so nothing written after the loss is stored on its own,
// and a statement that met a lost connection inside a transaction is never sent again on a new
// connection (outside one it may be). The engine holds its own lock around every call.

#include <QString>

#include <functional>

class CTransactionGuard {
 public:
  // A transaction was begun on the connection (and the server took it).
  void Began() { m_state = State::kOpen; }
  // Committed, rolled back or closed: no transaction.
  void Ended() { m_state = State::kNone; }
  // Begun and not ended, whether it stands or was lost.
  bool Begun() const { return m_state != State::kNone; }
  // Begun and still standing: a commit or a rollback is worth sending.
  bool Open() const { return m_state == State::kOpen; }
  bool Lost() const { return m_state == State::kLost; }

  // Before a statement: false, with `error` the lost transaction's text, when the statement belongs
  // to a transaction that was lost; it must not be sent.
  bool Admits(QString& error) const;
  // After a statement failed on a connection that is still there: inside an open transaction
  // `stands` is asked whether the server still holds it (it answers true when it cannot tell); when
  // it does not, the transaction is lost.
  void AfterFailure(const std::function<bool()>& stands);
  // After a statement found the connection gone: inside a transaction the transaction is lost
  // with it and the answer is false (the statement is not sent again); outside one, true: the
  // statement may be sent again on a connection made anew.
  bool AfterConnectionLost();

 private:
  enum class State { kNone, kOpen, kLost };
  State m_state = State::kNone;
};
