#pragma once
// The narrow ("ANSI") code page of the program: SQLite texts, password bytes, CSV files, SMS text
// and device text frames. The code page comes from the profile (section "Settings", key
// "CodePage") and defaults to GBK. Characters the code page cannot hold become '?'.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

namespace platform::codepage {

inline constexpr const char* kDefault = "GBK";

// Selects the program's code page by its iconv name. Returns false, and keeps the current one,
// when the name is not a code page that this machine can convert.
bool SetCodePage(const std::string& name);
std::string CodePage();

// Conversions with the program's code page.
QByteArray FromUnicode(const QString& text);
QString ToUnicode(const QByteArray& bytes);
QString ToUnicode(const char* bytes, size_t size);
// True when the text comes back whole from the program's code page (no character becomes '?').
bool CanHold(const QString& text);

// Conversions with a named code page ("GBK", "UTF-8", "CP1252", ...).
QByteArray FromUnicode(const QString& text, const std::string& codePage);
QString ToUnicode(const char* bytes, size_t size, const std::string& codePage);

// One line of a CSV file in the ANSI code page: the cells joined by commas, a cell with a comma, a
// quote or a line break quoted (its quotes doubled), ended by CR LF.
QByteArray CsvLine(const QStringList& cells);

}  // namespace platform::codepage
