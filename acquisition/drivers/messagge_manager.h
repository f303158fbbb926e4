#pragma once
// The pool of reading messages: transport threads hand every reading to the layout views by
// posting WM_READING_ARRIVED with the position of a preallocated record, so nothing is allocated
// per reading. The 50001 records are used in turn; a record still waiting for its receiver is
// never overwritten: the new reading is dropped instead, and counted.

#include "acquisition/drivers/drive.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct DReadingMessage {
  int32_t handled = 1;  // 0 while it waits for its receiver
  uint32_t generation = 0;  // counts the fills of the record
  QString key;
  int32_t channelNo = 0;
  float value1 = 0;
  float value2 = 0;
};

class CMessaggeManager {
 public:
  static constexpr int kCapacity = 50001;

  CMessaggeManager();
  virtual ~CMessaggeManager();

  // Fills the next record and returns its position; -1 when that record still waits for its
  // receiver (the reading is dropped and counted).
  int Post(const DReading& reading, uint32_t* generation = nullptr);
  // The receiver's side: copies the record out and frees it. False for a position that is out of
  // range or holds no waiting reading.
  bool Take(int position, DReadingMessage& message);
  // Frees the record without reading it (a message that was never delivered), unless it has been
  // taken and filled again since (another generation).
  void Release(int position, uint32_t generation);
  uint32_t GetGeneration(int position) const;

  uint64_t GetDroppedCount() const { return m_dropped.load(); }
  int GetWaitingCount() const;

 private:
  static void Clear(DReadingMessage& record);

  mutable std::mutex m_mutex;
  std::vector<DReadingMessage> m_records;
  int m_cursor = 0;
  std::atomic<uint64_t> m_dropped{0};
};

// Carried by each posted WM_READING_ARRIVED: frees the record when the message is destroyed,
// whether it was handled, refused or never delivered (its window gone).
class DReadingTicket {
 public:
  DReadingTicket(int position, uint32_t generation) : m_position(position), m_generation(generation) {}
  ~DReadingTicket();
  DReadingTicket(const DReadingTicket&) = delete;
  DReadingTicket& operator=(const DReadingTicket&) = delete;
  int GetPosition() const { return m_position; }

 private:
  int m_position;
  uint32_t m_generation;
};
