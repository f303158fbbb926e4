#pragma once
// The reader account of the MySQL engine: the account that statements from client programs run
// under, which may read the program's tables and the users' names but never their passwords
// (its pause and texts are those of every engine, basic_db.h).
// The engine's side of it (checking, making, refusing client reads) is in mysql_reader.cpp; here
// are the rules that do not need a server, for tests and for the README's statements.

#include <string>
#include <string_view>
#include <vector>

// The server as the client library names it (mysql_get_server_info): "10.11.6-MariaDB-0+deb12u1",
// "5.5.5-10.3.39-MariaDB", "5.7.44-log", "8.0.36".
struct MySqlServerVersion {
  bool mariadb = false;
  int major = 0;
  int minor = 0;
  int patch = 0;
};
MySqlServerVersion ParseMySqlServerVersion(std::string_view serverInfo);

// The statements that make the reader `account` ('user'@'host', quoted) or set its password on the
// server, given the server's stored form of the password (`storedPassword`: '*' and the upper-case
// hex of SHA1(SHA1(password)), quoted), as the server takes them by its version:
//  - MariaDB 10.2 and later: "identified by password '*...'";
//  - MySQL 5.7.6 to 8.x: "identified with mysql_native_password as '*...'" (MySQL 8.0 no longer
//    takes "by password"; from 8.4 the server must have mysql_native_password enabled);
//  - older servers and MySQL 9, which has no mysql_native_password: none (the reader is made by
//    hand, see README).
// No statement carries the password in clear.
std::vector<std::string> MySqlReaderPasswordStatements(std::string_view serverInfo, const std::string& account,
                                                       const std::string& storedPassword);
