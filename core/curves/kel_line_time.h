#pragma once
// The time list of a curve line: ascending sample times (seconds since 1970), no two equal, and the
// binary searches that find a sample at or around a time.
//
// The list is a deque, so the line's trim (remove the oldest time) costs nothing per point.
// Every index outside the list, negative ones included, throws std::out_of_range.

#include <cstdint>
#include <deque>

class CKelLineTime {
 public:
  int GetSize() const { return static_cast<int>(m_times.size()); }
  bool IsEmpty() const { return m_times.empty(); }
  // Throws std::out_of_range for an index outside the list.
  int64_t GetAt(int index) const;
  int64_t operator[](int index) const { return GetAt(index); }
  // The last (newest) time; the list must not be empty. Reads only the end of the list.
  int64_t GetLast() const { return m_times.back(); }
  // Where the last time is stored; null when the list is empty.
  const int64_t* GetLastAddress() const { return m_times.empty() ? nullptr : &m_times.back(); }

  void Add(int64_t time) { m_times.push_back(time); }
  // Inserts before `index` (0 to GetSize()); throws std::out_of_range otherwise.
  void InsertAt(int index, int64_t time);
  // Removes the first (oldest) time; nothing when the list is empty.
  void RemoveFirst();
  void RemoveAll() { m_times.clear(); }

 private:
  friend int BisectTimes(const CKelLineTime& times, int64_t time, int& low, int& high);
  std::deque<int64_t> m_times;
};

// Searches on an ascending time list; each answers an index or -1.
//
// BisectTimes narrows [low, high] (in-out) around `time`: it answers the index of an equal time, or
// -1 with low and high left on the two neighbours that bracket `time` (or on one index). The
// caller sets low and high (normally 0 and GetSize() - 1); an index outside the list throws
// std::out_of_range.
int BisectTimes(const CKelLineTime& times, int64_t time, int& low, int& high);
// The index of an equal time.
int FindTimeIndex(const CKelLineTime& times, int64_t time);
// The last time not after `time`; -1 when every time is later.
int FindTimeFloorIndex(const CKelLineTime& times, int64_t time);
// The first time not before `time`; -1 when every time is earlier.
int FindTimeCeilingIndex(const CKelLineTime& times, int64_t time);
