#pragma once
// The gate of client reads on the server engines (MySQL, ODBC): which account statements from
// client programs run under, and why they are refused. Client reads run under a reader account
// that may read the program's tables and the users' names but never their passwords; under the
// program's own account only where no reader is named and none can be made (with the advice of
// ClientReadAdvice). A reader that cannot be checked (it does not log in, is locked, the server
// is full) or that may read the passwords is never replaced by the program's account: client
// reads are refused, the status bar says why, and the first client read kClientReaderRetrySeconds
// after the check checks it again (a clock set back checks at once). The engines check the
// account their own way (their connections); the gate keeps what the check found and says it.

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>

class ClientReaderGate {
 public:
  // What client reads run under now.
  enum class Standing {
    kNotYetChecked,   // nothing known yet: the next client read checks
    kReader,          // the reader account, checked
    kProgramAccount,  // the program's own account (no reader named, and none can be made)
    kRefused,         // none: the reader failed its check
  };
  // What a check of the reader account found.
  enum class Finding {
    kPasswordsDenied,  // it logs in, reads the tables, and the server refuses it the passwords
    kReadsPasswords,   // it may read the passwords
    kCheckFailed,      // it could not be checked (no login, a lost connection): nothing is known
  };
  // How one statement of the check ended.
  enum class Answer { kRan, kDenied, kFailed };
  // The check's statements, run by `run` on a connection of the reader, which answers kDenied
  // only for the server's refusal for want of the right.
  static Finding Probe(const std::function<Answer(const char* sql)>& run);

  // The outcome of an engine's check.
  struct Outcome {
    bool programAccount = false;  // client reads run under the program's own account
    QString account;              // the reader's name (never its password), for the texts
    Finding finding = Finding::kCheckFailed;
    QString error;                // the server's answer, when the check failed
  };

  // `logTag` starts the line on standard error ("MySQL", "ODBC").
  explicit ClientReaderGate(const char* logTag) : m_logTag(logTag) {}

  // Forgets what was found: the next client read checks again.
  void Forget();
  // Runs `check` when one is due (nothing known, or refused and the pause has passed) and keeps
  // what it found; one check at a time, later callers wait for it.
  void CheckWhenDue(const std::function<Outcome()>& check);
  // Keeps `outcome` as found now; the status bar says a refusal, and a reader back in use.
  void Record(const Outcome& outcome);
  // What client reads run under; `refusal` gets why they are refused (kRefused).
  Standing Current(QString* refusal = nullptr) const;
  // Empty while client reads run under a reader account (or nothing is known yet); the advice
  // under the program's own account; the refusal while refused.
  QString Advice() const;

 private:
  const char* m_logTag;
  std::mutex m_checkMutex;  // one check at a time
  mutable std::mutex m_mutex;  // the three below
  Standing m_standing = Standing::kNotYetChecked;
  int64_t m_checkedAt = 0;  // GetNow() of the last check
  QString m_refusal;
};
