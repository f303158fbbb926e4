#pragma once
// The baseline side of the MySQL storage benchmarks: a connection of the MariaDB client library
// itself, made from the tests' connection text ("host;user;password;database;port"), and the
// history insert prepared on it.

#include <mysql.h>

#include <cstring>
#include <string>
#include <vector>

namespace benchraw {

// Null when the text has fewer than five fields or the server refuses the connection.
inline MYSQL* Connect(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t pos; (pos = text.find(';', from)) != std::string::npos; from = pos + 1) parts.push_back(text.substr(from, pos - from));
  parts.push_back(text.substr(from));
  if (parts.size() < 5) return nullptr;
  MYSQL* mysql = mysql_init(nullptr);
  if (!mysql_real_connect(mysql, parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), parts[3].c_str(),
                          static_cast<unsigned>(std::stoi(parts[4])), nullptr, 0)) {
    mysql_close(mysql);
    return nullptr;
  }
  return mysql;
}

inline MYSQL_STMT* PrepareHistoryInsert(MYSQL* mysql) {
  MYSQL_STMT* stmt = mysql_stmt_init(mysql);
  const char* sql = "insert into history values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  mysql_stmt_prepare(stmt, sql, static_cast<unsigned long>(std::strlen(sql)));
  return stmt;
}

}  // namespace benchraw
