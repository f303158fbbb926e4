/*
 * Converts text between encodings, checks typed numbers, deletes folder trees, resolves hosts,
 * splits and builds paths, and formats times and floats. A failed host look-up or time conversion
 * gives an empty text rather than an error. The clock functions share one atomic override in
 * milliseconds: the two setters write it and GetNowMs reads it before the system clock. GetNow is
 * derived from GetNowMs, so both follow the same override.
 */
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
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>
#include <cstdarg>
#include <ctime>

QByteArray WideToUtf8(const QString& text) { return text.toUtf8(); }
QString Utf8ToWide(const QByteArray& text) { return QString::fromUtf8(text); }
// Lossy for characters outside the code page: they come out as '?', so the way back through
// AnsiToWide does not restore them.
QByteArray WideToAnsi(const QString& text) { return platform::codepage::FromUnicode(text); }
QString AnsiToWide(const QByteArray& text) { return platform::codepage::ToUnicode(text); }

namespace {

// ASCII digits only; QChar::isDigit would also let through the digits of other scripts.
bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool IsSign(QChar c) { return c == QLatin1Char('+') || c == QLatin1Char('-'); }

}  // namespace

// Checks the form only, not the range: a run of digits too long for any integer type passes, so
// the later conversion still needs its own check.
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
    // The count is raised only for a point in an allowed place, and a second one fails. "1.5" and
    // "-.5" pass, as the point is at index 1; ".5", "5." and "1.2.3" do not.
    if (c == QLatin1Char('.') && i != 0 && i != text.size() - 1 && ++points == 1) continue;
    return false;
  }
  return true;
}

bool DeleteDirectory(const QString& folder) {
  // Links are removed themselves and never followed, so nothing outside the tree is touched.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root(QFile::encodeName(folder).toStdString());
  // symlink_status looks at the link itself, so a root that is a link to a folder is refused here,
  // as is a missing path or a plain file.
  if (!fs::is_directory(fs::symlink_status(root, ec))) return false;
  std::function<void(const fs::path&)> removeTree = [&](const fs::path& dir) {
    // Entries of a folder can only be removed while the folder itself is writable.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    // The names are gathered before anything is removed, because it is unspecified whether a
    // running directory iterator notices entries deleted under it.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    for (const fs::path& entry : entries) {
      std::error_code entryError;
      if (fs::is_directory(fs::symlink_status(entry, entryError))) {
        removeTree(entry);
      } else {
        // A failed removal does not stop the loop. The entry stays, its parent folder is then not
        // empty and cannot be removed either, and the check of the root at the end reports it.
        fs::remove(entry, entryError);
      }
    }
    std::error_code removeError;
    fs::remove(dir, removeError);
  };
  removeTree(root);
  return !fs::exists(fs::symlink_status(root, ec));
}

// The formatted bytes are read as UTF-8, so text passed for %s must be UTF-8 as well.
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
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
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
      // Leaves the loop instead of returning, so that the list is still freed below.
      break;
    }
  }
  freeaddrinfo(result);
  return text;
}

namespace {

// The larger index wins when both kinds occur: in "a/b\c" it is 3, not 1. With neither, both
// searches give -1, which the callers test for.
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
  // The result is ignored because mkdir also answers false when the folder already exists, the
  // usual case after the first call.
  CreateDir(platform::ProgramPath(QStringLiteral("Data")));
  return platform::ProgramPath(QStringLiteral("Data/Data"));
}

QString GetConfigPath() { return platform::ProgramPath(QStringLiteral("Config")); }

QString GetBackupPath() { return platform::ProgramPath(QStringLiteral("Backup")); }

// Makes one level only: the parent must exist, and an existing folder gives false.
bool CreateDir(const QString& folder) { return QDir().mkdir(folder); }

namespace {
std::atomic<int64_t> g_nowOverrideMs{0};  // 0: the system clock
}

// Stored in milliseconds, so 5 becomes 5000. As 0 means no override, the clock cannot be held at
// the very start of 1970.
void korb::SetNowOverride(int64_t time) { g_nowOverrideMs.store(time * 1000); }
void korb::SetNowOverrideMs(int64_t milliseconds) { g_nowOverrideMs.store(milliseconds); }
bool korb::IsNowOverridden() { return g_nowOverrideMs.load() != 0; }

int64_t GetNow() {
  const int64_t ms = GetNowMs();
  // Whole seconds, also before 1970.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

int64_t GetNowMs() {
  // A single load serves both the test and the result, so a change from another thread cannot slip
  // in between.
  if (const int64_t fixed = g_nowOverrideMs.load()) return fixed;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  const time_t now = static_cast<time_t>(ms / 1000);
  tm local{};
  // tm_year counts from 1900, so a clock set before that year, or one with no local time, is
  // reported as 0.
  if (!localtime_r(&now, &local) || local.tm_year < 0) return 0;
  return ms;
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
  // The '*' takes its precision from the int argument before the value: 1.5 with 2 decimals gives
  // "1.50".
  return platform::QFormat("%0.*f", decimals, static_cast<double>(value));
}
