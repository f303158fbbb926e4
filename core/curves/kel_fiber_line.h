#pragma once
// One series of a curve line (a temperature or a humidity curve): its label, unit, pen colour,
// display flags and one value per sample time of the owning line, and the owning list of series.
//
// A series has no lock of its own: it belongs to a line (CKelLineExt), and code on another thread
// than the interface thread reads it only while it holds the line's lock.
// Indexes outside the value list, negative ones included, throw std::out_of_range.

#include "core/curves/curve_draw.h"
#include "core/curves/kel_line_time.h"
#include "core/korb/fetch_ahead.h"
#include "platform/archive/archive.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class QPainter;
class QPoint;

using COLORREF = uint32_t;  // 0x00BBGGRR

class CKelFiberLine : public platform::Object {
  ORV_DECLARE_SERIAL(CKelFiberLine)

 public:
  static constexpr int kDefaultAverageCount = 60;

  CKelFiberLine() = default;
  CKelFiberLine(const QString& name, const QString& unit, COLORREF colour, int shown);

  // Stores name, unit, shown, colour, averaging and average count; the values are never stored,
  // so a loaded series is empty.
  void Serialize(platform::Archive& ar) override;

  // The value at `index`, or with averaging on the mean of the last (average count) values up to
  // and including it (fewer near the start). An average count below 1 counts as 1.
  float GetValue(int index) const;
  // The stored value at `index`, never averaged.
  float GetRawValue(int index) const;
  int GetValueCount() const { return static_cast<int>(m_values.size()); }
  // The memory appending a value touches, as DFetchAhead::Pack ranges: the value list's header,
  // and its last value (0 when there is none).
  std::uintptr_t PackListHeader() const { return DFetchAhead::Pack(&m_values, sizeof m_values); }
  std::uintptr_t PackLastValue() const {
    return m_values.empty() ? 0 : DFetchAhead::Pack(&m_values.back(), sizeof(float));
  }

  QString GetName() const { return m_name; }
  void SetName(const QString& name) { m_name = name; }
  QString GetUnit() const { return m_unit; }
  void SetUnit(const QString& unit) { m_unit = unit; }
  int IsShown() const { return m_shown; }
  void SetShown(int shown) { m_shown = shown; }
  COLORREF GetColor() const { return m_colour; }
  void SetColor(COLORREF colour) { m_colour = colour; }
  int IsAveraging() const { return m_averaging; }
  void SetAveraging(int averaging) { m_averaging = averaging; }
  int GetAverageCount() const { return m_averageCount; }
  void SetAverageCount(int count) { m_averageCount = count; }

  // Kept parallel to the owning line's time list by the line.
  void AddValue(float value) { m_values.push_back(value); }
  void InsertValue(int index, float value);  // before `index`, 0 to GetValueCount()
  void RemoveFirstValue();                   // nothing when empty
  void RemoveAllValues() { m_values.clear(); }

  // Draws the series as one polyline into the pass's plot rectangle, from the last sample at or
  // before the window's start to the first sample after its end, clipped to the plot. Nothing is
  // drawn when the window misses the samples, the series holds fewer than two values, the plot is
  // empty, the value range is empty (upper equal to lower) or the window has no length.
  virtual void Draw(const CurveDrawContext& context, const CKelLineTime& times, int count) const;
  // The points of the polyline from index `first` on (see Draw): x = left + (t - start) * width /
  // span, y = bottom + height * lower / range - height * v / range, both truncated. Values that are
  // not finite are skipped; with averaging on, a point is the mean of the values walked so far in
  // this pass, at most (average count) of them.
  std::vector<QPoint> PolylinePoints(const CurveDrawContext& context, const CKelLineTime& times, int first) const;
  // Collects the points and draws them with the series' pen when there are two or more.
  virtual void DrawPolyline(const CurveDrawContext& context, const CKelLineTime& times, int first) const;

 private:
  QString m_name;
  QString m_unit;
  int32_t m_shown = 0;
  COLORREF m_colour = 0;
  int32_t m_averaging = 0;
  int32_t m_averageCount = kDefaultAverageCount;
  std::deque<float> m_values;
};

// The series of a line, owned: removing them deletes them.
class CKelFiberLineList : public platform::Object {
  ORV_DECLARE_SERIAL(CKelFiberLineList)

 public:
  CKelFiberLineList() = default;
  CKelFiberLineList(const CKelFiberLineList&) = delete;
  CKelFiberLineList& operator=(const CKelFiberLineList&) = delete;

  // Stores the number of series (int32) and each series' record. Loading replaces every series by
  // new ones from the record; on a damaged record it throws platform::ArchiveException and keeps
  // the series it had.
  void Serialize(platform::Archive& ar) override;

  int GetSize() const { return static_cast<int>(m_series.size()); }
  bool IsEmpty() const { return m_series.empty(); }
  // Throws std::out_of_range for an index outside the list.
  CKelFiberLine* GetAt(int index) const;
  // The list's own array of series.
  const void* GetArrayAddress() const { return m_series.data(); }
  // Null for an index outside the list.
  CKelFiberLine* Find(int index) const;
  // Appends (and owns) the series; answers its index.
  int Add(std::unique_ptr<CKelFiberLine> series);
  void RemoveAll() { m_series.clear(); }

 private:
  std::vector<std::unique_ptr<CKelFiberLine>> m_series;
};
