#pragma once
// What a failed statement was, as the engine that ran it tells: one value, classified once from one
// table of the server's own codes. Only a refusal of the row itself (a value its column will not
// take, a trigger or a constraint refusing that row, its key stored with other values) is the
// row's fault; every other failure, known or not, is the database's (an outage): the row waits for
// it to be mended, and the failure's own code, state and text tell the user why.

#include <QString>

enum class DbFailureKind {
  kNone,            // no failure
  kReadingRefused,  // the row itself: a value, a trigger's or a constraint's refusal of that row
  kDuplicateKey,    // the table's key holds a row with the same key already
  kBusy,            // a lock another session holds, a deadlock, a time-out: the same row later
  kRefusesWrites,   // no write now, whatever the row: read-only, no right, a quota, full
  kConnectionLost,  // the connection to the server is gone
  kTransactionLost, // the database ended the transaction the statement belonged to
  kOther,           // anything else: a missing table or column, a damaged file, an unknown code
};

struct DbFailure {
  DbFailureKind kind = DbFailureKind::kNone;
  long native = 0;  // the server's or library's own number (0: none, or the engine's own failure)
  QString state;    // the SQLSTATE, when the server sent one
  QString text;     // the database's own words

  bool Failed() const { return kind != DbFailureKind::kNone; }
  // The row's own fault (a key stored already included): everything else is an outage.
  bool RowsOwn() const { return kind == DbFailureKind::kReadingRefused || kind == DbFailureKind::kDuplicateKey; }
  // The statement alone was undone: the transaction it belonged to stands.
  bool StatementOnly() const { return RowsOwn() || kind == DbFailureKind::kRefusesWrites; }
};

// A short name of the kind, for logs and test messages.
const char* DbFailureKindName(DbFailureKind kind);

// The tables, one per server. `state` may be empty when the server sent none.
namespace db_failure {

// MySQL and MariaDB (the server's numbers and the client library's 2000-2999), through the MySQL
// engine and through their ODBC drivers.
DbFailureKind MySql(long code, const QString& state);
// SQLite's extended result code.
DbFailureKind Sqlite(int extendedCode);
// Microsoft SQL Server.
DbFailureKind SqlServer(long code, const QString& state);
// Oracle (ORA-nnnnn as its number).
DbFailureKind Oracle(long code, const QString& state);
// A server known by none of the tables: its SQLSTATE alone.
DbFailureKind ByState(const QString& state);

}  // namespace db_failure
