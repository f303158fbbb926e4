/*
 * Hands readings from posting threads to receivers through a fixed ring of records, all guarded by
 * one mutex. Post fills a record and returns its position, and Take or Release frees it. The
 * generation lets a late Release recognise that its record has since been refilled.
 */
#include "acquisition/drivers/messagge_manager.h"

#include "core/korb/singleton.h"

CMessaggeManager::CMessaggeManager() : m_records(kCapacity) {}

CMessaggeManager::~CMessaggeManager() = default;

int CMessaggeManager::Post(const DReading& reading, uint32_t* generation) {
  std::lock_guard lock(m_mutex);
  if (m_cursor >= kCapacity) m_cursor = 0;
  DReadingMessage& record = m_records[static_cast<size_t>(m_cursor)];
  // The cursor stays here on a drop, so later posts try this same record until it is freed.
  if (record.handled == 0) {
    ++m_dropped;
    return -1;
  }
  record.handled = 0;
  ++record.generation;
  record.key = reading.key;
  record.channelNo = reading.channelNo;
  record.value1 = reading.value1;
  record.value2 = reading.value2;
  if (generation) *generation = record.generation;
  return m_cursor++;
}

bool CMessaggeManager::Take(int position, DReadingMessage& message) {
  std::lock_guard lock(m_mutex);
  if (position < 0 || position >= kCapacity) return false;
  DReadingMessage& record = m_records[static_cast<size_t>(position)];
  if (record.handled != 0) return false;
  message = record;
  message.handled = 1;
  Clear(record);
  return true;
}

void CMessaggeManager::Clear(DReadingMessage& record) {
  // The count must survive the reset: if fill 7 was taken and the record refilled as 8, a Release
  // for 7 must not match. Callers hold m_mutex.
  const uint32_t generation = record.generation;
  record = DReadingMessage();
  record.generation = generation;
}

void CMessaggeManager::Release(int position, uint32_t generation) {
  std::lock_guard lock(m_mutex);
  if (position < 0 || position >= kCapacity) return;
  DReadingMessage& record = m_records[static_cast<size_t>(position)];
  if (record.generation == generation) Clear(record);
}

uint32_t CMessaggeManager::GetGeneration(int position) const {
  std::lock_guard lock(m_mutex);
  // 0 is also what a record never filled returns.
  if (position < 0 || position >= kCapacity) return 0;
  return m_records[static_cast<size_t>(position)].generation;
}

int CMessaggeManager::GetWaitingCount() const {
  std::lock_guard lock(m_mutex);
  int waiting = 0;
  for (const auto& r : m_records) waiting += r.handled == 0 ? 1 : 0;
  return waiting;
}

DReadingTicket::~DReadingTicket() {
  using Pool = korb::singleton<CMessaggeManager>;
  // A ticket may be destroyed after the pool is gone; then there is nothing to free.
  if (Pool::Exists()) Pool::Instance()->Release(m_position, m_generation);
}
