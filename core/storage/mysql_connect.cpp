// The MySQL engine's connections: the connection text, and a new connection with the engine's
// options and time limits.

#include "core/storage/mysql_db.h"
#include "core/storage/statement_text.h"

#include <mysql.h>

#include <cctype>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_timeoutMutex;
MySqlTimeouts g_timeouts;

// Pins the session's sql_mode so that the server reads quotes as the client statement rules do: a
// backslash escapes inside texts (no NO_BACKSLASH_ESCAPES) and a double quote opens a text (no
// ANSI_QUOTES, nor the combined modes that bring it). The other modes stay as the server has them.
bool PinSqlMode(MYSQL* mysql) {
  static const char query[] = "select @@session.sql_mode";
  if (mysql_real_query(mysql, query, sizeof query - 1) != 0) return false;
  MYSQL_RES* result = mysql_store_result(mysql);
  if (!result) return false;
  std::string mode;
  if (MYSQL_ROW row = mysql_fetch_row(result); row && row[0]) mode = row[0];
  mysql_free_result(result);
  static const char* const kDropped[] = {"NO_BACKSLASH_ESCAPES", "ANSI_QUOTES", "ANSI", "ORACLE",
                                         "MSSQL", "DB2", "POSTGRESQL", "MAXDB"};
  std::string kept;
  bool dropped = false;
  size_t from = 0;
  while (from < mode.size()) {
    size_t at = mode.find(',', from);
    if (at == std::string::npos) at = mode.size();
    const std::string flag = mode.substr(from, at - from);
    from = at + 1;
    if (flag.empty()) continue;
    for (const char c : flag) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    if (std::find(std::begin(kDropped), std::end(kDropped), flag) != std::end(kDropped)) {
      dropped = true;
      continue;
    }
    if (!kept.empty()) kept += ',';
    kept += flag;
  }
  if (!dropped) return true;
  const std::string set = "set session sql_mode = '" + kept + "'";
  return mysql_real_query(mysql, set.data(), static_cast<unsigned long>(set.size())) == 0;
}

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// A new connection with the engine's options, or null with the library's error in `error`. A
// read time-out in `readSeconds` (0: the engine's) replaces the engine's.
MYSQL* Connect(const MySqlSettings& s, QString& error, unsigned readSeconds, unsigned* code) {
  InitLibrary();
  MYSQL* mysql = mysql_init(nullptr);
  if (code) *code = 0;
  if (!mysql) {
    error = QStringLiteral("mysql_init failed");
    return nullptr;
  }
  // A server that stops answering fails the call after these times instead of holding the thread.
  MySqlTimeouts timeouts = CMySqlBasicDb::GetTimeouts();
  if (readSeconds > 0) timeouts.read = readSeconds;
  mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeouts.connect);
  mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &timeouts.read);
  mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &timeouts.write);
  // The engine reconnects by itself; the library must not do it behind its back (a silent
  // reconnect would lose the session's character set).
  const my_bool noReconnect = 0;
  mysql_options(mysql, MYSQL_OPT_RECONNECT, &noReconnect);
  // The server may not ask the client for local files.
  const unsigned noLocalFiles = 0;
  mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
  if (!mysql_real_connect(mysql, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(), s.port,
                          nullptr, 0) ||
      mysql_set_character_set(mysql, "utf8") != 0 || !PinSqlMode(mysql)) {
    error = QString::fromUtf8(mysql_error(mysql));
    if (code) *code = mysql_errno(mysql);
    mysql_close(mysql);
    return nullptr;
  }
  return mysql;
}

}  // namespace

MYSQL* CMySqlBasicDb::ConnectWith(const MySqlSettings& settings, QString& error, unsigned readSeconds,
                                  unsigned* code) {
  return Connect(settings, error, readSeconds, code);
}

bool ParseMySqlConnection(const std::string& text, MySqlSettings& settings) {
  std::vector<std::string> fields;
  if (!text.empty()) {
    size_t from = 0;
    for (;;) {
      const size_t at = text.find(';', from);
      if (at == std::string::npos) {
        fields.push_back(text.substr(from));
        break;
      }
      fields.push_back(text.substr(from, at - from));
      from = at + 1;
    }
  }
  if (fields.size() < 5) return false;
  settings.host = fields[0];
  settings.user = fields[1];
  settings.password = fields[2];
  settings.database = fields[3];
  const int64_t port = storage_text::LeadingInteger(fields[4].data(), fields[4].size());
  settings.port = port > 0 && port <= 65535 ? static_cast<unsigned>(port) : 0;
  for (size_t i = 5; i < fields.size(); ++i) {
    const size_t equals = fields[i].find('=');
    if (equals == std::string::npos) continue;
    std::string key = fields[i].substr(0, equals);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == "readeruser") settings.readerUser = fields[i].substr(equals + 1);
    if (key == "readerpassword") settings.readerPassword = fields[i].substr(equals + 1);
  }
  return true;
}

void CMySqlBasicDb::SetTimeouts(const MySqlTimeouts& timeouts) {
  std::lock_guard lock(g_timeoutMutex);
  g_timeouts = timeouts;
}

MySqlTimeouts CMySqlBasicDb::GetTimeouts() {
  std::lock_guard lock(g_timeoutMutex);
  return g_timeouts;
}

