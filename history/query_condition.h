#pragma once
// What the query-conditions dialog hands to the readings queries: the layout of the result and, for
// the horizontal layout, the time grid, the fill rule and which values to show.

#include <QString>

// The fill texts that name a rule instead of a text to write.
inline constexpr const char* kFillPreviousPoint = "上个数据点";
inline constexpr const char* kFillNextPoint = "下个数据点";

struct DHistoryQueryCondition {
  int vertical = 0;         // one row per stored reading
  int horizontal = 0;       // one row per time, one column per channel value
  int interval = 0;         // grid interval in seconds (0 without a grid)
  QString fillText;         // written into cells without a value (unless it names a rule)
  int showTemperature = 0;  // columns of value 1
  int showHumidity = 0;     // columns of value 2
  int useInterval = 0;
  int useFill = 0;
  int fillPrevious = 0;     // a missing value takes the channel's latest earlier sample
  int fillNext = 0;         // ... or its earliest later one
  int temperatureOnly = 0;  // the device is of type 7 or 8
};

// Type codes of the devices that carry a temperature only.
inline bool IsTemperatureOnlyType(int typeCode) { return typeCode == 7 || typeCode == 8; }
