/*
 * Keeps the value series of a curve line and archives how they are described and shown, but not
 * their values. A list owns its series and stores them as a count followed by the records. Loading
 * builds new data first and replaces the old only when reading has succeeded, so an exception
 * leaves the object unchanged.
 */
#include "shell/curves/kel_fiber_line.h"

#include <algorithm>
#include <stdexcept>
#include <string>

ORV_IMPLEMENT_SERIAL(CKelFiberLine, platform::Object, 0)
ORV_IMPLEMENT_SERIAL(CKelFiberLineList, platform::Object, 0)

namespace {

[[noreturn]] void ThrowIndex(const char* what, int index, int size) {
  throw std::out_of_range(std::string(what) + ": index " + std::to_string(index) + " outside " +
                          std::to_string(size));
}

// The shortest record of a series: two empty texts (one byte each in the narrow form) and four int32.
constexpr size_t kMinSeriesRecordBytes = 1 + 1 + 4 * 4;

}  // namespace

CKelFiberLine::CKelFiberLine(const QString& name, const QString& unit, COLORREF colour, int shown)
    : m_name(name), m_unit(unit), m_shown(shown), m_colour(colour) {}

void CKelFiberLine::Serialize(platform::Archive& ar) {
  if (ar.IsStoring()) {
    ar << m_name << m_unit << m_shown << static_cast<int32_t>(m_colour) << m_averaging << m_averageCount;
    return;
  }
  // Reads follow the order of the writes above; changing one side alone makes existing archives
  // unreadable. Locals hold the results until the last read has succeeded.
  QString name = ar.ReadString();
  QString unit = ar.ReadString();
  const int32_t shown = ar.ReadInt32();
  const auto colour = static_cast<COLORREF>(ar.ReadInt32());
  const int32_t averaging = ar.ReadInt32();
  const int32_t averageCount = ar.ReadInt32();
  m_name = std::move(name);
  m_unit = std::move(unit);
  m_shown = shown;
  m_colour = colour;
  m_averaging = averaging;
  m_averageCount = averageCount;
  m_values.clear();
}

float CKelFiberLine::GetRawValue(int index) const {
  if (index < 0 || index >= GetValueCount()) ThrowIndex("series", index, GetValueCount());
  return m_values[static_cast<size_t>(index)];
}

// With averaging on, gives the mean of the value and those before it, using fewer at the start.
// For 10, 20, 60 and a count of 3, index 0 gives 10, index 1 gives 15 and index 2 gives 30. A
// count below 1 acts as 1.
float CKelFiberLine::GetValue(int index) const {
  const float value = GetRawValue(index);
  if (!m_averaging) return value;
  const int count = std::min(std::max(m_averageCount, 1), index + 1);
  long double sum = 0;
  for (int i = index - count + 1; i <= index; ++i) sum += m_values[static_cast<size_t>(i)];
  return static_cast<float>(sum / count);
}

void CKelFiberLine::InsertValue(int index, float value) {
  // An index equal to the count is allowed and appends; a smaller one shifts the later values up.
  if (index < 0 || index > GetValueCount()) ThrowIndex("series", index, GetValueCount());
  m_values.insert(m_values.begin() + index, value);
}

void CKelFiberLine::RemoveFirstValue() {
  if (!m_values.empty()) m_values.pop_front();
}

void CKelFiberLineList::Serialize(platform::Archive& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<int32_t>(m_series.size());
    for (const auto& series : m_series) series->Serialize(ar);
    return;
  }
  const int32_t count = ar.ReadInt32();
  if (count < 0)
    throw platform::ArchiveException(platform::ArchiveException::kBadFormat, "curve line: negative series count");
  // Checked before reserve so that a corrupt count cannot request huge memory. A record takes at
  // least 18 bytes: with 100 left, 5 series pass and 6 are refused.
  if (static_cast<size_t>(count) > ar.BytesLeft() / kMinSeriesRecordBytes)
    throw platform::ArchiveException(platform::ArchiveException::kEndOfFile,
                                     "curve line: series count exceeds the data left");
  std::vector<std::unique_ptr<CKelFiberLine>> loaded;
  loaded.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    auto series = std::make_unique<CKelFiberLine>();
    series->Serialize(ar);
    loaded.push_back(std::move(series));
  }
  // The former series are deleted when loaded goes out of scope, so pointers to them from GetAt or
  // Find become invalid.
  m_series.swap(loaded);
}

CKelFiberLine* CKelFiberLineList::GetAt(int index) const {
  if (index < 0 || index >= GetSize()) ThrowIndex("series list", index, GetSize());
  return m_series[static_cast<size_t>(index)].get();
}

// The counterpart of GetAt for an index that may be absent: null instead of an exception.
CKelFiberLine* CKelFiberLineList::Find(int index) const {
  return index >= 0 && index < GetSize() ? m_series[static_cast<size_t>(index)].get() : nullptr;
}

// Returns the new series' index. Its address stays the same as the list grows, since the vector
// moves only the owning pointers.
int CKelFiberLineList::Add(std::unique_ptr<CKelFiberLine> series) {
  if (!series) throw std::invalid_argument("series list: null series");
  m_series.push_back(std::move(series));
  return GetSize() - 1;
}
