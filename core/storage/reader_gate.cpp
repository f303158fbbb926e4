/*
 * Decides which account client reads may run under, and keeps that decision with the time it was
 * taken and the text of a refusal. CheckWhenDue runs an engine's check when one is due and hands
 * the outcome to Record, which stores the standing that Current and Advice read back. m_checkMutex
 * is held across the whole check and m_mutex only for short accesses, so the standing can still be
 * read while a check waits for the server.
 */
#include "core/storage/reader_gate.h"

#include "core/korb/helpers.h"
#include "core/storage/basic_db.h"
#include "platform/prompt.h"

#include <cstdio>

ClientReaderGate::Finding ClientReaderGate::Probe(const std::function<Answer(const char* sql)>& run) {
  // The condition matches no row, so the answer shows the right to read without fetching data.
  // Both plain reads must run first: an account that may read nothing would be denied the
  // passwords too and pass for a good reader.
  if (run("select reservoir_id from history where 1 = 0") != Answer::kRan) return Finding::kCheckFailed;
  if (run("select user_name from th_user where 1 = 0") != Answer::kRan) return Finding::kCheckFailed;
  // Only the server's refusal for want of the right shows that the column cannot be read; any
  // other failure (a lost connection) shows nothing.
  switch (run("select password from th_user where 1 = 0")) {
    case Answer::kRan:
      return Finding::kReadsPasswords;
    case Answer::kDenied:
      return Finding::kPasswordsDenied;
    case Answer::kFailed:
      break;
  }
  return Finding::kCheckFailed;
}

void ClientReaderGate::Forget() {
  std::lock_guard lock(m_mutex);
  m_standing = Standing::kNotYetChecked;
}

void ClientReaderGate::CheckWhenDue(const std::function<Outcome()>& check) {
  std::lock_guard one(m_checkMutex);
  {
    std::lock_guard lock(m_mutex);
    // These two standings stay until Forget or Record changes them; a refusal alone is checked
    // again by the passing of time.
    if (m_standing == Standing::kReader || m_standing == Standing::kProgramAccount) return;
    const int64_t now = GetNow();
    // (A clock set back checks at once.)
    if (m_standing == Standing::kRefused && now >= m_checkedAt && now - m_checkedAt < kClientReaderRetrySeconds) {
      return;
    }
  }
  Record(check());
}

void ClientReaderGate::Record(const Outcome& outcome) {
  // programAccount outweighs the finding, which may still be kCheckFailed from the attempt before.
  Standing standing = Standing::kProgramAccount;
  QString refusal;
  if (!outcome.programAccount) {
    switch (outcome.finding) {
      case Finding::kPasswordsDenied:
        standing = Standing::kReader;
        break;
      case Finding::kReadsPasswords:
        standing = Standing::kRefused;
        refusal = QString::fromUtf8(kClientReaderReadsPasswordsText).arg(outcome.account);
        break;
      case Finding::kCheckFailed:
        standing = Standing::kRefused;
        refusal = QString::fromUtf8(kClientReaderUncheckedText)
                      .arg(outcome.account, outcome.error)
                      .arg(kClientReaderRetrySeconds);
        break;
    }
  }
  Standing previous;
  {
    std::lock_guard lock(m_mutex);
    previous = m_standing;
    m_standing = standing;
    m_checkedAt = GetNow();
    m_refusal = refusal;
  }
  // The window says why client reads are refused, and when they are served again.
  if (standing == Standing::kRefused) {
    std::fprintf(stderr, "%s: %s\n", m_logTag, refusal.toLocal8Bit().constData());
    platform::Prompt::Status(refusal);
  } else if (previous == Standing::kRefused && standing == Standing::kReader) {
    platform::Prompt::Status(QString::fromUtf8(kClientReaderRestoredText).arg(outcome.account));
  }
}

ClientReaderGate::Standing ClientReaderGate::Current(QString* refusal) const {
  std::lock_guard lock(m_mutex);
  // Forget leaves the old text in place, so it has a meaning only together with kRefused.
  if (refusal) *refusal = m_refusal;
  return m_standing;
}

QString ClientReaderGate::Advice() const {
  std::lock_guard lock(m_mutex);
  switch (m_standing) {
    case Standing::kProgramAccount:
      return QString::fromUtf8(kClientReaderAdvice);
    case Standing::kRefused:
      return m_refusal;
    default:
      return {};
  }
}
