#include "core/storage/mysql_reader.h"

#include "core/korb/helpers.h"
#include "core/storage/mysql_db.h"
#include "core/storage/schema.h"
#include "platform/prompt.h"

#include <QCryptographicHash>

#include <mysql.h>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// The server's refusals that mean the program's account may not make the reader (rights, or a
// server that does not know the statement or the password plugin), not that the attempt failed.
bool IsNotAllowed(unsigned error) {
  constexpr unsigned kNotAllowed[] = {
      1044,  // ER_DBACCESS_DENIED_ERROR
      1045,  // ER_ACCESS_DENIED_ERROR
      1064,  // ER_PARSE_ERROR: the server does not know the statement
      1142,  // ER_TABLEACCESS_DENIED_ERROR
      1143,  // ER_COLUMNACCESS_DENIED_ERROR
      1227,  // ER_SPECIFIC_ACCESS_DENIED_ERROR
      1410,  // ER_CANT_CREATE_USER_WITH_GRANT
      1524,  // ER_PLUGIN_IS_NOT_LOADED
  };
  for (const unsigned code : kNotAllowed) {
    if (error == code) return true;
  }
  return false;
}

// The server's refusals of a read for want of the right to it.
bool IsReadDenied(unsigned error) { return error == 1142 || error == 1143; }

int LeadingNumber(std::string_view& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return 0;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  return value;
}

}  // namespace

MySqlServerVersion ParseMySqlServerVersion(std::string_view serverInfo) {
  MySqlServerVersion version;
  version.mariadb = serverInfo.find("MariaDB") != std::string_view::npos;
  // MariaDB 10 and later greet as "5.5.5-<version>" for old clients.
  if (version.mariadb && serverInfo.substr(0, 6) == "5.5.5-") serverInfo.remove_prefix(6);
  version.major = LeadingNumber(serverInfo);
  version.minor = LeadingNumber(serverInfo);
  version.patch = LeadingNumber(serverInfo);
  return version;
}

std::vector<std::string> MySqlReaderPasswordStatements(std::string_view serverInfo, const std::string& account,
                                                       const std::string& storedPassword) {
  const MySqlServerVersion v = ParseMySqlServerVersion(serverInfo);
  const auto atLeast = [&v](int major, int minor, int patch) {
    if (v.major != major) return v.major > major;
    if (v.minor != minor) return v.minor > minor;
    return v.patch >= patch;
  };
  std::string identified;
  if (v.mariadb) {
    if (atLeast(10, 2, 0)) identified = " identified by password " + storedPassword;
  } else if (atLeast(5, 7, 6) && !atLeast(9, 0, 0)) {
    identified = " identified with mysql_native_password as " + storedPassword;
  }
  if (identified.empty()) return {};
  return {"create user if not exists " + account + identified, "alter user " + account + identified};
}

// ---------------------------------------------------------------------------------------------
// The engine's reader account

void CMySqlBasicDb::OwnReaderAccount(const MySqlSettings& settings, std::string& user, std::string& password) {
  const QByteArray owner = QByteArray::fromStdString(settings.user + "@" + settings.database);
  user = kMySqlReaderPrefix + QCryptographicHash::hash(owner, QCryptographicHash::Md5).toHex().left(8).toStdString();
  const QByteArray seed = QByteArray::fromStdString("orvalis reader\n" + settings.user + "\n" + settings.password +
                                                    "\n" + settings.database);
  password = QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex().left(32).toStdString();
}

