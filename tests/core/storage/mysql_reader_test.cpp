// The statements that give the MySQL engine's reader account its password, per server: each
// server is given the stored form of the password in the syntax it takes, never the password.

#include "core/storage/mysql_reader.h"

#include <gtest/gtest.h>

namespace {

TEST(MySqlReader, EachServerGetsTheStoredPasswordInTheSyntaxItTakes) {
  const std::string account = "'orvreader_1a2b3c4d'@'%'";
  const std::string stored = "'*0123456789ABCDEF0123456789ABCDEF01234567'";
  const std::string byPassword = " identified by password " + stored;
  const std::string nativeAs = " identified with mysql_native_password as " + stored;
  const struct {
    const char* server;  // as the client library names it
    bool mariadb;
    int major, minor, patch;
    std::string identified;  // empty: no statement (the reader is made by hand)
  } cases[] = {
      {"10.11.6-MariaDB-0+deb12u1", true, 10, 11, 6, byPassword},
      {"5.5.5-10.3.39-MariaDB-0+deb10u1", true, 10, 3, 39, byPassword},
      {"11.4.2-MariaDB-log", true, 11, 4, 2, byPassword},
      {"10.2.0-MariaDB", true, 10, 2, 0, byPassword},
      {"10.1.48-MariaDB", true, 10, 1, 48, ""},  // no ALTER USER
      {"5.7.44-log", false, 5, 7, 44, nativeAs},
      {"5.7.6", false, 5, 7, 6, nativeAs},
      {"5.7.5-m15", false, 5, 7, 5, ""},  // no CREATE USER IF NOT EXISTS
      {"5.6.51", false, 5, 6, 51, ""},
      {"8.0.36", false, 8, 0, 36, nativeAs},  // "by password" is gone
      {"8.4.3", false, 8, 4, 3, nativeAs},
      {"9.1.0", false, 9, 1, 0, ""},  // mysql_native_password is gone
      {"", false, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    const MySqlServerVersion v = ParseMySqlServerVersion(c.server);
    EXPECT_EQ(v.mariadb, c.mariadb);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
    const std::vector<std::string> statements = MySqlReaderPasswordStatements(c.server, account, stored);
    if (c.identified.empty()) {
      EXPECT_TRUE(statements.empty());
      continue;
    }
    EXPECT_EQ(statements, (std::vector<std::string>{"create user if not exists " + account + c.identified,
                                                    "alter user " + account + c.identified}));
  }
}

}  // namespace
