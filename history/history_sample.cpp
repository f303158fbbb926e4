/*
 * Converts between stored time texts and local calendar time through the C library, answering 0 or
 * an empty text when a conversion fails.
 */
#include "history/history_sample.h"

#include <cstdio>
#include <ctime>

int64_t ParseStoredTime(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const int fields = std::sscanf(bytes.constData(), "%d%*[/-]%d%*[/-]%d %d%*[:/-]%d%*[:/-]%d", &year, &month, &day,
                                 &hour, &minute, &second);
  // The skipped separators are not counted: a full text gives 6 fields, a date alone gives 3 and
  // is taken as midnight.
  if (fields < 3 || year < 1900) return 0;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

QString FormatStoredTime(int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return QString();
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return QString::fromLatin1(text);
}
