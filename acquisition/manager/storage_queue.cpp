/*
 * Holds readings in a deque, oldest at the front, between the thread that pushes them and the
 * writer that takes them in chunks. Rows taken leave the deque but stay in the totals through a
 * held count and their device keys, until Release clears both. One mutex guards all this state,
 * and changes that can end a wait notify the one condition variable, on which each waiter checks
 * its own condition again.
 */
#include "acquisition/manager/storage_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

CStorageQueue::CStorageQueue(size_t limit) : m_limit(limit) {}

void CStorageQueue::SetLimit(size_t limit) {
  std::lock_guard lock(m_mutex);
  m_limit = limit;
}

size_t CStorageQueue::Limit() const {
  std::lock_guard lock(m_mutex);
  return m_limit;
}

size_t CStorageQueue::Push(std::vector<DStorageRow>&& rows) {
  size_t dropped = 0;
  {
    std::lock_guard lock(m_mutex);
    for (DStorageRow& row : rows) m_rows.push_back(std::move(row));
    const size_t size = m_rows.size() + m_held;
    if (size > m_limit) {
      // Held rows count towards the bound but cannot be dropped, so the excess is capped at the
      // rows in the deque. With a limit of 10, 4 held and 9 in the deque, the 3 oldest go; with 12
      // held and 2 in the deque, both go and the total stays above the limit.
      dropped = std::min(size - m_limit, m_rows.size());
      m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(dropped));
      m_dropped += dropped;
    }
  }
  rows.clear();
  m_changed.notify_all();
  return dropped;
}

size_t CStorageQueue::Take(size_t max, std::vector<DStorageRow>& out) {
  out.clear();
  std::lock_guard lock(m_mutex);
  const size_t n = std::min(max, m_rows.size());
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // The key is copied before the move below, which may leave the row's device id empty.
    m_heldDevices.emplace_back(m_rows.front().history.areaId, m_rows.front().history.deviceId);
    out.push_back(std::move(m_rows.front()));
    m_rows.pop_front();
  }
  m_held += n;
  return n;
}

void CStorageQueue::Release(std::vector<DStorageRow>&& back) {
  {
    std::lock_guard lock(m_mutex);
    // Rows given back are older than those pushed since the Take, so the front keeps the order.
    m_rows.insert(m_rows.begin(), std::make_move_iterator(back.begin()), std::make_move_iterator(back.end()));
    m_held = 0;
    m_heldDevices.clear();
  }
  back.clear();
  m_changed.notify_all();
}

size_t CStorageQueue::Size() const {
  std::lock_guard lock(m_mutex);
  return m_rows.size() + m_held;
}

size_t CStorageQueue::Untaken() const {
  std::lock_guard lock(m_mutex);
  return m_rows.size();
}

namespace {

bool OfDevices(const std::vector<DStorageDeviceKey>& devices, const DHistoryRow& row) {
  return std::any_of(devices.begin(), devices.end(), [&](const DStorageDeviceKey& key) {
    return key.first == row.areaId && key.second == row.deviceId;
  });
}

}  // namespace

size_t CStorageQueue::CountOfDevices(const std::vector<DStorageDeviceKey>& devices) const {
  std::lock_guard lock(m_mutex);
  size_t n = 0;
  for (const DStorageDeviceKey& held : m_heldDevices) {
    n += static_cast<size_t>(std::count(devices.begin(), devices.end(), held));
  }
  for (const DStorageRow& row : m_rows) n += OfDevices(devices, row.history);
  return n;
}

size_t CStorageQueue::TakeDropped() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_dropped, 0);
}

bool CStorageQueue::WaitForRows(std::chrono::milliseconds limit, const std::atomic<bool>& stop, size_t count) {
  std::unique_lock lock(m_mutex);
  // With a count of 5, five rows keep the writer waiting for a sixth while sampling goes on; once
  // it ends or a deletion waits, one row is enough.
  const auto enough = [&] { return m_rows.size() > (m_sampling && m_deciding == 0 ? count : 0); };
  return m_changed.wait_for(lock, limit, [&] { return stop.load() || enough(); }) && enough();
}

void CStorageQueue::Wake() {
  { std::lock_guard lock(m_mutex); }
  m_changed.notify_all();
}

void CStorageQueue::SetSampling(bool sampling) {
  {
    std::lock_guard lock(m_mutex);
    m_sampling = sampling;
  }
  m_changed.notify_all();
}

bool CStorageQueue::Sampling() const {
  std::lock_guard lock(m_mutex);
  return m_sampling;
}

void CStorageQueue::DecideNow(bool on) {
  {
    std::lock_guard lock(m_mutex);
    m_deciding += on ? 1 : -1;
  }
  m_changed.notify_all();
}

bool CStorageQueue::WaitsForNewer() const {
  std::lock_guard lock(m_mutex);
  return m_sampling && m_deciding == 0;
}

bool CStorageQueue::WaitDevicesStored(const std::vector<DStorageDeviceKey>& devices, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(m_mutex);
  const auto none = [&] {
    for (const DStorageDeviceKey& held : m_heldDevices) {
      if (std::find(devices.begin(), devices.end(), held) != devices.end()) return false;
    }
    return std::none_of(m_rows.begin(), m_rows.end(), [&](const DStorageRow& row) { return OfDevices(devices, row.history); });
  };
  // Rows dropped by Push also satisfy this, so true means gone from the queue, not necessarily
  // stored.
  return m_changed.wait_until(lock, deadline, none);
}

bool CStorageQueue::WaitEmpty(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, limit, [&] { return m_rows.empty() && m_held == 0; });
}
