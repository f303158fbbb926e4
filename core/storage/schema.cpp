/*
 * Turns a table id into the SQL that creates the table. Definition gives the table's columns, each
 * a name with a mask of kind bits, and its primary key; CreateTableStatement walks them and swaps
 * each bit for the word of the SqlDialect it was given. Nothing here runs SQL or keeps changing
 * state: the results are plain text for the caller to execute. A new table needs a case in
 * Definition, TableName and TableCreateError, and an entry in kDbTables.
 */
#include "core/storage/schema.h"

#include "platform/number_format.h"

#include <initializer_list>
#include <vector>

namespace {

// Each mask carries the not-null bit, so an insert that leaves out a column without generated
// values is refused.
constexpr int kInt = kColInteger | kColNotNull;                                     // 9
constexpr int kText = kColText | kColNotNull;                                       // 12
constexpr int kReal = kColFloat | kColNotNull;                                      // 10
constexpr int kTime = kColDateTime | kColNotNull;                                   // 40
constexpr int kId = kColInteger | kColAutoIncrement | kColNotNull;                  // 73
constexpr int kName = kColText | kColUnique | kColNotNull;                          // 140
constexpr int kUserId = kColInteger | kColAutoIncrement | kColUnique | kColNotNull;  // 201

// One length serves every text column, keys included: device_id is in seven of the nine primary
// keys, and in MySQL's utf8mb4 it can take 255 * 4 = 1020 bytes of the index key.
constexpr int kTextLength = 255;

struct Column {
  const char* name;
  int kind;
};

struct TableDef {
  std::vector<Column> columns;
  std::vector<const char*> key;
};

// Shared by history and history_backup, so the two cannot drift apart. The history INSERT names
// these 14 columns and binds 14 values a row; a column added here must be added there too, as it
// has no default.
const std::vector<Column>& HistoryColumns() {
  static const std::vector<Column> columns = {
      {"reservoir_id", kInt},         {"device_id", kText},           {"channel_id", kInt},
      {"time", kTime},                {"temp_value", kReal},          {"humi_value", kReal},
      {"temp_up_limit", kReal},       {"temp_upup_limit", kReal},     {"temp_down_limit", kReal},
      {"temp_downdown_limit", kReal}, {"humi_up_limit", kReal},       {"humi_upup_limit", kReal},
      {"humi_down_limit", kReal},     {"humi_downdown_limit", kReal},
  };
  return columns;
}

const std::vector<Column>& WarnColumns() {
  static const std::vector<Column> columns = {
      {"reservoir_id", kInt},       {"device_id", kText},          {"channel_id", kInt},
      {"time", kTime},              {"trigger_temp_value", kReal}, {"trigger_humi_value", kReal},
      {"temp_up_limit", kReal},     {"temp_down_limit", kReal},    {"humi_up_limit", kReal},
      {"humi_down_limit", kReal},   {"remark", kText},
  };
  return columns;
}

// Returns a copy, but the names in it point to string literals and outlive it. A value outside the
// enum gets an empty definition.
TableDef Definition(DbTable table) {
  switch (table) {
    case DbTable::ReservoirArea:
      return {{{"reservoir_id", kId}, {"reservoir_name", kName}}, {"reservoir_id"}};
    case DbTable::Device:
      return {{{"reservoir_id", kInt},
               {"device_id", kText},
               {"serial_num", kText},
               {"device_name", kText},
               {"device_type", kInt},
               {"sample_interval", kInt},
               {"communicate_mode", kInt},
               {"serial_port", kInt},
               {"serial_baud", kInt},
               {"net_address", kText},
               {"net_port", kInt},
               {"unify_save", kInt},
               {"save_interval", kInt}},
              {"reservoir_id", "device_id"}};
    case DbTable::Channel:
      return {{{"reservoir_id", kInt},
               {"device_id", kText},
               {"channel_id", kInt},
               {"channel_name", kText},
               {"save_interval", kInt},
               {"warn_save_interval", kInt},
               {"temp_color", kInt},
               {"humi_color", kInt},
               {"temp_unit", kText},
               {"humi_unit", kText},
               {"temp_show", kInt},
               {"humi_show", kInt},
               {"show_avg", kInt},
               {"avg_count", kInt}},
              {"reservoir_id", "device_id", "channel_id"}};
    // The key allows one row per channel and time. A second insert of the same reading is refused
    // as a duplicate, which InsertHistoryRows tells apart from other failures.
    case DbTable::History:
    case DbTable::HistoryBackup:
      return {HistoryColumns(), {"reservoir_id", "device_id", "channel_id", "time"}};
    case DbTable::Warn:
    case DbTable::WarnBackup:
      return {WarnColumns(), {"reservoir_id", "device_id", "channel_id", "time"}};
    case DbTable::User:
      return {{{"user_id", kUserId}, {"user_name", kName}, {"password", kText}, {"user_type", kInt}}, {"user_id"}};
    case DbTable::Jurisdiction:
      return {{{"user_id", kInt}, {"reservoir_id", kInt}, {"device_id", kText}, {"channel_id", kInt}},
              {"user_id", "reservoir_id", "device_id", "channel_id"}};
  }
  return {};
}

}  // namespace

