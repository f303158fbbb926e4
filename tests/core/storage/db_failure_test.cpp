// The servers' tables of failures: the row's own refusals, and everything else (known or not) an
// outage of the database, never the row's fault.

#include "core/storage/db_failure.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

using K = DbFailureKind;

struct Case {
  const char* server;
  long code;
  const char* state;
  DbFailureKind kind;
};

DbFailureKind Classify(const Case& c) {
  const QString state = QString::fromLatin1(c.state);
  const std::string server = c.server;
  if (server == "mysql") return db_failure::MySql(c.code, state);
  if (server == "sqlite") return db_failure::Sqlite(static_cast<int>(c.code));
  if (server == "sqlserver") return db_failure::SqlServer(c.code, state);
  if (server == "oracle") return db_failure::Oracle(c.code, state);
  return db_failure::ByState(state);
}

TEST(DbFailure, OnlyARowsOwnRefusalIsTheRowsFault) {
  const Case cases[] = {
      // MariaDB and MySQL: the row's values, a trigger's SIGNAL, a key.
      {"mysql", 1048, "23000", K::kReadingRefused},
      {"mysql", 1264, "22003", K::kReadingRefused},
      {"mysql", 1265, "01000", K::kReadingRefused},
      {"mysql", 1292, "22007", K::kReadingRefused},
      {"mysql", 1366, "22007", K::kReadingRefused},
      {"mysql", 1406, "22001", K::kReadingRefused},
      {"mysql", 1644, "45000", K::kReadingRefused},
      {"mysql", 9999, "45000", K::kReadingRefused},  // SIGNAL with a number of its own
      {"mysql", 4025, "23000", K::kReadingRefused},
      {"mysql", 1062, "23000", K::kDuplicateKey},
      {"mysql", 1586, "23000", K::kDuplicateKey},
      // The whole table or database: never the row's.
      {"mysql", 1146, "42S02", K::kOther},  // no such table
      {"mysql", 1054, "42S22", K::kOther},  // unknown column
      {"mysql", 1194, "HY000", K::kOther},  // crashed table
      {"mysql", 1195, "HY000", K::kOther},
      {"mysql", 1030, "HY000", K::kOther},  // the storage engine's error
      {"mysql", 1812, "HY000", K::kOther},  // tablespace missing
      {"mysql", 1814, "HY000", K::kOther},  // tablespace discarded
      {"mysql", 1052, "23000", K::kOther},  // 23000 that is no fault of the row
      {"mysql", 1226, "42000", K::kRefusesWrites},  // the account's quota
      {"mysql", 1142, "42000", K::kRefusesWrites},
      {"mysql", 1290, "HY000", K::kRefusesWrites},
      {"mysql", 1836, "HY000", K::kRefusesWrites},
      {"mysql", 1874, "HY000", K::kRefusesWrites},
      {"mysql", 1205, "HY000", K::kBusy},
      {"mysql", 1213, "40001", K::kBusy},
      {"mysql", 2006, "HY000", K::kConnectionLost},
      {"mysql", 2013, "HY000", K::kConnectionLost},
      {"mysql", 1927, "08S01", K::kConnectionLost},
      {"mysql", 4242, "HY000", K::kOther},  // unknown
      {"mysql", 4242, "", K::kOther},
      // SQLite.
      {"sqlite", SQLITE_CONSTRAINT_TRIGGER, "", K::kReadingRefused},  // RAISE(ABORT, ...)
      {"sqlite", SQLITE_CONSTRAINT_NOTNULL, "", K::kReadingRefused},
      {"sqlite", SQLITE_CONSTRAINT_CHECK, "", K::kReadingRefused},
      {"sqlite", SQLITE_MISMATCH, "", K::kReadingRefused},
      {"sqlite", SQLITE_TOOBIG, "", K::kReadingRefused},
      {"sqlite", SQLITE_CONSTRAINT_PRIMARYKEY, "", K::kDuplicateKey},
      {"sqlite", SQLITE_CONSTRAINT_UNIQUE, "", K::kDuplicateKey},
      {"sqlite", SQLITE_CONSTRAINT_COMMITHOOK, "", K::kOther},
      {"sqlite", SQLITE_ERROR, "", K::kOther},  // no such table or column
      {"sqlite", SQLITE_CORRUPT, "", K::kOther},
      {"sqlite", SQLITE_NOTADB, "", K::kOther},
      {"sqlite", SQLITE_READONLY_DBMOVED, "", K::kRefusesWrites},
      {"sqlite", SQLITE_FULL, "", K::kRefusesWrites},
      {"sqlite", SQLITE_BUSY, "", K::kBusy},
      // SQL Server.
      {"sqlserver", 515, "23000", K::kReadingRefused},
      {"sqlserver", 547, "23000", K::kReadingRefused},
      {"sqlserver", 50000, "42000", K::kReadingRefused},  // RAISERROR in a trigger
      {"sqlserver", 2627, "23000", K::kDuplicateKey},
      {"sqlserver", 208, "42S02", K::kOther},  // invalid object name
      {"sqlserver", 207, "42S22", K::kOther},  // invalid column name
      {"sqlserver", 3906, "25000", K::kRefusesWrites},
      {"sqlserver", 1205, "40001", K::kBusy},
      {"sqlserver", 10054, "08S01", K::kConnectionLost},
      // Oracle.
      {"oracle", 1400, "23000", K::kReadingRefused},
      {"oracle", 12899, "72000", K::kReadingRefused},
      {"oracle", 20001, "72000", K::kReadingRefused},  // RAISE_APPLICATION_ERROR
      {"oracle", 1, "23000", K::kDuplicateKey},
      {"oracle", 942, "42S02", K::kOther},  // table or view does not exist
      {"oracle", 904, "42S22", K::kOther},  // invalid identifier
      {"oracle", 1031, "42000", K::kRefusesWrites},
      {"oracle", 16000, "72000", K::kRefusesWrites},
      {"oracle", 3113, "08S01", K::kConnectionLost},
      // A server of no table: its SQLSTATE alone.
      {"", 0, "23000", K::kReadingRefused},
      {"", 0, "22001", K::kReadingRefused},
      {"", 0, "08S01", K::kConnectionLost},
      {"", 0, "40001", K::kBusy},
      {"", 0, "25006", K::kRefusesWrites},
      {"", 0, "42S02", K::kOther},
      {"", 0, "HY000", K::kOther},
      {"", 0, "", K::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(DbFailureKindName(Classify(c)), DbFailureKindName(c.kind)) << c.server << " " << c.code << " " << c.state;
  }
}

TEST(DbFailure, OnlyTheRowsOwnKindsAreTheRows) {
  for (K kind : {K::kBusy, K::kRefusesWrites, K::kConnectionLost, K::kTransactionLost, K::kOther}) {
    DbFailure failure;
    failure.kind = kind;
    EXPECT_FALSE(failure.RowsOwn()) << DbFailureKindName(kind);
  }
  for (K kind : {K::kReadingRefused, K::kDuplicateKey}) {
    DbFailure failure;
    failure.kind = kind;
    EXPECT_TRUE(failure.RowsOwn()) << DbFailureKindName(kind);
  }
}

}  // namespace
