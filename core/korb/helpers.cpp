#include "core/korb/helpers.h"

#include "platform/codepage.h"
#include "platform/number_format.h"
#include "platform/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdarg>
#include <ctime>

QByteArray WideToUtf8(const QString& text) { return text.toUtf8(); }
QString Utf8ToWide(const QByteArray& text) { return QString::fromUtf8(text); }
QByteArray WideToAnsi(const QString& text) { return platform::codepage::FromUnicode(text); }
QString AnsiToWide(const QByteArray& text) { return platform::codepage::ToUnicode(text); }

namespace {

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool IsSign(QChar c) { return c == QLatin1Char('+') || c == QLatin1Char('-'); }

}  // namespace

bool IsNumber(const QString& input) {
  const QString text = input.trimmed();
  if (text.isEmpty()) return false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (IsDigit(c)) continue;
    if (i == 0 && IsSign(c) && text.size() > 1) continue;
    return false;
  }
  return true;
}

bool IsDecimal(const QString& input) {
  const QString text = input.trimmed();
  if (text.isEmpty()) return false;
  int points = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (IsDigit(c)) continue;
    if (i == 0 && IsSign(c) && text.size() > 1) continue;
    if (c == QLatin1Char('.') && i != 0 && i != text.size() - 1 && ++points == 1) continue;
    return false;
  }
  return true;
}

bool DeleteDirectory(const QString& folder) {
  QDir dir(folder);
  if (!dir.exists()) return false;
  // Entries of a folder can only be removed while the folder itself is writable.
  QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    if (entry.isDir() && !entry.isSymLink()) {
      DeleteDirectory(entry.absoluteFilePath());
    } else {
      QFile::setPermissions(entry.absoluteFilePath(), QFile::ReadOwner | QFile::WriteOwner);
      QFile::remove(entry.absoluteFilePath());
    }
  }
  return QDir().rmdir(folder);
}

QString FormatWString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::FormatV(format, args);
  va_end(args);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ResolveHostAddress(const std::string& host) {
  if (host.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return {};
  std::string text;
  for (addrinfo* a = result; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char buffer[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, buffer, sizeof buffer)) {
      text = buffer;
      break;
    }
  }
  freeaddrinfo(result);
  return text;
}

namespace {

qsizetype LastSeparator(const QString& path) {
  return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

}  // namespace

QString GetFileDir(const QString& path) {
  const qsizetype i = LastSeparator(path);
  return i < 0 ? path : path.left(i);
}

QString GetFileTitlePart(const QString& path) {
  const qsizetype i = LastSeparator(path);
  return i < 0 ? path : path.mid(i + 1);
}

QString GetModulePath() { return platform::ExecutablePath(); }

QString GetDataPath() {
  CreateDir(platform::ProgramPath(QStringLiteral("Data")));
  return platform::ProgramPath(QStringLiteral("Data/Data"));
}

QString GetConfigPath() { return platform::ProgramPath(QStringLiteral("Config")); }

QString GetBackupPath() { return platform::ProgramPath(QStringLiteral("Backup")); }

bool CreateDir(const QString& folder) { return QDir().mkdir(folder); }

namespace {
std::atomic<int64_t> g_nowOverride{0};
}

void korb::SetNowOverride(int64_t time) { g_nowOverride.store(time); }

int64_t GetNow() {
  if (const int64_t fixed = g_nowOverride.load()) return fixed;
  const time_t now = std::time(nullptr);
  tm local{};
  if (!localtime_r(&now, &local) || local.tm_year < 0) return 0;
  return static_cast<int64_t>(now);
}

QString FormatTime(int64_t time) {
  const time_t t = static_cast<time_t>(time);
  tm local{};
  if (!localtime_r(&t, &local)) return {};
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return QString::fromLatin1(buffer, static_cast<qsizetype>(n));
}

QString FormatFloat(float value, int decimals) {
  if (decimals < 0 || decimals > 9) return platform::QFormat("%f", static_cast<double>(value));
  return platform::QFormat("%0.*f", decimals, static_cast<double>(value));
}
