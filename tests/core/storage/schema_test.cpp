// The CREATE TABLE text of every engine and the routine that creates the missing tables.

#include "core/storage/basic_db_ex.h"
#include "core/storage/schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The texts are compared to the last blank, so a harmless change of spacing fails here too. The
// engines differ mainly in how an area gets its id: AUTO_INCREMENT, IDENTITY(1, 1), SQLite's
// integer primary key, which numbers itself, and on Oracle nothing, which is why a sequence is
// needed there.
TEST(SchemaText, AreaTableOnEachEngine) {
  EXPECT_EQ(CreateTableStatement(SqlDialect::Sqlite(), DbTable::ReservoirArea),
            "create table if not exists reservoir_area( reservoir_id integer   not null, reservoir_name varchar(255) "
            "UNIQUE not null, primary key(reservoir_id))");
  EXPECT_EQ(CreateTableStatement(SqlDialect::MySql(""), DbTable::ReservoirArea),
            "create table   reservoir_area( reservoir_id int AUTO_INCREMENT not null, reservoir_name varchar(255) "
            "UNIQUE not null, primary key(reservoir_id))");
  EXPECT_EQ(CreateTableStatement(SqlDialect::SqlServer(), DbTable::ReservoirArea),
            "create table   reservoir_area( reservoir_id int IDENTITY(1, 1) not null, reservoir_name varchar(255) "
            "UNIQUE not null, primary key(reservoir_id))");
  EXPECT_EQ(CreateTableStatement(SqlDialect::Oracle(), DbTable::ReservoirArea),
            "create table   reservoir_area( reservoir_id number   NOT NULL, reservoir_name varchar2(255)   NOT NULL, "
            "primary key(reservoir_id))");
}

// A nopad binary collation compares by character code and counts trailing blanks, so "Admin",
// "admin" and "admin " are three different users under the UNIQUE rule. Both text columns carry
// it, and the number columns have no use for one.
TEST(SchemaText, MySqlTextColumnsCarryTheExactCollation) {
  EXPECT_EQ(CreateTableStatement(SqlDialect::MySql("utf8mb4_nopad_bin"), DbTable::User),
            "create table   th_user( user_id int AUTO_INCREMENT UNIQUE not null, user_name varchar(255) character set "
            "utf8mb4 collate utf8mb4_nopad_bin UNIQUE not null, password varchar(255) character set utf8mb4 collate "
            "utf8mb4_nopad_bin not null, user_type int not null, primary key(user_id))");
}

// Each table is checked on one engine only, chosen so that the type words of all four dialects
// appear at least once.
TEST(SchemaText, EveryColumnOfTheDataTables) {
  // The time is part of the key, so a channel can hold one warning per moment, and a second row
  // with the same area, device, channel and time is refused.
  EXPECT_EQ(CreateTableStatement(SqlDialect::Sqlite(), DbTable::Warn),
            "create table if not exists warn( reservoir_id integer not null, device_id varchar(255) not null, "
            "channel_id integer not null, time timestamp(14) not null, trigger_temp_value double not null, "
            "trigger_humi_value double not null, temp_up_limit double not null, temp_down_limit double not null, "
            "humi_up_limit double not null, humi_down_limit double not null, remark varchar(255) not null, primary "
            "key(reservoir_id, device_id, channel_id, time))");
  // Oracle has its own words for every type here: number, varchar2, DATE and FLOAT. The eight
  // limits after the two values are the ones stored with each reading.
  EXPECT_EQ(CreateTableStatement(SqlDialect::Oracle(), DbTable::HistoryBackup),
            "create table   history_backup( reservoir_id number NOT NULL, device_id varchar2(255) NOT NULL, "
            "channel_id number NOT NULL, time DATE NOT NULL, temp_value FLOAT NOT NULL, humi_value FLOAT NOT NULL, "
            "temp_up_limit FLOAT NOT NULL, temp_upup_limit FLOAT NOT NULL, temp_down_limit FLOAT NOT NULL, "
            "temp_downdown_limit FLOAT NOT NULL, humi_up_limit FLOAT NOT NULL, humi_upup_limit FLOAT NOT NULL, "
            "humi_down_limit FLOAT NOT NULL, humi_downdown_limit FLOAT NOT NULL, primary key(reservoir_id, device_id, "
            "channel_id, time))");
  // The key joins the area and the device, so the same device_id may appear again in another area.
  EXPECT_EQ(CreateTableStatement(SqlDialect::SqlServer(), DbTable::Device),
            "create table   device( reservoir_id int not null, device_id varchar(255) not null, serial_num "
            "varchar(255) not null, device_name varchar(255) not null, device_type int not null, sample_interval int "
            "not null, communicate_mode int not null, serial_port int not null, serial_baud int not null, "
            "net_address varchar(255) not null, net_port int not null, unify_save int not null, save_interval int not "
            "null, primary key(reservoir_id, device_id))");
  EXPECT_EQ(CreateTableStatement(SqlDialect::Sqlite(), DbTable::Channel),
            "create table if not exists channel( reservoir_id integer not null, device_id varchar(255) not null, "
            "channel_id integer not null, channel_name varchar(255) not null, save_interval integer not null, "
            "warn_save_interval integer not null, temp_color integer not null, humi_color integer not null, temp_unit "
            "varchar(255) not null, humi_unit varchar(255) not null, temp_show integer not null, humi_show integer not "
            "null, show_avg integer not null, avg_count integer not null, primary key(reservoir_id, device_id, "
            "channel_id))");
  // All four columns form the key: a user's right to a channel is a row that exists or does not,
  // and it cannot be entered twice.
  EXPECT_EQ(CreateTableStatement(SqlDialect::MySql(""), DbTable::Jurisdiction),
            "create table   jurisdiction( user_id int not null, reservoir_id int not null, device_id varchar(255) not "
            "null, channel_id int not null, primary key(user_id, reservoir_id, device_id, channel_id))");
}

