#pragma once
// The abstract curve line: what a chart asks of a line (its name, the series shown, the times it
// holds and the searches among them). CKelLineExt is the store behind it.
//
// Time values are seconds since 1970; a search answers an index or -1.

#include "platform/archive/archive.h"

#include <QString>

#include <cstdint>

#include "core/curves/curve_draw.h"

class QImage;
using COLORREF = uint32_t;  // 0x00BBGGRR

class CKelLine : public platform::Object {
 public:
  static const platform::ClassInfo kClass;  // "CKelLine", not creatable by name
  const platform::ClassInfo* GetRuntimeClass() const override { return &kClass; }

  ~CKelLine() override;

  virtual void SetName(const QString& name) = 0;
  virtual QString GetName() const = 0;
  virtual bool IsAnySeriesShown() const = 0;
  virtual void ShowAllSeries(int shown) = 0;
  virtual int FindTime(int64_t time) const = 0;
  virtual int FindTimeFloor(int64_t time) const = 0;
  virtual int FindTimeCeiling(int64_t time) const = 0;
  virtual int64_t GetFirstTime() const = 0;
  virtual int64_t GetLastTime() const = 0;
  virtual int GetCount() const = 0;
  virtual bool IsEmpty() const = 0;
  virtual int64_t GetTimeAt(int index) const = 0;
  virtual int FindTimeFloorInRange(int64_t time) const = 0;
  virtual void Clear() = 0;
  // Draws every shown series into the pass's plot area, counting each in the pass's counter.
  virtual void Draw(const CurveDrawContext& context) const = 0;
  // The legend of the sample at or before `time` for the chart's cursor readout, into `bitmap`
  // (emptied first), with its background colour; false when there is none.
  virtual bool GetLegendBitmap(QImage& bitmap, int64_t time, COLORREF& background) const = 0;
};
