/*
 * Formats and parses numbers without regard to the user's locale. The formatters end in FormatV,
 * which holds the calling thread in the C locale while vsnprintf runs. The parsers strip blanks
 * and a plus sign and pass the rest to std::from_chars, which ignores locales and so needs no
 * switch.
 */
#include "platform/number_format.h"

#include <charconv>
#include <clocale>
#include <cstdio>
#include <locale.h>
#include <vector>

namespace platform {
namespace {

locale_t CLocale() {
  // Created once, on first use, and shared by all threads; it is never freed.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// Switches this thread to the C locale for the lifetime of the guard.
class CLocaleScope {
 public:
  // uselocale changes the calling thread alone, where setlocale would change the whole process.
  CLocaleScope() : previous_(uselocale(CLocale())) {}
  ~CLocaleScope() { uselocale(previous_); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string FormatV(const char* format, va_list args) {
  CLocaleScope scope;
  char stackBuffer[256];
  va_list copy;
  // A va_list can be walked only once, so the measuring pass uses a copy and leaves args for the
  // second pass.
  va_copy(copy, args);
  const int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
  va_end(copy);
  if (needed < 0) return {};
  // The count leaves out the terminating null: 255 characters fit the buffer, 256 need the second
  // pass.
  if (static_cast<size_t>(needed) < sizeof stackBuffer) return std::string(stackBuffer, needed);
  std::string result(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(result.data(), result.size(), format, args);
  result.resize(static_cast<size_t>(needed));
  return result;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = FormatV(format, args);
  va_end(args);
  return result;
}

QString QFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = FormatV(format, args);
  va_end(args);
  return QString::fromUtf8(result.data(), static_cast<qsizetype>(result.size()));
}

std::optional<long long> ParseInt(std::string_view text) {
  text = Trim(text);
  // from_chars takes a minus sign but rejects a plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end of the text: "12a" stops after 12 and gives nothing, as does a
  // number too large for long long.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseDouble(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

double LeadingDouble(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // The end of the number is not checked here, so "3.5kg" gives 3.5.
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() ? value : 0;
}

}  // namespace platform
