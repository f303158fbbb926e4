#include "core/storage/mysql_reader.h"

#include "core/storage/basic_db.h"
#include "core/storage/mysql_db.h"
#include "core/storage/schema.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <mysql.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_secretMutex;  // the four below
QString g_secretPath;
std::string g_secret;      // of this process, empty until first asked for
bool g_secretKept = false;  // g_secret is the one in the file

// One making of the engine's reader at a time in the process: two connections of the program
// never give the account two passwords.
std::mutex g_makeMutex;

bool ValidSecret(const std::string& text) {
  if (text.size() < 2 * static_cast<size_t>(kMySqlReaderSecretBytes)) return false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// The kept password, or empty when there is none (or what is there is not one).
std::string LoadSecretLocked() {
  QFile file(g_secretPath.isEmpty() ? QString::fromUtf8(kMySqlReaderSecretFile) : g_secretPath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const std::string text = file.read(256).trimmed().toStdString();
  return ValidSecret(text) ? text : std::string();
}

// The server's refusals of a read for want of the right to it.
bool IsReadDenied(unsigned error) { return error == 1142 || error == 1143; }

}  // namespace

namespace mysql_reader {

void SetSecretPath(const QString& path) {
  std::lock_guard lock(g_secretMutex);
  g_secretPath = path;
  g_secret.clear();
  g_secretKept = false;
}

QString SecretPath() {
  std::lock_guard lock(g_secretMutex);
  return g_secretPath.isEmpty() ? QString::fromUtf8(kMySqlReaderSecretFile) : g_secretPath;
}

std::string Secret(bool& kept) {
  std::lock_guard lock(g_secretMutex);
  if (g_secret.empty()) {
    g_secret = LoadSecretLocked();
    g_secretKept = !g_secret.empty();
  }
  if (g_secret.empty()) {
    QByteArray bytes(kMySqlReaderSecretBytes, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    // Letters of both cases, digits and a sign: a server's password policy takes it as it is.
    g_secret = bytes.toHex().toStdString() + "Rd_9";
  }
  kept = g_secretKept;
  return g_secret;
}

bool Keep(std::string& secret, QString& error) {
  std::lock_guard lock(g_secretMutex);
  if (g_secretKept && g_secret == secret) return true;
  const QByteArray path = (g_secretPath.isEmpty() ? QString::fromUtf8(kMySqlReaderSecretFile) : g_secretPath)
                              .toLocal8Bit();
  // Written whole into a file of its own (its owner alone may read it), then linked under its
  // name: a file kept there already is never replaced.
  QByteArray temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  const std::string line = secret + "\n";
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
            ::fsync(fd) == 0;
  int failure = errno;
  ::close(fd);
  bool there = false;
  if (ok && ::link(temp.constData(), path.constData()) != 0) {
    failure = errno;
    there = failure == EEXIST;
    ok = false;
  }
  ::unlink(temp.constData());
  if (there) {
    const std::string kept = LoadSecretLocked();
    if (kept.empty()) {
      error = QStringLiteral("%1: not a reader password").arg(QString::fromLocal8Bit(path));
      return false;
    }
    secret = kept;
    ok = true;
  }
  if (!ok) {
    error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(failure)));
    return false;
  }
  g_secret = secret;
  g_secretKept = true;
  return true;
}

std::string StoredHash(const std::string& password) {
  const QByteArray stage = QCryptographicHash::hash(QByteArray::fromStdString(password), QCryptographicHash::Sha1);
  return "*" + QCryptographicHash::hash(stage, QCryptographicHash::Sha1).toHex().toUpper().toStdString();
}

std::string Identified(Form form, const std::string& quotedStoredHash, const std::string& quotedPassword) {
  switch (form) {
    case Form::kStoredHash:
      return " identified by password " + quotedStoredHash;
    case Form::kNativeStoredHash:
      return " identified with mysql_native_password as " + quotedStoredHash;
    case Form::kCachingSha2:
      return " identified with caching_sha2_password by " + quotedPassword;
  }
  return {};
}

bool FormNotTaken(unsigned code) {
  return code == 1064     // ER_PARSE_ERROR: the server does not know the syntax
         || code == 1524  // ER_PLUGIN_IS_NOT_LOADED: the password plugin is gone or disabled
         || code == 1827;  // ER_PASSWORD_FORMAT: the hash is not the plugin's
}

bool NotAllowed(unsigned code) {
  constexpr unsigned kNotAllowed[] = {
      1044,  // ER_DBACCESS_DENIED_ERROR
      1045,  // ER_ACCESS_DENIED_ERROR
      1142,  // ER_TABLEACCESS_DENIED_ERROR
      1143,  // ER_COLUMNACCESS_DENIED_ERROR
      1227,  // ER_SPECIFIC_ACCESS_DENIED_ERROR
      1410,  // ER_CANT_CREATE_USER_WITH_GRANT
  };
  for (const unsigned c : kNotAllowed) {
    if (code == c) return true;
  }
  return FormNotTaken(code);
}

}  // namespace mysql_reader

