#pragma once
// Numbers that become text (SQL, files, the wire, the profile) are always written with the C
// locale: a point before the decimals and no digit grouping, whatever the user's locale says.

#include <QString>

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// printf-style formatting under the C locale. The result is never truncated.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);
QString QFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Locale-independent parsing of a whole text (surrounding blanks allowed). Empty when the text is
// not a number of that kind or does not fit.
std::optional<long long> ParseInt(std::string_view text);
std::optional<double> ParseDouble(std::string_view text);
// The number at the start of a text (blanks first allowed), as atof reads it under the C locale;
// 0 when the text does not start with one.
double LeadingDouble(std::string_view text);

}  // namespace platform
