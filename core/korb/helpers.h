#pragma once
// Free helpers used throughout the program: text conversions, number checks for dialog input,
// program folders, time and number formatting, host look-up.

#include "core/korb/crc16.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

// Text conversions. "Ansi" is the program's code page (GBK unless the profile says otherwise).
QByteArray WideToUtf8(const QString& text);
QString Utf8ToWide(const QByteArray& text);
QByteArray WideToAnsi(const QString& text);
QString AnsiToWide(const QByteArray& text);

// Integer text, blanks around it allowed: digits, with an optional sign first when there is more
// than the sign.
bool IsNumber(const QString& text);
// Decimal text, blanks around it allowed: digits, an optional sign first (not the whole text) and
// at most one point, which is neither the first nor the last character.
bool IsDecimal(const QString& text);

// Deletes a folder tree, read-only entries included; the result is that of removing the folder.
bool DeleteDirectory(const QString& folder);

// printf-style formatting (C locale) into a text of any length; empty on a formatting error.
QString FormatWString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// First IPv4 address of the host as dotted text, empty when it cannot be resolved.
std::string ResolveHostAddress(const std::string& host);

// Paths. Both '/' and '\' count as separators.
QString GetFileDir(const QString& path);        // before the last separator, or the whole text
QString GetFileTitlePart(const QString& path);  // after the last separator, or the whole text
QString GetModulePath();                        // the program file
QString GetDataPath();    // <program folder>/Data/Data, the default database file; creates Data/
QString GetConfigPath();  // <program folder>/Config, the layout files
QString GetBackupPath();  // <program folder>/Backup, the daily backup
bool CreateDir(const QString& folder);

// Time values are seconds since 1970; texts are local time.
int64_t GetNow();
// The same clock in milliseconds since 1970 (GetNow is its whole seconds).
int64_t GetNowMs();
QString FormatTime(int64_t time);  // "%Y-%m-%d %H:%M:%S"
// "%0.<n>f" for 0 to 9 decimals, "%f" for any other count; always with a point.
QString FormatFloat(float value, int decimals);

namespace korb {
// Makes GetNow() answer `time` instead of the system clock (0 restores the clock). For tests and
// simulations that must not wait for real time to pass.
void SetNowOverride(int64_t time);
// The same to the millisecond: GetNowMs() answers `milliseconds`, GetNow() its whole seconds.
void SetNowOverrideMs(int64_t milliseconds);
// Whether the clock is held by SetNowOverride.
bool IsNowOverridden();
}  // namespace korb