// ---------------------------------------------------------------------------------------------
// The engine's reader account

std::string CMySqlBasicDb::OwnReaderUser(const MySqlSettings& settings) {
  const QByteArray owner = QByteArray::fromStdString(settings.user + "@" + settings.database);
  return kMySqlReaderPrefix + QCryptographicHash::hash(owner, QCryptographicHash::Md5).toHex().left(8).toStdString();
}

ClientReaderGate::Finding CMySqlBasicDb::CheckReader(const MySqlSettings& settings, QString& error) {
  MYSQL* mysql = ConnectWith(settings, error);
  if (!mysql) return ClientReaderGate::Finding::kCheckFailed;
  const ClientReaderGate::Finding finding = ClientReaderGate::Probe([mysql](const char* sql) {
    unsigned failed = 0;
    if (mysql_real_query(mysql, sql, static_cast<unsigned long>(std::strlen(sql))) != 0) {
      failed = mysql_errno(mysql);
    } else {
      if (MYSQL_RES* result = mysql_store_result(mysql)) mysql_free_result(result);
      failed = mysql_errno(mysql);
    }
    if (failed == 0) return ClientReaderGate::Answer::kRan;
    return IsReadDenied(failed) ? ClientReaderGate::Answer::kDenied : ClientReaderGate::Answer::kFailed;
  });
  if (finding == ClientReaderGate::Finding::kCheckFailed) error = QString::fromUtf8(mysql_error(mysql));
  mysql_close(mysql);
  return finding;
}

CMySqlBasicDb::ReaderMade CMySqlBasicDb::MakeReader(const MySqlSettings& program, const std::string& user,
                                                    const std::string& password,
                                                    const std::vector<mysql_reader::Form>& forms, QString& error) {
  // A connection of its own: the server commits the open transaction of a connection before an
  // account statement, and the program's connection may hold one of another thread.
  MYSQL* mysql = ConnectWith(program, error);
  if (!mysql) return ReaderMade::kFailed;
  // 0 when the statement ran, else the server's error number (its text in `error`, without the
  // password, which a server quotes in its syntax errors).
  const auto run = [mysql, &error, &password](const std::string& sql) -> unsigned {
    if (mysql_real_query(mysql, sql.data(), static_cast<unsigned long>(sql.size())) != 0 ||
        mysql_errno(mysql) != 0) {
      error = QString::fromUtf8(mysql_error(mysql));
      if (!password.empty()) error.replace(QString::fromStdString(password), QStringLiteral("***"));
      return mysql_errno(mysql);
    }
    if (MYSQL_RES* result = mysql_store_result(mysql)) mysql_free_result(result);
    return 0;
  };
  const auto failed = [mysql](unsigned code) {
    mysql_close(mysql);
    return mysql_reader::NotAllowed(code) ? ReaderMade::kNotAllowed : ReaderMade::kFailed;
  };
  // The reader connects from where the program's own account does.
  std::string host = "%";
  static const char who[] = "select current_user()";
  if (mysql_real_query(mysql, who, sizeof who - 1) != 0) {
    error = QString::fromUtf8(mysql_error(mysql));
    return failed(0);
  }
  if (MYSQL_RES* result = mysql_store_result(mysql)) {
    if (MYSQL_ROW row = mysql_fetch_row(result); row && row[0]) {
      const std::string account = row[0];
      const size_t at = account.rfind('@');
      if (at != std::string::npos) host = account.substr(at + 1);
    }
    mysql_free_result(result);
  }
  const auto quoted = [mysql](const std::string& text) {
    std::string out(text.size() * 2 + 1, '\0');
    const unsigned long n =
        mysql_real_escape_string(mysql, out.data(), text.data(), static_cast<unsigned long>(text.size()));
    out.resize(n == static_cast<unsigned long>(-1) ? 0 : n);
    return "'" + out + "'";
  };
  const auto name = [](const std::string& text) {
    std::string out = "`";
    for (const char c : text) out += c == '`' ? std::string("``") : std::string(1, c);
    return out + "`";
  };
  const std::string account = quoted(user) + "@" + quoted(host);
  const std::string database = name(program.database);
  // The first form the server takes gives the password: made if missing, set if there.
  bool taken = false;
  unsigned last = 0;
  for (const mysql_reader::Form form : forms) {
    const std::string identified =
        mysql_reader::Identified(form, quoted(mysql_reader::StoredHash(password)), quoted(password));
    last = run("create user if not exists " + account + identified);
    if (last == 0) last = run("alter user " + account + identified);
    if (last == 0) {
      taken = true;
      break;
    }
    if (!mysql_reader::FormNotTaken(last)) return failed(last);
  }
  if (!taken) {
    error = QStringLiteral("the server takes none of the reader's password forms (%1)").arg(error);
    mysql_close(mysql);
    return ReaderMade::kNotAllowed;
  }
  // Only SELECT, table by table: a grant on the whole database would take in the password column.
  std::vector<std::string> statements{"revoke all privileges, grant option from " + account};
  for (const DbTable table : kDbTables) {
    if (table == DbTable::User) {
      statements.push_back("grant select (user_id, user_name, user_type) on " + database + "." +
                           name(TableName(table)) + " to " + account);
    } else {
      statements.push_back("grant select on " + database + "." + name(TableName(table)) + " to " + account);
    }
  }
  for (const std::string& statement : statements) {
    if (const unsigned code = run(statement); code != 0) return failed(code);
  }
  mysql_close(mysql);
  return ReaderMade::kMade;
}

