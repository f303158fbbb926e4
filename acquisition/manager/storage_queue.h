#pragma once
// The readings that the sampler has taken and the database does not have yet, oldest first. The
// sampler appends each second's rows; the writer takes the oldest in chunks, and a chunk stays
// counted as waiting until the writer says it is stored (or set aside) or gives it back. The queue
// is bounded (kStorageWaitingRowsLimit unless told otherwise): past the bound the oldest rows that
// wait are dropped (they are in the daily backup file already), and how many is kept for the writer
// to tell.

#include "core/storage/reservoir_area_mgr.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// One reading of one channel at one second: its history row, its alarm row (null when the reading
// writes none) and the names its daily backup record and a rejected-readings line carry.
struct DStorageRow {
  DHistoryRow history;
  std::unique_ptr<DWarnRow> warn;
  QString deviceName;
  QString channelName;
  QString areaName;
  int refusals = 0;  // writes in a row in which the database refused this row on its own
  // Sampled again after the clock was set back onto seconds sampled before: the table's key
  // refusing it means the second holds the earlier reading, not that this one is stored.
  bool repeated = false;
};

// A device as its rows are keyed: area id and device id (device ids repeat across areas).
using DStorageDeviceKey = std::pair<int, QString>;

class CStorageQueue {
 public:
  explicit CStorageQueue(size_t limit);

  void SetLimit(size_t limit);
  size_t Limit() const;
  // Appends the rows of a second, in order; past the bound drops the oldest rows that wait (never
  // those a writer holds). Returns how many were dropped.
  size_t Push(std::vector<DStorageRow>&& rows);
  // Moves up to `max` of the oldest rows into `out` (emptied first); they stay counted as waiting
  // until Release. One writer takes at a time. Returns the number taken.
  size_t Take(size_t max, std::vector<DStorageRow>& out);
  // Ends a Take: the rows taken are in the database or set aside, except `back`, which goes in
  // front of the rest in its order.
  void Release(std::vector<DStorageRow>&& back);
  // Every row not yet in the database, those a writer holds included.
  size_t Size() const;
  // Rows that wait and no writer holds.
  size_t Untaken() const;
  // Rows of the devices not yet in the database, those a writer holds included.
  size_t CountOfDevices(const std::vector<DStorageDeviceKey>& devices) const;
  // Rows dropped since the last call.
  size_t TakeDropped();
  // Waits until more than `count` rows that no writer holds wait (more than none while no sampler
  // appends), `stop` is set or `limit` has gone by.
  bool WaitForRows(std::chrono::milliseconds limit, const std::atomic<bool>& stop, size_t count = 0);
  // Wakes a waiter (after `stop` was set).
  void Wake();
  // Whether a sampler may still append rows (true unless told otherwise). While none does, rows
  // given back are written again without waiting for newer ones.
  void SetSampling(bool sampling);
  bool Sampling() const;
  // A deletion of devices waits for their readings: while one does (calls nest), rows given back
  // are written again at once, as while no sampler appends, so that each is stored or set aside now.
  void DecideNow(bool on);
  // Whether rows given back wait for newer ones (a sampler appends and no deletion waits).
  bool WaitsForNewer() const;
  // Waits until no row waits (none held either), or `limit` has gone by; true when none is left.
  bool WaitEmpty(std::chrono::milliseconds limit);
  // Waits until the queue holds no row of the devices, or `limit` has gone by; true when none is left.
  bool WaitDevicesStored(const std::vector<DStorageDeviceKey>& devices, std::chrono::milliseconds limit);

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<DStorageRow> m_rows;
  std::vector<DStorageDeviceKey> m_heldDevices;  // the devices of the rows a writer holds, one a row
  size_t m_held = 0;
  size_t m_limit;
  size_t m_dropped = 0;
  bool m_sampling = true;
  int m_deciding = 0;
};
