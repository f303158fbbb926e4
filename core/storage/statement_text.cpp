#include "core/storage/statement_text.h"

#include "platform/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace storage_text {
namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Calls code(i) for every byte of the statement that is not inside a quoted text ('...', "..."),
// a quoted name (`...`) or a comment (-- to the line end, # to the line end, /* ... */). Quoted
// texts end at their quote; a doubled quote or a backslash escape stays inside.
//
// With the MySQL rules, "--" starts a comment only when a blank or control character (or the end)
// follows it, and the text of an executable comment ("/*!...*/", "/*M!...*/") is code: the server
// runs it.
//
// With `namesAsCode` the text of a quoted name (`...`, "...") is passed to code() too, the quotes
// as blanks: a name stays a name however it is quoted.
template <typename Code>
void ScanCode(std::string_view sql, Code code, bool mysqlRules = false, bool namesAsCode = false) {
  const size_t n = sql.size();
  size_t i = 0;
  size_t executableEnd = std::string_view::npos;  // the "*/" of the executable comment we are in
  while (i < n) {
    if (i == executableEnd) {
      executableEnd = std::string_view::npos;
      i += 2;
      continue;
    }
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < n) {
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
      if (namesAsCode && c != '\'') {
        code(i);
        for (size_t k = i + 1; k < std::min(n, j + 1); ++k) code(k);
      }
      i = std::min(n, j + 1);
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-' &&
               (!mysqlRules || i + 2 >= n || static_cast<unsigned char>(sql[i + 2]) <= ' ')) {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '#') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      const bool executable = mysqlRules && executableEnd == std::string_view::npos &&
                              (sql.substr(i + 2, 1) == "!" || sql.substr(i + 2, 2) == "M!");
      if (executable && end != std::string_view::npos) {
        executableEnd = end;
        i += sql[i + 2] == '!' ? 3 : 4;
        code(i - 1);  // the '!' parts the words before from the comment's code, as a blank would
      } else {
        i = end == std::string_view::npos ? n : end + 2;
      }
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
  for (size_t k = 0; k < positions.size(); ++k) {
    result.append(sql.substr(from, positions[k] - from));
    result += literals[k];
    from = positions[k] + 1;
  }
  result.append(sql.substr(from));
  out = std::move(result);
  return true;
}

std::string FirstKeyword(std::string_view sql) {
  std::string word;
  bool done = false;
  size_t last = 0;
  bool started = false;
  ScanCode(sql, [&](size_t i) {
    if (done) return;
    const char c = sql[i];
    if (started) {
      if (i == last + 1 && IsWordChar(c)) {
        word += Lower(c);
        last = i;
        return;
      }
      done = true;
      return;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '(') return;
    if (!IsWordChar(c)) {
      done = true;
      return;
    }
    started = true;
    word += Lower(c);
    last = i;
  });
  return word;
}

namespace {

bool FindWord(std::string_view sql, std::string_view word, CommentRules rules, bool namesAsCode) {
  bool found = false;
  std::string current;
  size_t last = 0;
  auto finish = [&]() {
    if (current == word) found = true;
    current.clear();
  };
  ScanCode(
      sql,
      [&](size_t i) {
        const char c = sql[i];
        if (IsWordChar(c)) {
          if (!current.empty() && i != last + 1) finish();
          current += Lower(c);
          last = i;
        } else {
          finish();
        }
      },
      rules == CommentRules::kMySql, namesAsCode);
  finish();
  return found;
}

}  // namespace

bool HasKeyword(std::string_view sql, std::string_view word, CommentRules rules) {
  return FindWord(sql, word, rules, false);
}

bool NamesWord(std::string_view sql, std::string_view word, CommentRules rules) {
  return FindWord(sql, word, rules, true);
}

bool IsLockingRead(std::string_view sql, CommentRules rules) {
  // "for update", "lock in share mode", "for share": each needs one of these words.
  for (const std::string_view word : {"update", "share", "lock"}) {
    if (HasKeyword(sql, word, rules)) return true;
  }
  return false;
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
  return platform::Format("%.17g", param.real());
}

int64_t LeadingInteger(const char* text, size_t size) {
  if (!text) return 0;
  size_t i = 0;
  while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i < size && text[i] == '+') ++i;
  int64_t value = 0;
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
