// The client statement rules of each engine's dialect: what the strict scan lets through and what
// it refuses, including the forms each server reads differently (comments, '#', brackets,
// backslashes, Oracle's q-quotes).

#include "core/storage/client_sql_rules.h"

#include <gtest/gtest.h>

namespace {

using clientsql::Rules;

struct Case {
  const char* sql;
  bool sqlite, mysql, tsql, oracle;  // allowed under each engine's rules
};

TEST(ClientSqlRules, EachDialectReadsQuotesNamesAndCommentsAsItsServerDoes) {
  const Case cases[] = {
      {"select reservoir_name from reservoir_area", true, true, true, true},
      {"with x(a) as (select 1) select a from x;", true, true, true, true},
      {"SELECT 'it''s -- no comment', \"name\" FROM history", true, true, true, true},
      // One text to MySQL (a backslash escapes), a text and a comment to the others.
      {"select 'a\\', user_name from th_user -- '", false, true, false, false},
      // Comments of every kind, executable ones included, and a lone end.
      {"select 1 -- x", false, false, false, false},
      // MySQL reads "--" as a comment only before a blank or a control character (or at the end):
      // "1--1" is one minus minus one there, a comment elsewhere.
      {"select 1--1", false, true, false, false},
      {"select 5--3", false, true, false, false},
      {"select 5---3", false, true, false, false},
      {"select 5-- 3", false, false, false, false},
      {"select 5--\t3", false, false, false, false},
      {"select 5--\n3", false, false, false, false},
      {"select 5--", false, false, false, false},
      {"select 5--\x01", false, false, false, false},
      {"select 5--3 -- x", false, false, false, false},
      {"select 1 /* x */", false, false, false, false},
      {"select password from/*!50000th_user*/", false, false, false, false},
      {"select password from/*M!100000th_user*/", false, false, false, false},
      {"select 1 /*! /* */ */ from /*!th_user*/", false, false, false, false},
      {"select 2 */", false, false, false, false},
      // '#': a comment under MySQL only; elsewhere part of the name around it.
      {"select 1 as a# delete from history commit", false, false, false, false},
      {"select 1 as a#b from history", true, false, true, true},
      {"select user_name, password as p# from th_user", true, false, false, false},
      // Brackets: a name under T-SQL (with "]]") and SQLite, plain characters elsewhere.
      {"select 1 as [a'] , password from th_user --']", false, true, false, true},  // MySQL, Oracle: a text
      {"select 1 as [a'] from history", true, false, true, false},
      {"select [th_user] from history", true, false, false, false},
      {"select 1 as [a]]'] from history", false, false, true, false},
      // Texts: MySQL's take backslash escapes (the mode is pinned), the others do not.
      {"select 'a\\' from history", true, false, true, true},
      {"select 'a\\'' from history", false, true, false, false},
      {"select \"a\\\" x\" from history", false, true, false, false},
      // A text or a name that does not end; control characters; a second statement.
      {"select 'abc", false, false, false, false},
      {"select `abc", false, false, false, false},
      {"select 1\x01", false, false, false, false},
      {"select 1; select 2", false, false, false, false},
      {"select 1;;  ", true, true, true, true},
      // Oracle's q-quoted texts; backquotes outside MySQL and SQLite.
      {"select q'[abc]' from dual", true, true, true, false},
      {"select `reservoir_name` from history", true, true, false, false},
      // The users' table on the server engines, however it is written.
      {"select user_name from th_user", true, false, false, false},
      {"select user_name from `TH_USER`", true, false, false, false},
      {"select user_name from \"th_user\"", true, false, false, false},
      {"select 1.5th_user from history", true, false, false, false},
      // Writes, transactions, locks and second statements.
      {"delete from history", false, false, false, false},
      {"select 1 delete from history", false, false, false, false},
      {"select * into outfile 'x' from history", false, false, false, false},
      {"select * from history for update", false, false, false, false},
      {"select * from history lock in share mode", false, false, false, false},
      {"select * from history with (holdlock)", true, true, false, true},
      {"select 1 kill 55", false, false, false, false},
      // The system schemas and catalogs.
      {"select info from information_schema.processlist", false, false, false, false},
      {"select * from performance_schema.threads", false, false, false, false},
      {"select * from mysql.user", false, false, false, false},
      {"select * from sys.sql_logins", false, false, false, false},
      {"select * from sysprocesses", true, true, false, false},
      {"select time from history where time > sysdate - 1", true, true, true, true},
      {"select * from master..syslogins", true, true, false, false},
      {"select * from openrowset('x', 'y', 'z')", true, true, false, true},
      {"select sql_text from v$sql", true, true, true, false},
      {"select * from dba_users", true, true, true, false},
      {"select * from user_tab_columns", true, true, true, false},
      {"select user_id, user_type from jurisdiction", true, true, true, true},
      {"select utl_http.request('x') from dual", true, true, true, false},
      {"select name from sqlite_master", false, true, true, true},
      {"select * from pragma_table_info('history')", false, true, true, true},
      {"select fts3_tokenizer('simple')", false, true, true, true},
      {"select load_file('/etc/passwd')", true, false, true, true},
      {"select get_lock('x', 5)", true, false, true, true},
      // Server variables and links, however they are spaced; '@' inside a text or a name is no variable.
      {"select @@datadir, @@hostname, @@log_error, @@general_log_file", false, false, false, false},
      {"select @@global.datadir", false, false, false, false},
      {"select @ @ hostname", false, false, false, false},
      {"select @@servername", false, false, false, false},
      {"select @x := 1", false, false, false, false},
      {"select reservoir_name from reservoir_area@remote", false, false, false, false},
      {"select '@@datadir', `a@b` from history", true, true, false, false},
      // Information functions that name the server's files or host; the ones that name the
      // client's own account or database stay.
      {"select uuid(), sys_guid()", true, false, false, false},
      {"select uuid_short()", true, false, true, true},
      {"select binlog_gtid_pos('log-bin.000001', 4)", true, false, true, true},
      {"select roles_graphml()", true, false, true, true},
      {"select get_dd_create_options('', 0, 0)", true, false, true, true},
      {"select serverproperty('MachineName'), host_name()", true, true, false, true},
      {"select connectionproperty('local_net_address')", true, true, false, true},
      {"select file_name(1)", true, true, false, true},
      {"select userenv('TERMINAL') from dual", true, true, true, false},
      {"select user(), current_user(), database(), version()", true, true, true, true},
      // The refused names are functions where they are called and schemas where they are named:
      // a column, a column alias or a quoted name of that spelling passes.
      {"select device_id as uuid from channel", true, true, true, true},
      {"select device_id as internal_no, channel_no from channel", true, true, true, true},
      {"select `internal_name`, `uuid` from channel", true, true, false, false},
      {"select uuid from channel where uuid = 'x'", true, true, true, true},
      {"select uuid (), internal_name\n(1)", true, false, true, true},
      {"select `uuid`() from channel", true, false, false, false},
      {"select host_name as h, file_name from channel", true, true, true, true},
      {"select 1 as sysobjects from channel", true, true, true, true},
      {"select * from `information_schema`.`tables`", false, false, false, false},
      {"select * from channel as mysql, mysql.user", false, false, false, false},
      {"select 1 as `as` , sys.x from channel", false, false, false, false},
      // A schema's name that ends a qualified name is a column or a table of the program; as the
      // qualifier of what follows it, it stays the schema.
      {"select x.sys from (select 1 as sys) x", true, true, true, true},
      {"select x . sys, y.mysql, z.information_schema from channel", true, true, true, true},
      {"select x.`sys` from channel x", true, true, false, false},
      {"select * from orvalis.sys.tables", false, false, false, false},
      {"select * from orvalis . sys . objects", false, false, false, false},
      {"select * from `sys`.`x`", false, false, false, false},
      {"select * from x.`sys`.`y`", false, false, false, false},
      {"select x.sysobjects from channel x", true, true, false, false},
      {"select x.dba_users from channel x", true, true, true, false},
      {"select x.system from channel x", true, true, false, true},  // T-SQL: a sys* view
      {"select * from sys", false, false, false, false},
      {"", false, false, false, false},
      {"pragma user_version", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(clientsql::Allowed(c.sql, Rules::kSqlite), c.sqlite) << clientsql::Refusal(c.sql, Rules::kSqlite);
    EXPECT_EQ(clientsql::Allowed(c.sql, Rules::kMySql), c.mysql) << clientsql::Refusal(c.sql, Rules::kMySql);
    EXPECT_EQ(clientsql::Allowed(c.sql, Rules::kTSql), c.tsql) << clientsql::Refusal(c.sql, Rules::kTSql);
    EXPECT_EQ(clientsql::Allowed(c.sql, Rules::kOracle), c.oracle) << clientsql::Refusal(c.sql, Rules::kOracle);
  }
}

TEST(ClientSqlRules, SqliteReadsOnlyTheProgramsTablesWithPlainFunctions) {
  EXPECT_TRUE(clientsql::SqliteTableAllowed("history"));
  EXPECT_TRUE(clientsql::SqliteTableAllowed("TH_USER"));
  for (const char* table : {"sqlite_master", "sqlite_schema", "sqlite_dbpage", "dbstat", "pragma_table_info", "x"}) {
    EXPECT_FALSE(clientsql::SqliteTableAllowed(table)) << table;
  }
  for (const char* function : {"count", "max", "printf", "LENGTH", "like", "datetime", "zeroblob"}) {
    EXPECT_TRUE(clientsql::SqliteFunctionAllowed(function)) << function;
  }
  for (const char* function : {"fts3_tokenizer", "load_extension", "sqlite_version", "changes", "last_insert_rowid",
                               "sqlite_compileoption_get", "readfile", "unknown"}) {
    EXPECT_FALSE(clientsql::SqliteFunctionAllowed(function)) << function;
  }
}

}  // namespace