CMySqlBasicDb::ReaderCheck CMySqlBasicDb::CheckReader(const MySqlSettings& settings, QString& error) {
  MYSQL* mysql = ConnectWith(settings, error);
  if (!mysql) return ReaderCheck::kUnchecked;
  // 0 when the statement ran, else the server's error number.
  const auto run = [mysql](const char* sql) -> unsigned {
    if (mysql_real_query(mysql, sql, static_cast<unsigned long>(std::strlen(sql))) != 0) return mysql_errno(mysql);
    if (MYSQL_RES* result = mysql_store_result(mysql)) mysql_free_result(result);
    return mysql_errno(mysql);
  };
  ReaderCheck check = ReaderCheck::kUnchecked;
  unsigned failed = run("select reservoir_id from history where 1 = 0");
  if (failed == 0) failed = run("select user_name from th_user where 1 = 0");
  if (failed == 0) {
    // Only the server's refusal for want of the right shows that the column cannot be read; any
    // other failure (a lost connection) shows nothing.
    failed = run("select password from th_user where 1 = 0");
    check = failed == 0 ? ReaderCheck::kReadsPasswords
                        : IsReadDenied(failed) ? ReaderCheck::kRestricted : ReaderCheck::kUnchecked;
  }
  if (check == ReaderCheck::kUnchecked) error = QString::fromUtf8(mysql_error(mysql));
  mysql_close(mysql);
  return check;
}

CMySqlBasicDb::ReaderMade CMySqlBasicDb::MakeReaderLocked(const std::string& user, const std::string& password,
                                                          QString& error) {
  if (!m_mysql && !ConnectLocked()) {
    error = GetLastError();
    return ReaderMade::kFailed;
  }
  // The reader connects from where the program's own account does.
  std::string host = "%";
  static const char who[] = "select current_user()";
  if (mysql_real_query(m_mysql, who, sizeof who - 1) != 0) {
    error = QString::fromUtf8(mysql_error(m_mysql));
    return ReaderMade::kFailed;
  }
  if (MYSQL_RES* result = mysql_store_result(m_mysql)) {
    if (MYSQL_ROW row = mysql_fetch_row(result); row && row[0]) {
      const std::string account = row[0];
      const size_t at = account.rfind('@');
      if (at != std::string::npos) host = account.substr(at + 1);
    }
    mysql_free_result(result);
  }
  const auto quoted = [this](const std::string& text) {
    std::string out(text.size() * 2 + 1, '\0');
    const unsigned long n = mysql_real_escape_string(m_mysql, out.data(), text.data(),
                                                     static_cast<unsigned long>(text.size()));
    out.resize(n == static_cast<unsigned long>(-1) ? 0 : n);
    return "'" + out + "'";
  };
  const auto name = [](const std::string& text) {
    std::string out = "`";
    for (const char c : text) out += c == '`' ? std::string("``") : std::string(1, c);
    return out + "`";
  };
  const std::string account = quoted(user) + "@" + quoted(host);
  const std::string database = name(m_settings.database);
  // The password travels as the server's stored form (SHA1 of its SHA1), never in clear: that form
  // alone does not log in.
  const QByteArray stage = QCryptographicHash::hash(QByteArray::fromStdString(password), QCryptographicHash::Sha1);
  const std::string stored =
      "'*" + QCryptographicHash::hash(stage, QCryptographicHash::Sha1).toHex().toUpper().toStdString() + "'";
  std::vector<std::string> statements = MySqlReaderPasswordStatements(mysql_get_server_info(m_mysql), account, stored);
  if (statements.empty()) {
    error = QStringLiteral("the server takes no stored password form the engine knows: %1")
                .arg(QString::fromUtf8(mysql_get_server_info(m_mysql)));
    return ReaderMade::kNotAllowed;
  }
  // Only SELECT, table by table: a grant on the whole database would take in the password column.
  statements.push_back("revoke all privileges, grant option from " + account);
  for (const DbTable table : kDbTables) {
    if (table == DbTable::User) {
      statements.push_back("grant select (user_id, user_name, user_type) on " + database + "." +
                           name(TableName(table)) + " to " + account);
    } else {
      statements.push_back("grant select on " + database + "." + name(TableName(table)) + " to " + account);
    }
  }
  for (const std::string& statement : statements) {
    if (mysql_real_query(m_mysql, statement.data(), static_cast<unsigned long>(statement.size())) != 0) {
      const unsigned code = mysql_errno(m_mysql);
      error = QString::fromUtf8(mysql_error(m_mysql));
      std::fprintf(stderr, "MySQL: the reader account cannot be made: %s\n", mysql_error(m_mysql));
      return IsNotAllowed(code) ? ReaderMade::kNotAllowed : ReaderMade::kFailed;
    }
    if (MYSQL_RES* result = mysql_store_result(m_mysql)) mysql_free_result(result);
  }
  return ReaderMade::kMade;
}

