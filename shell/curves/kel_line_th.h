#pragma once
// The curve line of a channel: series 0 carries value 1 (temperature), series 1 value 2
// (humidity). CKelLineQX2450 is the same line under a second class name.

#include "shell/curves/kel_line_ext.h"

class CKelLineTH : public CKelLineExt {
  ORV_DECLARE_SERIAL(CKelLineTH)

 public:
  // Creation by class name: empty name, no series (loading brings them).
  CKelLineTH() = default;
  explicit CKelLineTH(const QString& name) : CKelLineExt(name) {}

  bool IsAnySeriesShown() const override;
  void ShowAllSeries(int shown) override;
  // Shown flags of series 0 and 1, each only when the series exists.
  virtual void ShowSeries(int first, int second);
  // Averaging flag and average count of every series.
  virtual void SetAveraging(int averaging);
  virtual void SetAverageCount(int count);
  // AddValues with the two values in this order.
  virtual void AddPoint(int64_t time, float first, float second);
  // MakeTwoSeriesLegend and MakeOneSeriesLegend (and the MakeLegendBitmap override that picks
  // one of them) follow here; they come with the charts.

  // The stored value of series 1 at `index` (never averaged); 0 when the line has fewer than two
  // series. Throws std::out_of_range for an index outside the values.
  float GetHumidityValue(int index) const;
  QString GetTemperatureUnit() const;  // unit of series 0, empty when it is missing
  QString GetHumidityUnit() const;     // unit of series 1, empty when it is missing
  // Unit of the series; empty past the last series. Throws std::out_of_range for a negative index.
  QString GetSeriesUnit(int index) const;
};

class CKelLineQX2450 : public CKelLineTH {
  ORV_DECLARE_SERIAL(CKelLineQX2450)

 public:
  CKelLineQX2450() = default;
  explicit CKelLineQX2450(const QString& name) : CKelLineTH(name) {}
};
