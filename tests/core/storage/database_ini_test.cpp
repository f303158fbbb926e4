// database.ini: the engine word and the connection text, and the MySQL connection text.

#include "core/storage/database_manager.h"
#include "core/storage/mysql_db.h"

#include <gtest/gtest.h>

namespace {

struct IniCase {
  const char* content;
  const char* engine;
  const char* connection;
  DbEngineKind kind;
};

TEST(DatabaseIni, EngineWordAndJoinedConnectionText) {
  const IniCase cases[] = {
      {"", "", "", DbEngineKind::Sqlite},
      {"\n", "", "", DbEngineKind::Sqlite},
      {"mysql\nhost;user;pw;db;3306\n", "MYSQL", "host;user;pw;db;3306", DbEngineKind::MySql},
      {"MySql\r\nhost;user;\r\npw;db;3306\r\n", "MYSQL", "host;user;pw;db;3306", DbEngineKind::MySql},
      // Lines are joined with nothing between them, wherever they were split.
      {"MYSQL\nho\nst;user;pw;\ndb;3306", "MYSQL", "host;user;pw;db;3306", DbEngineKind::MySql},
      {"ORACLE", "ORACLE", "", DbEngineKind::Oracle},
      {"sqlserver\nProvider=SQLOLEDB;Data Source=x\n", "SQLSERVER", "Provider=SQLOLEDB;Data Source=x",
       DbEngineKind::SqlServer},
      {"\nhost;user", "", "host;user", DbEngineKind::Sqlite},
      // The word must match exactly: blanks, tabs, a byte-order mark or SQLite's own name do not.
      {"SQLITE\n", "SQLITE", "", DbEngineKind::Unknown},
      {" MYSQL\n", " MYSQL", "", DbEngineKind::Unknown},
      {"MYSQL \n", "MYSQL ", "", DbEngineKind::Unknown},
      {"MYSQL\t\n", "MYSQL\t", "", DbEngineKind::Unknown},
      {"\xEF\xBB\xBFMYSQL\n", "\xEF\xBB\xBFMYSQL", "", DbEngineKind::Unknown},
  };
  for (const IniCase& c : cases) {
    SCOPED_TRACE(c.content);
    const DatabaseIni ini = ParseDatabaseIni(QByteArray(c.content));
    EXPECT_EQ(ini.engine, c.engine);
    EXPECT_EQ(ini.connection, c.connection);
    EXPECT_EQ(EngineKindOf(ini.engine), c.kind);
  }
}

TEST(DatabaseIni, MissingFileGivesEmptyTexts) {
  const DatabaseIni ini = ReadDatabaseIni(QStringLiteral("/nonexistent/database.ini"));
  EXPECT_TRUE(ini.engine.empty());
  EXPECT_TRUE(ini.connection.empty());
}

TEST(MySqlConnectionText, FieldsPortAndCount) {
  MySqlSettings s;
  ASSERT_TRUE(ParseMySqlConnection("db.local;user;p;w;orvalis;3311", s));
  EXPECT_EQ(s.host, "db.local");
  EXPECT_EQ(s.user, "user");
  EXPECT_EQ(s.password, "p");
  EXPECT_EQ(s.database, "w");
  EXPECT_EQ(s.port, 0u);  // "orvalis" is the fifth field: not a number

  ASSERT_TRUE(ParseMySqlConnection(" h ;u;;d;3307;", s));  // six fields, the last empty
  EXPECT_EQ(s.host, " h ");                                 // taken as written
  EXPECT_EQ(s.password, "");
  EXPECT_EQ(s.port, 3307u);

  ASSERT_TRUE(ParseMySqlConnection("h;u;p;d;3306abc", s));
  EXPECT_EQ(s.port, 3306u);  // leading digits, as the C library reads them

  EXPECT_FALSE(ParseMySqlConnection("", s));
  EXPECT_FALSE(ParseMySqlConnection("host;user;pw;db", s));
  EXPECT_FALSE(ParseMySqlConnection(";;;", s));
  EXPECT_TRUE(ParseMySqlConnection(";;;;", s));
}

TEST(MySqlConnectionText, TooFewFieldsFailBeforeConnecting) {
  CMySqlDb db;
  EXPECT_FALSE(db.Open("127.0.0.1;orvalis;secret-pw;orvalis_test"));
  EXPECT_EQ(db.GetLastError(), QStringLiteral("MYSQL数据库连接参数个数有误"));
  EXPECT_FALSE(db.IsOpen());
}

TEST(SafeCloseQuery, NullCursorStaysNull) {
  CDbCursor* cursor = nullptr;
  SafeCloseQuery(cursor);
  EXPECT_EQ(cursor, nullptr);
}

}  // namespace