// Both arrays run parallel to kDbTables, so this also pins the order of the tables. A new table
// needs an entry in each array at the same position, or the loop would read past their ends.
TEST(SchemaText, TableNamesAndErrorTexts) {
  const char* names[] = {"reservoir_area", "device", "channel", "history", "warn",
                         "th_user", "jurisdiction", "warn_backup", "history_backup"};
  const char* errors[] = {"创建库区表失败", "创建设备表失败", "创建通道表失败", "创建历史数据表失败", "创建报警数据表失败",
                          "创建用户表失败", "创建用户权限表失败", "创建报警备份表失败", "创建历史备份表失败"};
  for (int i = 0; i < kDbTableCount; ++i) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(TableName(kDbTables[i]), names[i]);
    EXPECT_STREQ(TableCreateError(kDbTables[i]), errors[i]);
  }
}

TEST(SchemaText, SequenceStatement) {
  // One blank and eight tabs stand between the clauses, except between nocycle and nocache, which
  // have a single blank. The database does not care about the width, but the test holds the exact
  // text.
  const std::string sep = " \t\t\t\t\t\t\t\t";
  EXPECT_EQ(CreateSequenceStatement("user_seq"), "create sequence user_seq" + sep + "start with 1" + sep +
                                                     "increment by 1" + sep + "minvalue 1" + sep + "nomaxvalue" + sep +
                                                     "nocycle nocache");
}

// An engine that records the statements it is asked to run.
class RecordingDb : public CBasicDbEx {
 public:
  // Whether sequences are needed is passed in apart from the dialect, since the routine learns it
  // from NeedsSequences().
  RecordingDb(SqlDialect dialect, bool sequences) : dialect_(std::move(dialect)), sequences_(sequences) {}
  bool Open(const std::string&) override { return true; }
  void Close() override {}
  bool IsOpen() override { return true; }
  QString GetLastError() override { return {}; }
  // No query of this engine succeeds, so the set handed to Ensure is the only source for which
  // tables exist.
  bool Query(const QString&, CDbCursor*&, const DbParams& = {}) override { return false; }
  int GetFieldCount(CDbCursor*) override { return 0; }
  bool Next(CDbCursor*) override { return false; }
  void CloseQuery(CDbCursor*& c) override { c = nullptr; }
  QString GetString(CDbCursor*, int) override { return {}; }
  int GetInt(CDbCursor*, int) override { return 0; }
  double GetDouble(CDbCursor*, int) override { return 0; }
  bool QueryRows(const QString&, std::vector<QStringList>&, int, const DbParams& = {}) override { return false; }
  // The statement is recorded before its result is decided, so one that fails is in the list as
  // well. The test for an empty failOn is needed because find of an empty string matches at
  // position 0, which would make every statement fail.
  bool Execute(const QString& sql, const DbParams& = {}) override {
    executed.push_back(sql.toStdString());
    return sql.toStdString().find(failOn) == std::string::npos || failOn.empty();
  }
  void Flush() override {}
  bool NeedsSequences() override { return sequences_; }
  bool BeginTransaction() override { return false; }
  bool CommitTransaction() override { return false; }
  bool RollbackTransaction() override { return false; }
  bool QueryReadOnly(const QString&, CDbCursor*&, const DbParams& = {}) override { return false; }
  const SqlDialect& GetDialect() const override { return dialect_; }

