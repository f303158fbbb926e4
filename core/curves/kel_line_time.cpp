/*
 * Guards index access to an ascending time list and finds times in it by bisection. The three Find
 * functions settle empty lists and times beyond the ends first, then let BisectTimes narrow the
 * whole range. Without an exact hit, the bracket it leaves gives the answer: low for the floor,
 * high for the ceiling. Nothing here checks the order or locks, so callers must see to both.
 */
#include "core/curves/kel_line_time.h"

#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void ThrowIndex(int index, int size) {
  throw std::out_of_range("time list: index " + std::to_string(index) + " outside " + std::to_string(size) +
                          " times");
}

}  // namespace

int64_t CKelLineTime::GetAt(int index) const {
  if (index < 0 || index >= GetSize()) ThrowIndex(index, GetSize());
  return m_times[static_cast<size_t>(index)];
}

void CKelLineTime::InsertAt(int index, int64_t time) {
  // An index equal to the size is allowed and appends.
  if (index < 0 || index > GetSize()) ThrowIndex(index, GetSize());
  m_times.insert(m_times.begin() + index, time);
}

void CKelLineTime::RemoveFirst() {
  // pop_front on an empty deque is undefined behaviour.
  if (!m_times.empty()) m_times.pop_front();
}

int BisectTimes(const CKelLineTime& times, int64_t time, int& low, int& high) {
  // A bracket the wrong way round would never narrow.
  if (low > high) throw std::out_of_range("time list: bisection from a low index above the high index");
  if (times.GetAt(low) == time) return low;
  if (times.GetAt(high) == time) return high;
  // Both ends are inside the list and differ from `time`; every new end is a checked middle, so
  // only the middles need reading from here on.
  const std::deque<int64_t>& list = times.m_times;
  while (high - low > 1) {
    // With a gap above 1 the middle lies strictly between the ends, so each pass shrinks the
    // bracket.
    const int mid = low + (high - low) / 2;
    const int64_t at = list[static_cast<size_t>(mid)];
    if (at == time) return mid;
    if (at < time) {
      low = mid;
    } else {
      high = mid;
    }
  }
  // For 25 in 10, 20, 30, 40 the bracket ends at low 1, high 2.
  return -1;
}

int FindTimeIndex(const CKelLineTime& times, int64_t time) {
  const int n = times.GetSize();
  // Emptiness is tested first because GetAt(0) would throw.
  if (n == 0 || time < times.GetAt(0) || time > times.GetAt(n - 1)) return -1;
  int low = 0;
  int high = n - 1;
  return BisectTimes(times, time, low, high);
}

int FindTimeFloorIndex(const CKelLineTime& times, int64_t time) {
  const int n = times.GetSize();
  if (n == 0 || time < times.GetAt(0)) return -1;
  // This also settles a list of one time, so the bisection starts with the time strictly inside.
  if (time >= times.GetAt(n - 1)) return n - 1;
  int low = 0;
  int high = n - 1;
  const int found = BisectTimes(times, time, low, high);
  return found >= 0 ? found : low;
}

int FindTimeCeilingIndex(const CKelLineTime& times, int64_t time) {
  const int n = times.GetSize();
  if (n == 0 || time > times.GetAt(n - 1)) return -1;
  if (time <= times.GetAt(0)) return 0;
  int low = 0;
  int high = n - 1;
  const int found = BisectTimes(times, time, low, high);
  return found >= 0 ? found : high;
}
