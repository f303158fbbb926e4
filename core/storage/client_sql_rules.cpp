#include "core/storage/client_sql_rules.h"

#include "core/storage/basic_db.h"
#include "core/storage/schema.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace clientsql {
namespace {

bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool StartsWith(const std::string& word, std::string_view prefix) {
  return word.size() >= prefix.size() && std::string_view(word).substr(0, prefix.size()) == prefix;
}

bool OneOf(const std::string& word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Words that write, steer a transaction, lock rows, or stand for a statement of their own.
bool IsStatementWord(const std::string& w) {
  return OneOf(w, {"insert", "update", "delete", "merge", "drop", "create", "alter", "truncate", "exec", "execute",
                   "commit", "rollback", "savepoint", "grant", "revoke", "deny", "begin", "save", "into", "lock",
                   "share", "call", "handler", "kill", "shutdown", "dbcc", "backup", "restore", "reconfigure", "use",
                   "set", "declare", "bulk", "waitfor", "setuser", "revert", "checkpoint", "readtext", "writetext",
                   "updatetext", "open", "fetch", "close", "deallocate", "print", "raiserror", "throw", "goto",
                   "rename", "comment", "audit", "noaudit", "analyze", "flashback", "purge", "prepare", "load",
                   "attach", "detach", "pragma", "vacuum", "reindex"});
}

// Functions of the server that reach beyond the query's own rows: refused where they are called
// (the name, blanks, then '('); a column or an alias of that spelling calls nothing.
bool IsSystemFunction(const std::string& w, Rules rules) {
  switch (rules) {
    case Rules::kSqlite:
      return w == "fts3_tokenizer";
    case Rules::kMySql:
      // Files, locks and the outside world; and the information functions that name the server's
      // files or host: uuid() and sys_guid() carry its network card's address, binlog_gtid_pos()
      // reads its log files, roles_graphml() lists every account and its host, and the data
      // dictionary's own functions (get_dd_*, internal_*, can_access_*).
      return StartsWith(w, "get_dd_") || StartsWith(w, "internal_") || StartsWith(w, "can_access_") ||
             OneOf(w, {"load_file", "get_lock", "release_lock", "release_all_locks", "is_free_lock", "is_used_lock",
                       "master_pos_wait", "master_gtid_wait", "source_pos_wait", "sys_exec", "sys_eval", "uuid",
                       "uuid_short", "sys_guid", "binlog_gtid_pos", "roles_graphml"});
    case Rules::kTSql:
      // The functions that reach other servers, the host or its files.
      return OneOf(w, {"openrowset", "openquery", "opendatasource", "openxml", "serverproperty", "connectionproperty",
                       "host_name", "host_id", "file_name", "file_id", "file_idex", "filegroup_name", "filegroup_id",
                       "fileproperty", "filepropertyex", "filegroupproperty", "databasepropertyex", "default_domain",
                       "newsequentialid"});
    case Rules::kOracle:
      return false;
  }
  return false;
}

// The system schemas and the server's catalog, and what reaches beyond the query's own rows:
// refused wherever they stand but as a column alias.
bool IsSystemWord(const std::string& w, Rules rules) {
  if (OneOf(w, {"information_schema", "performance_schema", "mysql", "sys"})) return true;
  // The servers' clock functions, which history queries use.
  if (OneOf(w, {"sysdate", "systimestamp", "sysdatetime", "sysutcdatetime", "sysdatetimeoffset"})) return false;
  switch (rules) {
    case Rules::kSqlite:
      return StartsWith(w, "sqlite_") || StartsWith(w, "pragma_") || w == "dbstat";
    case Rules::kMySql:
      // Sequences (also read as seq.nextval) and the targets of "into".
      return OneOf(w, {"nextval", "setval", "lastval", "outfile", "dumpfile"});
    case Rules::kTSql:
      // sys.*, the compatibility views (sysobjects, sysprocesses, syslogins ...), the system
      // databases, the system procedures and views, and the locking hints.
      return StartsWith(w, "sys") || StartsWith(w, "xp_") || StartsWith(w, "sp_") || StartsWith(w, "fn_") ||
             StartsWith(w, "dm_") ||
             OneOf(w, {"master", "msdb", "tempdb", "model", "holdlock", "updlock", "xlock", "tablock", "tablockx",
                       "paglock", "rowlock", "serializable", "repeatableread", "readcommittedlock"});
    case Rules::kOracle: {
      // The data dictionary and the dynamic views; user_* views, but not the program's own
      // columns of that name.
      if (OneOf(w, {"user_id", "user_name", "user_type"})) return false;
      return StartsWith(w, "sys") || StartsWith(w, "all_") || StartsWith(w, "dba_") || StartsWith(w, "cdb_") ||
             StartsWith(w, "user_") || StartsWith(w, "v$") || StartsWith(w, "gv$") || StartsWith(w, "v_$") ||
             StartsWith(w, "gv_$") || StartsWith(w, "x$") || StartsWith(w, "dbms_") || StartsWith(w, "utl_") ||
             StartsWith(w, "owa_") || StartsWith(w, "ctx_") ||
             StartsWith(w, "ora_") ||
             OneOf(w, {"dictionary", "dict", "system", "audsys", "httpuritype", "dburitype", "xdburitype", "xmltype",
                       "xmlparse", "extractvalue", "userenv"});
    }
  }
  return false;
}

// The names of schemas and system databases. Such a name reaches the server's catalog only as
// the qualifier of what follows it ("sys.tables", "orvalis.sys.tables"); as the last part of a
// qualified name ("x.sys": a column of x, "db.mysql": a table of db) it names the program's own
// rows.
bool IsSchemaName(const std::string& w, Rules rules) {
  if (OneOf(w, {"information_schema", "performance_schema", "mysql", "sys"})) return true;
  switch (rules) {
    case Rules::kTSql:
      return OneOf(w, {"master", "msdb", "tempdb", "model"});
    case Rules::kOracle:
      return OneOf(w, {"system", "audsys"});
    default:
      return false;
  }
}

// A word of the statement and where it stands.
struct DWord {
  std::string text;  // lower case
  bool quoted = false;  // inside a quoted name (or a MySQL "..." text)
  bool call = false;    // blanks, then '(' follow it (or its quoted name)
  bool alias = false;   // it follows "as" (not a quoted one)
  bool qualified = false;  // a '.' stands before it (or its quoted name), blanks aside
  bool qualifier = false;  // a '.' follows it (or its quoted name), blanks aside
};

struct Scanner {
  std::string_view sql;
  Rules rules;
  std::vector<DWord> words;  // in order
  std::string current;
  std::string refusal;

  // The first character at or after `end` that is no blank ('\0' at the end).
  char NextAfter(size_t end) const {
    while (end < sql.size() && IsBlank(static_cast<unsigned char>(sql[end]))) ++end;
    return end < sql.size() ? sql[end] : '\0';
  }
  // The last character before `start` that is no blank ('\0' at the start).
  char LastBefore(size_t start) const {
    while (start > 0 && IsBlank(static_cast<unsigned char>(sql[start - 1]))) --start;
    return start > 0 ? sql[start - 1] : '\0';
  }
  // A word that stands from `start` to `end` (the index after it, or after its quoted name).
  void Push(std::string text, bool quoted, size_t start, size_t end) {
    DWord word;
    word.alias = !words.empty() && words.back().text == "as" && !words.back().quoted;
    word.text = std::move(text);
    word.quoted = quoted;
    word.call = NextAfter(end) == '(';
    word.qualified = LastBefore(start) == '.';
    word.qualifier = NextAfter(end) == '.';
    words.push_back(std::move(word));
  }
  // Ends the word before `end` (the index after it). `quoted`: it stands inside a quoted name that
  // opens at `start` and whose closing character is at end - 1.
  void Flush(size_t end, bool quoted = false, size_t start = std::string_view::npos) {
    if (current.empty()) return;
    if (start == std::string_view::npos) start = end - current.size();
    Push(current, quoted, start, end);
    // A number glued to a name is read by some servers as the number, then the name ("1.5x" in
    // MySQL): the name after the leading digits counts as a word as well.
    size_t digits = 0;
    while (digits < current.size() && current[digits] >= '0' && current[digits] <= '9') ++digits;
    if (digits > 0 && digits < current.size()) {
      Push(current.substr(digits), quoted, quoted ? start : start + digits, end);
      if (current[digits] == 'e') {
        size_t more = digits + 1;
        while (more < current.size() && current[more] >= '0' && current[more] <= '9') ++more;
        if (more > digits + 1 && more < current.size()) {
          Push(current.substr(more), quoted, quoted ? start : start + more, end);
        }
      }
    }
    current.clear();
  }
  // The words inside a quoted name that closes at `close` (a quoted name followed by '(' calls
  // the function of that name as the plain name does).
  void NameWords(std::string_view name, size_t close) {
    const size_t open = close - name.size() - 1;
    Flush(open);
    for (const char c : name) {
      if (IsWordByte(static_cast<unsigned char>(c))) {
        current += Lower(c);
      } else {
        Flush(close + 1, true, open);
      }
    }
    Flush(close + 1, true, open);
  }
  // The end of the quoted part that opens at `i` (the index of its closing character), or npos.
  // `doubled`: a doubled closing character stays inside; `backslash`: a backslash escapes the
  // character after it.
  size_t QuoteEnd(size_t i, char close, bool doubled, bool backslash) const {
    for (size_t j = i + 1; j < sql.size(); ++j) {
      if (backslash && sql[j] == '\\') {
        ++j;
        continue;
      }
      if (sql[j] == close) {
        if (doubled && j + 1 < sql.size() && sql[j + 1] == close) {
          ++j;
          continue;
        }
        return j;
      }
    }
    return std::string_view::npos;
  }
  // Skips a quoted part; with `name`, its words count. False (with the refusal) when it does not end.
  bool Quoted(size_t& i, char close, bool doubled, bool backslash, bool name) {
    const size_t end = QuoteEnd(i, close, doubled, backslash);
    if (end == std::string_view::npos) {
      refusal = "a quoted part does not end";
      return false;
    }
    if (name) {
      NameWords(sql.substr(i + 1, end - i - 1), end);
    } else {
      Flush(i);
    }
    i = end + 1;
    return true;
  }

  bool Run() {
    const bool mysql = rules == Rules::kMySql;
    bool ended = false;  // after a ';'
    size_t i = 0;
    while (i < sql.size()) {
      const unsigned char c = static_cast<unsigned char>(sql[i]);
      if (IsControl(c) && !IsBlank(c)) {
        refusal = "a control character";
        return false;
      }
      if (ended && !IsBlank(c) && c != ';') {
        refusal = "a second statement after ';'";
        return false;
      }
      if (IsWordByte(c)) {
        current += Lower(static_cast<char>(c));
        ++i;
        continue;
      }
      const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
      switch (c) {
        case '\'':
          if (rules == Rules::kOracle && (current == "q" || current == "nq")) {
            refusal = "an Oracle q-quoted text";
            return false;
          }
          if (!Quoted(i, '\'', true, mysql, false)) return false;
          continue;
        case '"':
          // MySQL: a text (sql_mode pinned without ANSI_QUOTES), its words looked at all the same.
          if (!Quoted(i, '"', true, mysql, true)) return false;
          continue;
        case '`':
          if (rules == Rules::kTSql || rules == Rules::kOracle) {
            refusal = "a backquote";
            return false;
          }
          if (!Quoted(i, '`', true, false, true)) return false;
          continue;
        case '[':
          if (rules == Rules::kTSql || rules == Rules::kSqlite) {
            if (!Quoted(i, ']', rules == Rules::kTSql, false, true)) return false;
            continue;
          }
          break;
        case '-':
          // MySQL reads "--" as a comment only when a blank or a control character (or the end)
          // follows it: there "5--3" is five minus minus three. Everywhere else it always is one.
          if (next == '-') {
            const unsigned char after = i + 2 < sql.size() ? static_cast<unsigned char>(sql[i + 2]) : 0;
            if (!mysql || IsBlank(after) || IsControl(after)) {
              refusal = "a comment";
              return false;
            }
          }
          break;
        case '/':
          if (next == '*') {
            refusal = "a comment";
            return false;
          }
          break;
        case '*':
          if (next == '/') {
            refusal = "a comment";
            return false;
          }
          break;
        case '#':
          if (mysql) {
            refusal = "a comment";
            return false;
          }
          break;
        case '@':
          // Server variables (@@datadir, @@hostname, @@global.log_error, "@ @x" alike), user
          // variables, T-SQL's @@servername and Oracle's database links (table@link).
          refusal = "a variable or link ('@')";
          return false;
        case ';':
          ended = true;
          break;
        default:
          break;
      }
      Flush(i);
      ++i;
    }
    Flush(i);
    return true;
  }
};

}  // namespace

std::string Refusal(std::string_view sql, Rules rules) {
  Scanner scan{sql, rules, {}, {}, {}};
  if (!scan.Run()) return scan.refusal;
  if (scan.words.empty() || (scan.words.front().text != "select" && scan.words.front().text != "with")) {
    return "not a select";
  }
  for (const DWord& word : scan.words) {
    const std::string& w = word.text;
    if (IsStatementWord(w)) return "the word '" + w + "'";
    if (word.call && IsSystemFunction(w, rules)) return "the system function '" + w + "'";
    // A schema's name as the last part of a qualified name ("x.sys") names a column or a table.
    const bool ownName = word.qualified && !word.qualifier && IsSchemaName(w, rules);
    if (!word.alias && !ownName && IsSystemWord(w, rules)) return "the system name '" + w + "'";
    if (rules != Rules::kSqlite && w == kUsersTable) return "the users' table";
  }
  return {};
}

bool SqliteTableAllowed(const char* table) {
  if (!table) return false;
  for (const DbTable t : kDbTables) {
    if (std::strcmp(TableName(t), table) == 0) return true;
  }
  // SQLite compares names without case.
  std::string lower(table);
  for (char& c : lower) c = Lower(c);
  for (const DbTable t : kDbTables) {
    if (lower == TableName(t)) return true;
  }
  return false;
}

bool SqliteFunctionAllowed(const char* function) {
  if (!function) return false;
  std::string name(function);
  for (char& c : name) c = Lower(c);
  static const char* const kPlain[] = {
      "abs", "avg", "char", "coalesce", "concat", "concat_ws", "count", "cume_dist", "current_date", "current_time",
      "current_timestamp", "date", "datetime", "dense_rank", "first_value", "format", "glob", "group_concat", "hex",
      "ifnull", "iif", "instr", "julianday", "lag", "last_value", "lead", "length", "like", "likelihood", "likely",
      "lower", "ltrim", "max", "min", "nth_value", "ntile", "nullif", "octet_length", "percent_rank", "printf",
      "quote", "random", "randomblob", "rank", "replace", "round", "row_number", "rtrim", "sign", "string_agg",
      "strftime", "substr", "substring", "sum", "time", "timediff", "total", "trim", "typeof", "unhex", "unicode",
      "unixepoch", "unlikely", "upper", "zeroblob", "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh",
      "ceil", "ceiling", "cos", "cosh", "degrees", "exp", "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow",
      "power", "radians", "sin", "sinh", "sqrt", "tan", "tanh", "trunc", "json", "json_array", "json_array_length",
      "json_extract", "json_object", "json_quote", "json_type", "json_valid", "json_group_array",
      "json_group_object"};
  for (const char* plain : kPlain) {
    if (name == plain) return true;
  }
  return false;
}

}  // namespace clientsql
