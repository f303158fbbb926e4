/*
 * Works on SQL as plain text, without parsing its grammar, and converts numbers to and from text.
 * One scanner walks a statement and reports the bytes that are neither quoted nor commented. The
 * placeholder search and the blank test are callbacks over that scanner, so both agree on what
 * counts as code, and substitution builds on the positions found. The number helpers stand apart
 * and keep no state.
 */
#include "core/storage/statement_text.h"

#include "platform/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace storage_text {
namespace {

// Calls code(i) for every byte of the statement that is not inside a quoted text ('...', "..."),
// a quoted name (`...`) or a comment (-- to the line end, # to the line end, /* ... */). Quoted
// texts end at their quote; a doubled quote or a backslash escape stays inside.
template <typename Code>
void ScanCode(std::string_view sql, Code code) {
  const size_t n = sql.size();
  size_t i = 0;
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < n) {
        // The byte after a backslash is skipped with it, so in 'a\'?' the middle quote does not
        // end the text.
        if (sql[j] == '\\' && c != '`') {
          j += 2;
        } else if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
          } else {
            break;
          }
        } else {
          ++j;
        }
      }
      // j is on the closing quote, or at n or n + 1 when the text never ends; the clamp keeps i
      // within the statement.
      i = std::min(n, j + 1);
    } else if ((c == '-' && i + 1 < n && sql[i + 1] == '-') || c == '#') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else {
      code(i);
      ++i;
    }
  }
}

}  // namespace

std::vector<size_t> PlaceholderPositions(std::string_view sql) {
  std::vector<size_t> positions;
  ScanCode(sql, [&](size_t i) {
    if (sql[i] == '?') positions.push_back(i);
  });
  return positions;
}

bool SubstitutePlaceholders(std::string_view sql, const std::vector<std::string>& literals, std::string& out) {
  const std::vector<size_t> positions = PlaceholderPositions(sql);
  if (positions.size() != literals.size()) return false;
  std::string result;
  size_t size = sql.size();
  for (const std::string& literal : literals) size += literal.size();
  result.reserve(size);
  size_t from = 0;
  // Positions refer to the original text, so a '?' inside a literal is never replaced. For "a=?
  // and b=?" they are 2 and 10: with the literals 5 and 'x?' the first turn appends "a=" and 5 and
  // sets from to 3, the second appends " and b=" and 'x?'.
  for (size_t k = 0; k < positions.size(); ++k) {
    result.append(sql.substr(from, positions[k] - from));
    result += literals[k];
    from = positions[k] + 1;
  }
  result.append(sql.substr(from));
  out = std::move(result);
  return true;
}

bool IsBlank(std::string_view sql) {
  bool blank = true;
  ScanCode(sql, [&](size_t i) {
    const char c = sql[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v' && c != ';') blank = false;
  });
  return blank;
}

bool ParamsValid(const DbParams& params) {
  return std::all_of(params.begin(), params.end(), [](const DbParam& p) {
    return p.kind() != DbParam::Kind::Real || std::isfinite(p.real());
  });
}

std::string NumberLiteral(const DbParam& param) {
  if (param.kind() == DbParam::Kind::Integer) return platform::Format("%lld", static_cast<long long>(param.integer()));
  // Seventeen significant digits bring the same double back when read: 0.1 is written as
  // 0.10000000000000001.
  return platform::Format("%.17g", param.real());
}

int64_t LeadingInteger(const char* text, size_t size) {
  if (!text) return 0;
  size_t i = 0;
  while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i < size && text[i] == '+') ++i;
  int64_t value = 0;
  // from_chars accepts a minus but no plus, hence the skip above; without a number to read, value
  // stays 0.
  std::from_chars(text + i, text + size, value);
  return value;
}

double LeadingDouble(const char* text, size_t size) {
  if (!text) return 0;
  size_t i = 0;
  while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i < size && text[i] == '+') ++i;
  double value = 0;
  std::from_chars(text + i, text + size, value);
  return value;
}

}  // namespace storage_text
