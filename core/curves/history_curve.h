#pragma once
// How history code reaches the history curve without linking the shell: the history window
// implements IHistoryCurve, and the history pane's workers use it to empty the chart, add the rows
// they read and ask for a redraw. Any thread may call it.

#include <QString>

#include <cstdint>

class CKelLineTH;
using COLORREF = uint32_t;  // 0x00BBGGRR

// One history row for the curve: a reading of one channel and how its line looks. The line name
// keeps one line per channel; the look is taken from the first row of a name.
struct DHistoryCurveRow {
  int64_t time = 0;  // seconds since 1970
  float temperature = 0;
  float humidity = 0;
  QString lineName;
  COLORREF temperatureColour = 0x0000FF00;
  COLORREF humidityColour = 0x00FF0000;
  QString temperatureUnit;
  QString humidityUnit;
  int showTemperature = 1;
  int showHumidity = 1;
  int averaging = 0;
  int averageCount = 60;
};

class IHistoryCurve {
 public:
  virtual ~IHistoryCurve() = default;
  // Removes and deletes every line, under the window's lock, so no drawing sees a half-emptied chart.
  virtual void RemoveAllLines() = 0;
  // Adds the row to the line of its name, creating the line (series "温度" and "湿度") on the first
  // row of a name; under the window's lock. Answers the line, which the chart owns.
  virtual CKelLineTH* AddHistoryPoint(const DHistoryCurveRow& row) = 0;
  // Asks the window for a full redraw once the rows are in.
  virtual void Redraw() = 0;
};
