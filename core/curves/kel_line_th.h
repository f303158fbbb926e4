#pragma once
// The curve line of a channel: series 0 carries value 1 (temperature), series 1 value 2
// (humidity). CKelLineQX2450 is the same line under a second class name.

#include "core/curves/kel_line_ext.h"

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
  // The legend of the sample at or before `time`: false (and `bitmap` empty) when no series is
  // shown or `time` lies outside the stored times; else the two-series legend when both are shown,
  // or the one-series legend of the shown one.
  bool MakeLegendBitmap(QImage& bitmap, int64_t time, COLORREF& background) const override;
  // "<line> - " then "<series>: <value> <unit>" of both series, one under the other.
  virtual void MakeTwoSeriesLegend(QImage& bitmap, COLORREF& background, int index, const CKelFiberLine& first,
                                   const CKelFiberLine& second) const;
  // "<line>: <value> <unit>" of the series.
  virtual void MakeOneSeriesLegend(QImage& bitmap, COLORREF& background, int index,
                                   const CKelFiberLine& series) const;
  // The background of every legend: RGB(111,111,116).
  static constexpr COLORREF kLegendBackground = 0x746F6F;
  // The names of the two series of a channel's line, which the live curve's cursor readout shows
  // (a line loaded from a layout file keeps the names stored there).
  static constexpr const char16_t* kSeries1Name = u"数值1";
  static constexpr const char16_t* kSeries2Name = u"数值2";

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