void CMySqlBasicDb::SetUpReader() {
  MySqlSettings settings;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    settings = m_settings;
  }
  MySqlSettings reader = settings;
  const bool named = !settings.readerUser.empty();
  if (named) {
    reader.user = settings.readerUser;
    reader.password = settings.readerPassword;
  } else {
    OwnReaderAccount(settings, reader.user, reader.password);
  }
  QString error;
  ReaderCheck check = CheckReader(reader, error);
  ReaderState state = ReaderState::kReader;
  if (check != ReaderCheck::kRestricted && !named) {
    // The engine's own reader: made, or mended, and checked again.
    ReaderMade made;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      made = MakeReaderLocked(reader.user, reader.password, error);
    }
    if (made == ReaderMade::kMade) check = CheckReader(reader, error);
    // The program's account may not make one: its own account, with the advice.
    if (made == ReaderMade::kNotAllowed) state = ReaderState::kOwnAccount;
    if (made == ReaderMade::kFailed) check = ReaderCheck::kUnchecked;
  }
  if (state == ReaderState::kReader && check != ReaderCheck::kRestricted) state = ReaderState::kRefused;
  const QString account = QString::fromStdString(reader.user);
  QString refusal;
  if (state == ReaderState::kRefused) {
    refusal = check == ReaderCheck::kReadsPasswords
                  ? QString::fromUtf8(kClientReaderReadsPasswordsText).arg(account)
                  : QString::fromUtf8(kClientReaderUncheckedText).arg(account, error).arg(kClientReaderRetrySeconds);
  }
  ReaderState previous;
  {
    std::lock_guard lock(m_readerMutex);
    previous = m_readerState;
    m_readerState = state;
    m_readerSettings = state == ReaderState::kReader ? reader : settings;
    m_readerCheckedAt = GetNow();
    m_readerRefusal = refusal;
  }
  // The window says why client reads are refused, and when they are served again.
  if (state == ReaderState::kRefused) {
    std::fprintf(stderr, "MySQL: %s\n", refusal.toLocal8Bit().constData());
    platform::Prompt::Status(refusal);
  } else if (previous == ReaderState::kRefused && state == ReaderState::kReader) {
    platform::Prompt::Status(QString::fromUtf8(kClientReaderRestoredText).arg(account));
  }
}

void CMySqlBasicDb::EnsureReader() {
  std::lock_guard check(m_readerCheckMutex);
  {
    std::lock_guard lock(m_readerMutex);
    if (m_readerState == ReaderState::kReader || m_readerState == ReaderState::kOwnAccount) return;
    const int64_t now = GetNow();
    // (A clock set back checks at once.)
    if (m_readerState == ReaderState::kRefused && now >= m_readerCheckedAt &&
        now - m_readerCheckedAt < kClientReaderRetrySeconds) {
      return;
    }
  }
  if (IsOpen()) SetUpReader();
}

bool CMySqlBasicDb::ReaderForQuery(MySqlSettings& settings) {
  EnsureReader();
  QString refusal;
  {
    std::lock_guard lock(m_readerMutex);
    if (m_readerState == ReaderState::kReader || m_readerState == ReaderState::kOwnAccount) {
      settings = m_readerSettings;
      return true;
    }
    refusal = m_readerState == ReaderState::kRefused ? m_readerRefusal : QString::fromUtf8(kDbErrorNotOpen);
  }
  SetError(refusal);
  return false;
}

std::string CMySqlBasicDb::ReaderUser() {
  EnsureReader();
  std::lock_guard lock(m_readerMutex);
  return m_readerState == ReaderState::kReader ? m_readerSettings.user : std::string();
}

QString CMySqlBasicDb::ClientReadAdvice() {
  EnsureReader();
  std::lock_guard lock(m_readerMutex);
  switch (m_readerState) {
    case ReaderState::kOwnAccount:
      return QString::fromUtf8(kClientReaderAdvice);
    case ReaderState::kRefused:
      return m_readerRefusal;
    default:
      return {};
  }
}
