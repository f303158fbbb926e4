/*
 * Keeps a curve line as one ascending list of distinct times plus series with one value per time,
 * under a single lock. AddValues places each sample in time order, changes all lists together and
 * trims the oldest point; searches and drawing rely on that alignment. After a change it also
 * publishes the addresses the next append will touch, which AddAppendAddresses reads without the
 * lock. The lock is recursive, so code already holding it can call the public getters.
 */
#include "core/curves/kel_line_ext.h"

#include <QImage>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

const platform::ClassInfo CKelLineExt::kClass{"CKelLineExt", 0xFFFF, nullptr, &CKelLine::kClass};

using Guard = std::lock_guard<std::recursive_mutex>;

CKelLineExt::CKelLineExt(const QString& name) : m_name(name) {}

CKelLineExt::~CKelLineExt() = default;

void CKelLineExt::Serialize(platform::Archive& ar) {
  Guard guard(m_lock);
  if (ar.IsStoring()) {
    ar << m_name << m_trimFlag << m_maxCount;
    m_series.Serialize(ar);
    return;
  }
  QString name = ar.ReadString();
  const int32_t trimFlag = ar.ReadInt32();
  const int32_t maxCount = ar.ReadInt32();
  // If this throws, the name, the limits and the times are still untouched, because they are
  // assigned only afterwards.
  m_series.Serialize(ar);  // replaces the series only when the whole record was read
  m_name = std::move(name);
  m_trimFlag = trimFlag;
  m_maxCount = maxCount;
  // Loaded series hold no values, so the times must go as well to keep the lists parallel.
  m_times.RemoveAll();
}

void CKelLineExt::SetName(const QString& name) {
  Guard guard(m_lock);
  m_name = name;
}

QString CKelLineExt::GetName() const {
  Guard guard(m_lock);
  return m_name;
}

int CKelLineExt::FindTime(int64_t time) const {
  Guard guard(m_lock);
  return FindTimeIndex(m_times, time);
}

int CKelLineExt::FindTimeFloor(int64_t time) const {
  Guard guard(m_lock);
  return FindTimeFloorIndex(m_times, time);
}

int CKelLineExt::FindTimeCeiling(int64_t time) const {
  Guard guard(m_lock);
  return FindTimeCeilingIndex(m_times, time);
}

int64_t CKelLineExt::GetFirstTime() const {
  Guard guard(m_lock);
  // An empty line answers 0, which is also a valid time; callers that care must check IsEmpty.
  return m_times.IsEmpty() ? 0 : m_times.GetAt(0);
}

int64_t CKelLineExt::GetLastTime() const {
  Guard guard(m_lock);
  return m_times.IsEmpty() ? 0 : m_times.GetAt(m_times.GetSize() - 1);
}

int CKelLineExt::GetCount() const {
  Guard guard(m_lock);
  return m_times.GetSize();
}

bool CKelLineExt::IsEmpty() const { return GetCount() <= 0; }

int64_t CKelLineExt::GetTimeAt(int index) const {
  // The two ends differ: a negative index throws, while one past the end answers -1.
  if (index < 0) throw std::out_of_range("curve line: negative time index " + std::to_string(index));
  Guard guard(m_lock);
  if (index >= m_times.GetSize()) return -1;
  return m_times.GetAt(index);
}

int CKelLineExt::FindTimeFloorInRange(int64_t time) const {
  Guard guard(m_lock);
  const int n = m_times.GetSize();
  // Unlike FindTimeFloor, this refuses times after the last sample, and a line of one sample
  // answers -1 even for that sample's own time.
  if (n <= 1 || time < m_times.GetAt(0) || time > m_times.GetAt(n - 1)) return -1;
  return FindTimeFloorIndex(m_times, time);
}

void CKelLineExt::Clear() {
  Guard guard(m_lock);
  m_times.RemoveAll();
  for (int i = 0; i < m_series.GetSize(); ++i) m_series.GetAt(i)->RemoveAllValues();
}

void CKelLineExt::AddSeries(const QString& name, const QString& unit, COLORREF colour, int shown) {
  auto series = std::make_unique<CKelFiberLine>(name, unit, colour, shown);
  Guard guard(m_lock);
  // A series added late gets a NaN for each time already held. After three samples it starts with
  // three NaNs, so its next value lands at index 3 beside its time; drawing skips the NaNs.
  for (int i = 0; i < m_times.GetSize(); ++i) series->AddValue(std::numeric_limits<float>::quiet_NaN());
  m_series.Add(std::move(series));
}

// Adds the object's own bytes from its start to the end of m_appendRanges, then the ranges stored
// there. No lock is taken: each range is loaded whole, but the set may mix two appends.
void CKelLineExt::AddAppendAddresses(DFetchAhead& ahead) const {
  const char* begin = reinterpret_cast<const char*>(this);
  ahead.Add(begin, static_cast<size_t>(reinterpret_cast<const char*>(&m_appendRanges[kAppendRanges]) - begin));
  for (const auto& range : m_appendRanges) ahead.AddPacked(range.load(std::memory_order_relaxed));
}

