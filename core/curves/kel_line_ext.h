#pragma once
// The store of a curve line: a name, an ascending time list and, parallel to it, one value list per
// series, bounded to (maximum count + 1) points while the trim flag is set. Every series holds
// exactly as many values as the time list holds times.
//
// Threads: channels add points on the interface thread while chart workers read the line, so every
// operation of the line takes its lock (re-entrant). Code that reads the time list or a series
// directly (GetTimeList, GetSeries) holds GetLock() for as long as it uses them.
//
// Errors: an index outside a list, negative ones included, throws std::out_of_range; loading a
// damaged record throws platform::ArchiveException and leaves the line as it was.

#include "core/curves/kel_fiber_line.h"
#include "core/curves/kel_line.h"
#include "core/curves/kel_line_time.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

class CKelLineExt : public CKelLine {
 public:
  static const platform::ClassInfo kClass;  // "CKelLineExt", not creatable by name
  const platform::ClassInfo* GetRuntimeClass() const override { return &kClass; }

  static constexpr int kDefaultMaxCount = 10000;

  explicit CKelLineExt(const QString& name = QString());
  ~CKelLineExt() override;
  CKelLineExt(const CKelLineExt&) = delete;
  CKelLineExt& operator=(const CKelLineExt&) = delete;

  // The record inside a channel's record: name, trim flag, maximum count, then the series (count
  // and per series name, unit, shown, colour, averaging, average count). No times or values are
  // stored: loading empties the line, replaces its series by those of the record and takes the
  // trim flag and maximum count from it.
  void Serialize(platform::Archive& ar) override;

  void SetName(const QString& name) override;
  QString GetName() const override;
  // Exact time; -1 when absent.
  int FindTime(int64_t time) const override;
  // The last time not after `time`; -1 before the first.
  int FindTimeFloor(int64_t time) const override;
  // The first time not before `time`; -1 after the last.
  int FindTimeCeiling(int64_t time) const override;
  int64_t GetFirstTime() const override;  // 0 when empty
  int64_t GetLastTime() const override;   // 0 when empty
  int GetCount() const override;
  bool IsEmpty() const override;
  // -1 when the line is empty or the index is not below the count; throws std::out_of_range for a
  // negative index.
  int64_t GetTimeAt(int index) const override;
  // As FindTimeFloor, but -1 unless the line holds two times or more and `time` lies between the
  // first and the last.
  int FindTimeFloorInRange(int64_t time) const override;
  // Empties the time list and every series' values; the series stay.
  void Clear() override;

  // Appends a series (averaging off, average count 60). Series are added before the first point;
  // one added to a line that already holds points gets NaN ("no reading") for every stored time.
  virtual void AddSeries(const QString& name, const QString& unit, COLORREF colour, int shown);
  // Stores a sample: one value per series, in series order. A time later than the last is appended,
  // one earlier than the first goes to the front, one in between is inserted in order and one
  // already stored changes nothing. Then, when the line held more than the maximum count before
  // the call and the trim flag is set, the oldest point is removed (so a full line keeps
  // maximum count + 1 points and a point older than all of them goes again at once). A sample whose
  // number of values differs from the number of series, or that has no values, is refused whole.
  virtual void AddValues(int64_t time, std::span<const float> values);
  // Asks the processor to fetch the part of the line that adding a point reads first (from the
  // start of the object to the list headers and append ranges). Changes nothing.
  void PrefetchForAdd() const {
    const auto begin = reinterpret_cast<std::uintptr_t>(this) & ~std::uintptr_t{63};
    const auto end = reinterpret_cast<std::uintptr_t>(&m_appendRanges[kAppendRanges]);
    for (std::uintptr_t at = begin; at < end; at += 64) __builtin_prefetch(reinterpret_cast<const void*>(at), 1);
  }
  // Adds the memory adding the next point will touch: the line's own lock and list headers, and
  // where the last append left the ends of the time list and of the series. Takes no lock.
  void AddAppendAddresses(DFetchAhead& ahead) const;
  virtual int GetSeriesCount() const;
  // The legend of the sample at `time` (see GetLegendBitmap); none here.
  virtual bool MakeLegendBitmap(QImage& bitmap, int64_t time, COLORREF& background) const;

  // Under the lock: when the line holds two times or more, each shown series adds 1 to the
  // counter and draws itself (CKelFiberLine::Draw).
  void Draw(const CurveDrawContext& context) const override;
  // Under the lock: MakeLegendBitmap.
  bool GetLegendBitmap(QImage& bitmap, int64_t time, COLORREF& background) const override;
  // The font of the legend texts ("Tahoma", 18).
  QFont GetValueFont() const;

  int GetTrimFlag() const;
  int GetMaxCount() const;

  // Series by index, each only when the series exists (colour 0, unit empty, not shown otherwise).
  COLORREF GetSeriesColor(int index) const;
  void SetSeriesColor(int index, COLORREF colour);
  void SetSeriesUnit(int index, const QString& unit);
  int IsSeriesShown(int index) const;
  void SetSeriesShown(int index, int shown);

  // For drawing: the lock, and the lists it guards.
  std::recursive_mutex& GetLock() const { return m_lock; }
  const CKelLineTime& GetTimeList() const { return m_times; }
  CKelFiberLine* GetSeries(int index) const { return m_series.Find(index); }  // null when absent

 protected:
  // Under the lock: refreshes m_appendRanges.
  void KeepAppendRanges();

  // What every added point reads and writes first, side by side; the texts after them.
  mutable std::recursive_mutex m_lock;
  int32_t m_trimFlag = 1;
  int32_t m_maxCount = kDefaultMaxCount;
  CKelLineTime m_times;
  CKelFiberLineList m_series;
  // Where the next append lands, as DFetchAhead::Pack ranges (the time list's end, the series
  // array, each of the first three series' list header and end): written by every add under the
  // lock, read without it by AddAppendAddresses.
  static constexpr int kAppendRanges = 8;
  std::atomic<std::uintptr_t> m_appendRanges[kAppendRanges] = {};
  QString m_name;
  QString m_valueFace = QStringLiteral("Tahoma");
  int m_valueFontHeight = 18;
};
