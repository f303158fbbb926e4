/*
 * Collects the modem's bytes until they hold a final result or the prompt, and makes modem lines
 * fit for a log. Feed keeps a buffer and the start of the first line not yet handled, so an answer
 * may arrive in pieces of any size. Once a result is returned, the bytes after it stay for the
 * next call. LastText serves a wait that ended without a result.
 */
#include "acquisition/alarms/modem_reply.h"

#include <algorithm>

CModemReplyReader::Result CModemReplyReader::Feed(const char* bytes, std::size_t count, std::string* line) {
  if (count > 0) {
    m_received.append(bytes, count);
    if (m_received.size() > kMaxKept) {
      // A chattering line: keep the tail, where a result would be.
      const std::size_t drop = m_received.size() - kKeepTail;
      m_received.erase(0, drop);
      // The line start moves with the text: at 4100 bytes, 3076 are dropped and a start of 4000
      // becomes 924. If the start itself was dropped, the kept tail counts as the line.
      m_lineStart = m_lineStart > drop ? m_lineStart - drop : 0;
    }
  }
  const auto result = [line](Result r, const std::string& text) {
    if (line) *line = text;
    return r;
  };
  // Complete lines: a final result ends the wait.
  for (;;) {
    const std::size_t end = m_received.find_first_of("\r\n", m_lineStart);
    if (end == std::string::npos) break;
    std::string complete = m_received.substr(m_lineStart, end - m_lineStart);
    m_lineStart = end + 1;
    // A carriage return followed by a line feed leaves an empty line between them.
    if (complete.empty()) continue;
    m_lastLine = complete;
    // Errors end either kind of wait, since a modem may refuse a command instead of giving the
    // prompt.
    if (IsErrorLine(complete)) return result(Result::kError, complete);
    if (!m_wantPrompt && complete == "OK") return result(Result::kOk, complete);
  }
  // The prompt has no line end, so it is looked for in the unfinished rest after the complete
  // lines are used up.
  if (m_wantPrompt && m_received.find("> ", m_lineStart) != std::string::npos) return result(Result::kPrompt, "> ");
  return Result::kNone;
}

std::string CModemReplyReader::LastText() const {
  const std::string rest = m_received.substr(std::min(m_lineStart, m_received.size()));
  return rest.empty() ? m_lastLine : rest;
}

bool CModemReplyReader::IsErrorLine(const std::string& line) {
  // rfind at position 0 tests the beginning of the line, so "+CMS ERROR: 500" matches with
  // whatever code follows.
  return line == "ERROR" || line.rfind("+CMS ERROR", 0) == 0 || line.rfind("+CME ERROR", 0) == 0 ||
         line == "NO CARRIER" || line == "BUSY" || line == "NO DIALTONE" || line == "NO ANSWER";
}

std::string ModemLogText(std::string text, const QByteArray& phone, const std::string& masked) {
  if (phone.size() > 0) {
    const std::string whole(phone.constData(), static_cast<std::size_t>(phone.size()));
    // The search goes on after each masked form, which may hold the number itself (".1234").
    for (std::size_t at = 0; (at = text.find(whole, at)) != std::string::npos; at += masked.size()) {
      text.replace(at, whole.size(), masked);
    }
  }
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  // 77 characters and three dots make exactly 80.
  if (text.size() > 80) text = text.substr(0, 77) + "...";
  return text;
}
