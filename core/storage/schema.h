#pragma once
// The nine tables of the database and the CREATE TABLE text of each, built from one column list and
// the dialect words of an engine. The same rule serves every engine, so the schema text of each
// one can be checked without its server.

#include <string>

enum class DbTable {
  ReservoirArea,
  Device,
  Channel,
  History,
  Warn,
  User,
  Jurisdiction,
  WarnBackup,
  HistoryBackup,
};

inline constexpr int kDbTableCount = 9;
// Every table in the order in which they are created.
inline constexpr DbTable kDbTables[kDbTableCount] = {
    DbTable::ReservoirArea, DbTable::Device,       DbTable::Channel,
    DbTable::History,       DbTable::Warn,         DbTable::User,
    DbTable::Jurisdiction,  DbTable::WarnBackup,   DbTable::HistoryBackup,
};

// "reservoir_area", "device", ... "history_backup".
const char* TableName(DbTable table);
// The text of the failure to create the table ("创建库区表失败", ...).
const char* TableCreateError(DbTable table);

// The words an engine puts into its CREATE TABLE statements. A word the engine lacks is a single
// blank. The text type is textPrefix, the length, textSuffix.
struct SqlDialect {
  std::string integer;
  std::string floating;
  std::string textPrefix;
  std::string textSuffix;
  std::string notNull;
  std::string ifNotExists;
  std::string dateTime;
  std::string autoIncrement;
  std::string unique;

  std::string TextType(int length) const;

  static SqlDialect Sqlite();
  // Text columns get the given collation of utf8mb4, so that names compare exactly (an empty
  // collation keeps the server's default).
  static SqlDialect MySql(const std::string& collation);
  static SqlDialect SqlServer();
  static SqlDialect Oracle();
};

// Column kinds: bits that select dialect words.
enum DbColumnKind : int {
  kColInteger = 1,
  kColFloat = 2,
  kColText = 4,
  kColNotNull = 8,
  kColIfNotExists = 16,
  kColDateTime = 32,
  kColAutoIncrement = 64,
  kColUnique = 128,
};

std::string CreateTableStatement(const SqlDialect& dialect, DbTable table);
// "create sequence <name>" with its clauses (Oracle's stand-in for auto-increment).
std::string CreateSequenceStatement(const char* name);

inline constexpr const char* kAreaSequence = "area_seq";
inline constexpr const char* kUserSequence = "user_seq";
