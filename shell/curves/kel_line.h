#pragma once
// The abstract curve line: what a chart asks of a line (its name, the series shown, the times it
// holds and the searches among them). CKelLineExt is the store behind it.
//
// Time values are seconds since 1970; a search answers an index or -1.

#include "platform/archive/archive.h"

#include <QString>

#include <cstdint>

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
  // Draw (the shown series into a chart's plot area) and GetLegendBitmap (the cursor readout's
  // legend) follow here; they come with the charts.
};