void CKelLineExt::KeepAppendRanges() {
  std::uintptr_t ranges[kAppendRanges] = {};
  int n = 0;
  ranges[n++] = DFetchAhead::Pack(m_times.GetLastAddress(), sizeof(int64_t));
  const int seriesCount = m_series.GetSize();
  ranges[n++] = DFetchAhead::Pack(m_series.GetArrayAddress(), static_cast<size_t>(seriesCount) * sizeof(void*));
  // Each series takes two slots, and the loop stops before a pair would not fit. Two series use 2
  // + 2 * 2 = 6 slots if there is room; unused slots are stored as 0, which clears older entries.
  for (int i = 0; i < seriesCount && n + 2 <= kAppendRanges; ++i) {
    const CKelFiberLine* series = m_series.GetAt(i);
    ranges[n++] = series->PackListHeader();
    ranges[n++] = series->PackLastValue();
  }
  for (int i = 0; i < kAppendRanges; ++i) m_appendRanges[i].store(ranges[i], std::memory_order_relaxed);
}

void CKelLineExt::AddValues(int64_t time, std::span<const float> values) {
  Guard guard(m_lock);
  const int seriesCount = m_series.GetSize();
  // A time without a value for every series would break the parallel lists.
  if (values.empty() || values.size() != static_cast<size_t>(seriesCount)) return;
  const int n = m_times.GetSize();
  // The 0 for an empty line is never compared, since n == 0 is tested first below.
  const int64_t last = n == 0 ? 0 : m_times.GetLast();
  bool changed = true;
  if (n == 0 || time > last) {
    m_times.Add(time);
    for (int i = 0; i < seriesCount; ++i) m_series.GetAt(i)->AddValue(values[static_cast<size_t>(i)]);
  } else if (time == last) {
    // A second sample within the newest second keeps the first: what the search below would
    // find, without reading the rest of the list.
    changed = false;
  } else if (time < m_times.GetAt(0)) {
    m_times.InsertAt(0, time);
    for (int i = 0; i < seriesCount; ++i) m_series.GetAt(i)->InsertValue(0, values[static_cast<size_t>(i)]);
  } else {
    int low = 0;
    int high = n - 1;
    // A miss uses `high` as the insert position: for 15 among 10, 20 and 30 that has to be index
    // 1, the same in the times and in each series. A time already present keeps its first values.
    if (BisectTimes(m_times, time, low, high) < 0) {
      m_times.InsertAt(high, time);
      for (int i = 0; i < seriesCount; ++i) m_series.GetAt(i)->InsertValue(high, values[static_cast<size_t>(i)]);
    } else {
      changed = false;
    }
  }
  // The bound counts the points held before this sample, so a full line keeps one more than the
  // maximum and drops its oldest point with every sample, whatever the sample did.
  if (n > m_maxCount && m_trimFlag) {
    m_times.RemoveFirst();
    for (int i = 0; i < seriesCount; ++i) m_series.GetAt(i)->RemoveFirstValue();
    changed = true;
  }
  // Runs under the lock, after insert and trim, since both can move the last elements.
  if (changed) KeepAppendRanges();
}

int CKelLineExt::GetSeriesCount() const {
  Guard guard(m_lock);
  return m_series.GetSize();
}

int CKelLineExt::GetTrimFlag() const {
  Guard guard(m_lock);
  return m_trimFlag;
}

int CKelLineExt::GetMaxCount() const {
  Guard guard(m_lock);
  return m_maxCount;
}

COLORREF CKelLineExt::GetSeriesColor(int index) const {
  Guard guard(m_lock);
  const CKelFiberLine* series = m_series.Find(index);
  // An unknown index answers 0, the same as black; the setters below ignore such an index.
  return series ? series->GetColor() : 0;
}

void CKelLineExt::SetSeriesColor(int index, COLORREF colour) {
  Guard guard(m_lock);
  if (CKelFiberLine* series = m_series.Find(index)) series->SetColor(colour);
}

void CKelLineExt::SetSeriesUnit(int index, const QString& unit) {
  Guard guard(m_lock);
  if (CKelFiberLine* series = m_series.Find(index)) series->SetUnit(unit);
}

int CKelLineExt::IsSeriesShown(int index) const {
  Guard guard(m_lock);
  const CKelFiberLine* series = m_series.Find(index);
  return series ? series->IsShown() : 0;
}

void CKelLineExt::SetSeriesShown(int index, int shown) {
  Guard guard(m_lock);
  if (CKelFiberLine* series = m_series.Find(index)) series->SetShown(shown);
}

bool CKelLineExt::MakeLegendBitmap(QImage& bitmap, int64_t, COLORREF&) const {
  bitmap = QImage();
  return false;
}

void CKelLineExt::Draw(const CurveDrawContext& context) const {
  // Held for the whole pass, so AddValues on another thread cannot change the lists between two
  // series.
  Guard guard(m_lock);
  const int count = m_times.GetSize();
  if (count <= 1) return;
  for (int i = 0; i < m_series.GetSize(); ++i) {
    const CKelFiberLine* series = m_series.GetAt(i);
    if (!series->IsShown()) continue;
    // Counts before drawing, so a shown series counts even when its own Draw finds nothing in the
    // window.
    if (context.counter) ++*context.counter;
    series->Draw(context, m_times, count);
  }
}

bool CKelLineExt::GetLegendBitmap(QImage& bitmap, int64_t time, COLORREF& background) const {
  Guard guard(m_lock);
  // MakeLegendBitmap runs with the lock held, so the sample it looks up cannot move meanwhile.
  return MakeLegendBitmap(bitmap, time, background);
}

QFont CKelLineExt::GetValueFont() const { return MakeCurveFont(m_valueFace, m_valueFontHeight); }
