#pragma once
// The GSM modem's answers as they come in over its port: lines end at a carriage return or a line
// feed; a final result ("OK", or a line that means failure) or the "> " prompt before a message
// text ends the wait for an answer. No port here: the warning manager feeds what it reads.

#include <QByteArray>

#include <cstddef>
#include <string>

class CModemReplyReader {
 public:
  enum class Result { kNone, kPrompt, kOk, kError };
  // Kept of a chattering line: when more than kMaxKept bytes wait, only the last kKeepTail stay.
  static constexpr std::size_t kMaxKept = 4096;
  static constexpr std::size_t kKeepTail = 1024;

  // `wantPrompt`: the wait is for the "> " prompt (an "OK" does not end it).
  explicit CModemReplyReader(bool wantPrompt) : m_wantPrompt(wantPrompt) {}

  // Appends bytes that came (none: looks again) and tells whether the wait ends; `line` receives
  // the result line ("> " for the prompt).
  Result Feed(const char* bytes, std::size_t count, std::string* line);
  // What a wait that timed out reports: the start of a line that did not end, or else the last
  // line that came.
  std::string LastText() const;

  // The final result lines that mean failure.
  static bool IsErrorLine(const std::string& line);

 private:
  bool m_wantPrompt;
  std::string m_received;
  std::size_t m_lineStart = 0;
  std::string m_lastLine;
};

// A modem's line as a log shows it: every occurrence of the phone number replaced by its masked
// form, printable ASCII only (others become '?'), at most 80 characters.
std::string ModemLogText(std::string text, const QByteArray& phone, const std::string& masked);