ClientReaderGate::Outcome CMySqlBasicDb::CheckReaderAccount() {
  MySqlSettings settings;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    settings = m_settings;
  }
  MySqlSettings reader = settings;
  const bool named = !settings.readerUser.empty();
  bool kept = true;
  if (named) {
    reader.user = settings.readerUser;
    reader.password = settings.readerPassword;
  } else {
    reader.user = OwnReaderUser(settings);
    reader.password = mysql_reader::Secret(kept);
  }
  ClientReaderGate::Outcome outcome;
  outcome.account = QString::fromStdString(reader.user);
  // A password not kept yet was never given to the account.
  if (kept) outcome.finding = CheckReader(reader, outcome.error);
  if (outcome.finding != ClientReaderGate::Finding::kPasswordsDenied && !named) {
    // The engine's own reader: made, or mended, and checked again.
    static const std::vector<mysql_reader::Form> forms(std::begin(mysql_reader::kForms), std::end(mysql_reader::kForms));
    ReaderMade made;
    {
      std::lock_guard one(g_makeMutex);
      reader.password = mysql_reader::Secret(kept);
      made = MakeReader(settings, reader.user, reader.password, forms, outcome.error);
      if (made == ReaderMade::kMade && !kept) {
        std::string secret = reader.password;
        QString error;
        if (!mysql_reader::Keep(secret, error)) {
          // Used as it is until the program ends; the next start gives the account another.
          std::fprintf(stderr, "MySQL: the reader's password cannot be kept: %s\n", error.toLocal8Bit().constData());
        } else if (secret != reader.password) {
          // Another start of the program kept its own first: the account gets that one.
          reader.password = secret;
          made = MakeReader(settings, reader.user, reader.password, forms, outcome.error);
        }
      }
    }
    if (made == ReaderMade::kMade) outcome.finding = CheckReader(reader, outcome.error);
    if (made == ReaderMade::kFailed) outcome.finding = ClientReaderGate::Finding::kCheckFailed;
    // The program's account may not make one: its own account, with the advice.
    if (made == ReaderMade::kNotAllowed) {
      std::fprintf(stderr, "MySQL: the reader account cannot be made: %s\n", outcome.error.toLocal8Bit().constData());
      outcome.programAccount = true;
    }
  }
  {
    std::lock_guard lock(m_readerMutex);
    m_readerSettings = outcome.programAccount ? settings : reader;
  }
  return outcome;
}

void CMySqlBasicDb::EnsureReader() {
  if (!IsOpen()) return;
  m_readerGate.CheckWhenDue([this] { return CheckReaderAccount(); });
}

bool CMySqlBasicDb::ReaderForQuery(MySqlSettings& settings) {
  EnsureReader();
  QString refusal;
  switch (m_readerGate.Current(&refusal)) {
    case ClientReaderGate::Standing::kReader:
    case ClientReaderGate::Standing::kProgramAccount: {
      std::lock_guard lock(m_readerMutex);
      settings = m_readerSettings;
      return true;
    }
    case ClientReaderGate::Standing::kRefused:
      break;
    case ClientReaderGate::Standing::kNotYetChecked:
      refusal = QString::fromUtf8(kDbErrorNotOpen);
      break;
  }
  SetError(refusal);
  return false;
}

std::string CMySqlBasicDb::ReaderUser() {
  EnsureReader();
  if (m_readerGate.Current() != ClientReaderGate::Standing::kReader) return {};
  std::lock_guard lock(m_readerMutex);
  return m_readerSettings.user;
}

QString CMySqlBasicDb::ClientReadAdvice() {
  EnsureReader();
  return m_readerGate.Advice();
}