const char* TableName(DbTable table) {
  switch (table) {
    case DbTable::ReservoirArea: return "reservoir_area";
    case DbTable::Device: return "device";
    case DbTable::Channel: return "channel";
    case DbTable::History: return "history";
    case DbTable::Warn: return "warn";
    // The bare word user is reserved in Oracle and SQL Server and would need quoting there.
    case DbTable::User: return "th_user";
    case DbTable::Jurisdiction: return "jurisdiction";
    case DbTable::WarnBackup: return "warn_backup";
    case DbTable::HistoryBackup: return "history_backup";
  }
  return "";
}

const char* TableCreateError(DbTable table) {
  switch (table) {
    case DbTable::ReservoirArea: return "创建库区表失败";
    case DbTable::Device: return "创建设备表失败";
    case DbTable::Channel: return "创建通道表失败";
    case DbTable::History: return "创建历史数据表失败";
    case DbTable::Warn: return "创建报警数据表失败";
    case DbTable::User: return "创建用户表失败";
    case DbTable::Jurisdiction: return "创建用户权限表失败";
    case DbTable::WarnBackup: return "创建报警备份表失败";
    case DbTable::HistoryBackup: return "创建历史备份表失败";
  }
  return "";
}

std::string SqlDialect::TextType(int length) const { return textPrefix + platform::Format("%d", length) + textSuffix; }

// The type must be spelled "integer": with a primary key of that one column, SQLite makes it the
// rowid and numbers new rows itself, so the auto-increment word can stay blank.
SqlDialect SqlDialect::Sqlite() {
  return {"integer", "double", "varchar(", ")", "not null", "if not exists", "timestamp(14)", " ", "UNIQUE"};
}

// The collation goes into the suffix, after the length: with utf8mb4_bin a text column becomes
// "varchar(255) character set utf8mb4 collate utf8mb4_bin".
SqlDialect SqlDialect::MySql(const std::string& collation) {
  const std::string suffix = collation.empty() ? ")" : ") character set utf8mb4 collate " + collation;
  return {"int", "double", "varchar(", suffix, "not null", " ", "datetime", "AUTO_INCREMENT", "UNIQUE"};
}

SqlDialect SqlDialect::SqlServer() {
  return {"int", "float", "varchar(", ")", "not null", " ", "datetime", "IDENTITY(1, 1)", "UNIQUE"};
}

// With no auto-increment word, the numbers come from sequences made by CreateSequenceStatement. A
// DATE column matches the to_date operand that FormatTimeLiteral gives for engines that need
// sequences.
SqlDialect SqlDialect::Oracle() {
  return {"number", "FLOAT", "varchar2(", ")", "NOT NULL", " ", "DATE", " ", " "};
}

// For SQLite, ReservoirArea gives, blanks aside, "create table if not exists
// reservoir_area(reservoir_id integer not null, reservoir_name varchar(255) UNIQUE not null,
// primary key(reservoir_id))". The order of the bit list, not the bits' values, sets the order of
// the words: the type must directly follow the column name.
std::string CreateTableStatement(const SqlDialect& dialect, DbTable table) {
  const TableDef def = Definition(table);
  std::string sql = "create table " + dialect.ifNotExists + " " + TableName(table) + "(";
  for (const Column& column : def.columns) {
    sql += ' ';
    sql += column.name;
    // The not-null word always comes last.
    for (int bit : {kColIfNotExists, kColInteger, kColFloat, kColText, kColDateTime, kColAutoIncrement, kColUnique,
                    kColNotNull}) {
      if (!(column.kind & bit)) continue;
      sql += ' ';
      switch (bit) {
        case kColIfNotExists: sql += dialect.ifNotExists; break;
        case kColInteger: sql += dialect.integer; break;
        case kColFloat: sql += dialect.floating; break;
        case kColText: sql += dialect.TextType(kTextLength); break;
        case kColDateTime: sql += dialect.dateTime; break;
        case kColAutoIncrement: sql += dialect.autoIncrement; break;
        case kColUnique: sql += dialect.unique; break;
        case kColNotNull: sql += dialect.notNull; break;
      }
    }
    // The comma after the last column is needed too, since the primary key clause follows it.
    sql += ',';
  }
  sql += " primary key(";
  for (size_t i = 0; i < def.key.size(); ++i) {
    if (i) sql += ", ";
    sql += def.key[i];
  }
  sql += "))";
  return sql;
}

// The name goes in unquoted, so it must be a plain identifier. The text has no "if not exists":
// running it for a sequence that exists fails.
std::string CreateSequenceStatement(const char* name) {
  // Identifiers start at 1: the first area and the default administrator get 1, and rights count a
  // user id above 0 as held.
  const std::string separator = " \t\t\t\t\t\t\t\t";
  return std::string("create sequence ") + name + separator + "start with 1" + separator + "increment by 1" +
         separator + "minvalue 1" + separator + "nomaxvalue" + separator + "nocycle nocache";
}
