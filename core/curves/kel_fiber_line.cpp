/*
 * Stores the values of one curve series, saves and loads its settings, and draws it as a clipped
 * polyline. The owning list loads whole records and hands out series by index. For drawing, Draw
 * rejects windows that miss the samples and picks the first index, PolylinePoints maps samples to
 * pixels, and DrawPolyline paints them. Value i belongs to time i of the list passed in, so
 * callers must keep both lists aligned.
 */
#include "core/curves/kel_fiber_line.h"

#include <QPainter>
#include <QPen>
#include <QPoint>

#include <algorithm>
#include <cmath>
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

// The read order must mirror the store order, as the record holds no field tags. Loading reads
// into locals first, so an exception in the middle of a record leaves the series as it was.
void CKelFiberLine::Serialize(platform::Archive& ar) {
  if (ar.IsStoring()) {
    ar << m_name << m_unit << m_shown << static_cast<int32_t>(m_colour) << m_averaging << m_averageCount;
    return;
  }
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

float CKelFiberLine::GetValue(int index) const {
  const float value = GetRawValue(index);
  if (!m_averaging) return value;
  // The window shrinks near the start: with an average count of 60, index 2 averages the three
  // values 0 to 2; with a count of 3, index 10 averages 8 to 10.
  const int count = std::min(std::max(m_averageCount, 1), index + 1);
  long double sum = 0;
  for (int i = index - count + 1; i <= index; ++i) sum += m_values[static_cast<size_t>(i)];
  return static_cast<float>(sum / count);
}

void CKelFiberLine::InsertValue(int index, float value) {
  // An index equal to the count is allowed and appends.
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
  // Checked before reserve, so a damaged count cannot request huge memory. Each record takes at
  // least 18 bytes, so 40 bytes left allow at most 2 series.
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
  // Reached only after all records were read; an exception earlier discards `loaded` and keeps the
  // present series. After the swap, `loaded` deletes the old ones, so pointers from GetAt or Find
  // become invalid.
  m_series.swap(loaded);
}

CKelFiberLine* CKelFiberLineList::GetAt(int index) const {
  if (index < 0 || index >= GetSize()) ThrowIndex("series list", index, GetSize());
  return m_series[static_cast<size_t>(index)].get();
}

CKelFiberLine* CKelFiberLineList::Find(int index) const {
  return index >= 0 && index < GetSize() ? m_series[static_cast<size_t>(index)].get() : nullptr;
}

int CKelFiberLineList::Add(std::unique_ptr<CKelFiberLine> series) {
  if (!series) throw std::invalid_argument("series list: null series");
  m_series.push_back(std::move(series));
  return GetSize() - 1;
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

// A coordinate as an int without overflow: the plot is clipped, so far-off points only need to
// stay far off.
int ToPixel(double value) {
  // Converting a double outside the int range is undefined in C++, so values are limited to 2^28
  // first.
  constexpr double kLimit = 1 << 28;
  if (value > kLimit) return static_cast<int>(kLimit);
  if (value < -kLimit) return static_cast<int>(-kLimit);
  return static_cast<int>(value);  // truncates towards zero
}

// Rules out the zero divisors of PolylinePoints, value range and time span. An upper value below
// the lower one passes and flips the axis.
bool CanDraw(const CurveDrawContext& context) {
  return context.painter && context.right > context.left && context.bottom > context.top &&
         std::isfinite(context.upper) && std::isfinite(context.lower) && context.upper != context.lower &&
         context.end > context.start;
}

}  // namespace

void CKelFiberLine::Draw(const CurveDrawContext& context, const CKelLineTime& times, int count) const {
  if (!CanDraw(context) || count <= 0 || times.IsEmpty()) return;
  if (context.end < times.GetAt(0) || times.GetAt(times.GetSize() - 1) < context.start) return;
  if (GetValueCount() <= 1) return;
  // Starting at the sample at or before the window lets the line enter from the left edge. If the
  // window opens before the first sample, the search upwards finds the start instead.
  int first = FindTimeFloorIndex(times, context.start);
  if (first < 0) first = FindTimeCeilingIndex(times, context.start);
  if (first < 0) return;
  DrawPolyline(context, times, first);
}

std::vector<QPoint> CKelFiberLine::PolylinePoints(const CurveDrawContext& context, const CKelLineTime& times,
                                                  int first) const {
  std::vector<QPoint> points;
  if (!CanDraw(context) || first < 0) return points;
  const double height = context.bottom - context.top;
  const double width = context.right - context.left;
  const double range = static_cast<double>(context.upper) - context.lower;
  const double span = static_cast<double>(context.end - context.start);
  const int count = std::min(times.GetSize(), GetValueCount());
  const size_t window = static_cast<size_t>(std::max(m_averageCount, 1));
  std::deque<float> queue;
  long double sum = 0;
  int64_t previous = 0;
  bool any = false;
  points.reserve(static_cast<size_t>(std::max(0, count - first)));
  for (int i = first; i < count; ++i) {
    // Tests the previous time, so one sample beyond the end is still taken and the line runs to
    // the right edge. With end 100 and times 90, 110 and 130, the walk takes 110 and stops at 130.
    if (any && previous > context.end) break;
    const int64_t t = times.GetAt(i);
    previous = t;
    any = true;
    float v = m_values[static_cast<size_t>(i)];
    // Must precede the averaging: a NaN added to the running sum would stay there even after its
    // value left the queue.
    if (!std::isfinite(v)) continue;
    if (m_averaging) {
      queue.push_back(v);
      sum += v;
      if (queue.size() > window) {
        sum -= queue.front();
        queue.pop_front();
      }
      v = static_cast<float>(sum / static_cast<long double>(queue.size()));
    }
    const double x = context.left + std::trunc(static_cast<double>(t - context.start) * width / span);
    // With top 100, bottom 300, lower -20 and upper 80, a value of 30 gives 300 + (-40 - 60) =
    // 200, the middle of the plot. The lower value lands on bottom, the upper on top.
    const double y = context.bottom + std::trunc(height * context.lower / range - height * v / range);
    points.emplace_back(ToPixel(x), ToPixel(y));
  }
  return points;
}

void CKelFiberLine::DrawPolyline(const CurveDrawContext& context, const CKelLineTime& times, int first) const {
  const std::vector<QPoint> points = PolylinePoints(context, times, first);
  if (points.size() < 2) return;
  QPainter& painter = *context.painter;
  painter.save();
  // A QRect made from two points includes both corners, hence the - 1 on right and bottom.
  // IntersectClip keeps a clip the chart has already set.
  painter.setClipRect(QRect(QPoint(context.left, context.top), QPoint(context.right - 1, context.bottom - 1)),
                      Qt::IntersectClip);
  // The colour is 0x00BBGGRR with red in the lowest byte: 0x0000FF00 is green and 0x00FF0000 is
  // blue.
  painter.setPen(QPen(QColor::fromRgb(m_colour & 0xFF, (m_colour >> 8) & 0xFF, (m_colour >> 16) & 0xFF), 1));
  painter.drawPolyline(points.data(), static_cast<int>(points.size()));
  painter.restore();
}
