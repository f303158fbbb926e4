/*
 * Hands out whole clock seconds in rising order, at most one a call, repeating some only after a
 * set-back.
 */
#include "acquisition/manager/storage_schedule.h"

#include <algorithm>

CStorageSchedule::CStorageSchedule(int64_t nowMs) : m_next(SecondOf(nowMs) + 1) {}

int64_t CStorageSchedule::Due(int64_t nowMs) {
  const int64_t second = SecondOf(nowMs);
  if (second < m_next - 1) {  // set back: the current second had its sample
    ++m_setBacks;
    m_lastSetBack = m_next - 1 - second;
    m_next = second + 1;
  }
  if (second < m_next) return -1;
  // With m_next at 100, second 102 still yields 100, 101 and 102 over three calls; second 103
  // skips three.
  if (second - m_next > kCatchUpSeconds) {
    m_skipped += second - m_next;
    m_next = second;
  }
  return m_next++;
}

int64_t CStorageSchedule::MsUntilDue(int64_t nowMs) const { return std::max<int64_t>(m_next * 1000 - nowMs, 0); }
