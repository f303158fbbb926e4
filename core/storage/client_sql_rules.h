#pragma once
// Every rule a statement from a client program meets before an engine runs it, in one place.
//
// What a client may read is decided first by the database itself: on SQLite by the authorizer of
// the read-only connection (the decisions below), on the server engines by the account the
// statement runs under (a reader account without the right to read the users' passwords, see
// README). The text scan here is a second guard, and strict: it reads the statement as the
// engine's own parser does (its quotes, names and comments) and refuses whatever a plain client
// query does not need.
//
// The scan refuses, on every engine:
//  - any comment, executable or not: "--", "/*", "*/" (and so "/*!...*/", "/*M!...*/", "/*+...*/"),
//    and "#" under MySQL's rules (elsewhere "#" belongs to names: "#temp", "p#"); MySQL reads "--"
//    as a comment only when a blank or a control character (or the end) follows it, so there
//    "select 5--3" is a subtraction and runs;
//  - a text, quoted name or bracketed name that does not end, a control character other than
//    blanks and line ends, and anything after a ';' but blanks;
//  - a first word other than "select" or "with";
//  - words that write, steer a transaction, lock or start another statement (T-SQL runs
//    "select 1 delete from t" as two statements), and "into";
//  - the system schemas: information_schema, performance_schema, mysql, sys, and per engine the
//    server's catalog: SQLite's sqlite_* tables; SQL Server's sys*, master, msdb, tempdb and the
//    functions that reach other servers; Oracle's all_*, dba_*, cdb_*, user_* (the program's own
//    column names aside), v$*, gv$*, x$*, dictionary and the dbms_* / utl_* packages;
//  - '@' outside texts and quoted names: server variables (@@datadir, @@hostname), user variables,
//    database links;
//  - the information functions that name the server's files or host, per engine (MySQL's uuid(),
//    T-SQL's serverproperty() and host_name(), Oracle's userenv(); see README);
//  - on the server engines, the users' table by any of its names.
// Words are found in the code and inside quoted names ("th_user", `th_user`, [th_user]); never
// inside texts. The functions above are refused where they are called (the name or the quoted
// name, blanks, then '('): a column or an alias of that spelling ("device_id as uuid",
// `internal_name`) passes. The schemas and catalog names are refused wherever they stand but as a
// column alias (the word after "as"); the name of a schema or system database is also taken as the
// program's own where it ends a qualified name ("x.sys": a column sys of x; but "sys.tables" and
// "orvalis.sys.tables" stay refused). Quotes are read as the engine reads them: MySQL's texts ('...', "...") take
// backslash escapes (the program pins sql_mode on its connections so that the server reads them
// so too: no NO_BACKSLASH_ESCAPES, no ANSI_QUOTES) and `...` is a name; T-SQL's [...] is a name
// (with "]]" inside); SQLite's [...], "..." and `...` are names; Oracle's "..." is a name and
// its q'...' texts are refused.

#include <string>
#include <string_view>

namespace clientsql {

enum class Rules { kSqlite, kMySql, kTSql, kOracle };

// Empty when the statement (UTF-8) may run; else a short English reason (for logs and tests).
std::string Refusal(std::string_view sql, Rules rules);
inline bool Allowed(std::string_view sql, Rules rules) { return Refusal(sql, rules).empty(); }

// SQLite's authorizer on a client's read-only connection: reads only of the program's tables
// (the password column of the users' table reads as NULL), and only functions that compute from
// their arguments (no fts3_tokenizer, no load_extension, nothing that reports on the connection).
bool SqliteTableAllowed(const char* table);
bool SqliteFunctionAllowed(const char* function);

}  // namespace clientsql
