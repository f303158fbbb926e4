#pragma once
// One stored reading as the readings queries read it (the readings select list from the channel
// name on), and the parsing of a stored time text.

#include <QString>

#include <cstdint>

struct DHistorySample {
  int64_t time = 0;  // local time; 0 for a year before 1900
  float temperature = 0;
  float humidity = 0;
  QString channelName;
  int temperatureColour = 0;  // 0x00BBGGRR
  int humidityColour = 0;
  QString temperatureUnit;
  QString humidityUnit;
  int temperatureShown = 0;
  int humidityShown = 0;
  int averaging = 0;
  int averageCount = 0;
};

// "2024-05-01 10:00:07" (also with '/' in the date and '/' or '-' in the time) as a local time,
// with the daylight-saving rule of the system; 0 for a year before 1900 or a text that is no time.
int64_t ParseStoredTime(const QString& text);
// The local time as "%Y-%m-%d %H:%M:%S".
QString FormatStoredTime(int64_t time);