  // Lets a test state the existing tables directly instead of having an engine list them.
  bool Ensure(QString& error, const std::set<std::string>& existing) { return EnsureSchema(error, existing); }

  std::vector<std::string> executed;
  // Any statement containing this text fails; left empty, all succeed.
  std::string failOn;

 private:
  SqlDialect dialect_;
  bool sequences_;
};

// Shortens each statement to what the tests compare: a table statement up to its first
// parenthesis, a sequence statement up to the end of the name. Column lists can then change
// without touching the order tests.
std::vector<std::string> Prefixes(const std::vector<std::string>& statements) {
  std::vector<std::string> out;
  for (const std::string& s : statements) {
    const size_t paren = s.find('(');
    // rfind with position 0 is a "starts with" test. "create sequence " is 16 characters long, so
    // the search for a blank from 16 begins at the name and stops right after it, which gives
    // "create sequence area_seq".
    out.push_back(s.rfind("create sequence", 0) == 0 ? s.substr(0, s.find(' ', 16)) : s.substr(0, paren));
  }
  return out;
}

TEST(EnsureSchema, EmptyDatabaseGetsNineTablesInOrder) {
  RecordingDb db(SqlDialect::MySql(""), false);
  // The old text checks that success clears the error instead of leaving an earlier message in
  // place.
  QString error = QStringLiteral("old");
  ASSERT_TRUE(db.Ensure(error, {}));
  EXPECT_TRUE(error.isEmpty());
  // The expected order is that of kDbTables; the vectors are compared position by position.
  const std::vector<std::string> expected = {
      "create table   reservoir_area", "create table   device",       "create table   channel",
      "create table   history",        "create table   warn",         "create table   th_user",
      "create table   jurisdiction",   "create table   warn_backup",  "create table   history_backup"};
  EXPECT_EQ(Prefixes(db.executed), expected);
}

TEST(EnsureSchema, SequencesFollowTheirTablesOnlyWhereNeeded) {
  RecordingDb oracle(SqlDialect::Oracle(), true);
  QString error;
  // Only reservoir_area and th_user are left out of the set, the two tables that have a sequence.
  // Each sequence must come directly after its own table.
  ASSERT_TRUE(oracle.Ensure(error, {"device", "channel", "history", "warn", "jurisdiction", "warn_backup",
                                    "history_backup"}));
  EXPECT_EQ(Prefixes(oracle.executed),
            (std::vector<std::string>{"create table   reservoir_area", "create sequence area_seq",
                                      "create table   th_user", "create sequence user_seq"}));
  // With both tables there, no sequence is made either.
  RecordingDb existing(SqlDialect::Oracle(), true);
  std::set<std::string> all;
  // A sequence is tied to the creation of its table: with the table present its sequence is taken
  // to be there too and is not created again.
  for (DbTable t : kDbTables) all.insert(TableName(t));
  ASSERT_TRUE(existing.Ensure(error, all));
  EXPECT_TRUE(existing.executed.empty());
}

TEST(EnsureSchema, NamesCompareExactly) {
  // The set holds the names as the server lists them: an upper-case name is another table.
  RecordingDb db(SqlDialect::MySql(""), false);
  QString error;
  // Eight names match and one differs only in case, so exactly one table is created. An engine
  // whose server ignores case has to bring the names to the program's spelling before it fills the
  // set.
  ASSERT_TRUE(db.Ensure(error, {"RESERVOIR_AREA", "device", "channel", "history", "warn", "th_user", "jurisdiction",
                                "warn_backup", "history_backup"}));
  EXPECT_EQ(Prefixes(db.executed), std::vector<std::string>{"create table   reservoir_area"});
}

TEST(EnsureSchema, FirstFailureStopsWithTheTablesText) {
  RecordingDb db(SqlDialect::MySql(""), false);
  // The three blanks and the parenthesis are those of the generated text, so only the statement
  // creating the device table matches.
  db.failOn = "table   device(";
  QString error;
  EXPECT_FALSE(db.Ensure(error, {}));
  EXPECT_EQ(error, QStringLiteral("创建设备表失败"));
  // The area table is created and stays recorded, the device table is tried and fails, and the
  // channel table and those after it are never tried.
  EXPECT_EQ(Prefixes(db.executed),
            (std::vector<std::string>{"create table   reservoir_area", "create table   device"}));
}

}  // namespace
