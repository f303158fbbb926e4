#pragma once
// CTcpBasic: the transport of the client server. Records are archive byte streams held in pooled
// DBufferFile buffers and sent in chunks: one flag byte (0 more follow, 1 the last) and 1 to 1024
// payload bytes (1024 in every chunk but the last), each answered by an 8-byte acknowledgement
// whose first byte is 3. One worker
// thread (the message queue of the base, never coalescing) does all broadcasting, so any thread
// may call Broadcast and records reach the clients in posting order.
//
// Every wait has a limit: an acknowledgement must come within the acknowledgement time-out, and a
// request must arrive whole before its deadline and stay under kMaxRequestBytes; anything else
// fails the transfer, and the caller closes the connection.

#include "acquisition/remote/buffer_file.h"
#include "core/korb/thread_message_async.h"
#include "platform/archive/archive.h"
#include "platform/net/tcp_socket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class CTcpBasic : public CThreadMessageAsync {
 public:
  // Worker codes.
  static constexpr int TCP_BROADCAST = 35;
  static constexpr int TCP_REQUEST = 53;
  static constexpr int TCP_CLOSE_ALL = 54;
  static constexpr int TCP_CLOSE_USER = 55;

  static constexpr size_t kChunkPayload = 1024;
  static constexpr size_t kAckBytes = 8;
  static constexpr uint8_t kAckByte = 3;
  static constexpr size_t kMaxRequestBytes = 1024 * 1024;
  // A buffer that grew past this size gives its memory back to the system when it returns to the
  // pool; smaller ones keep it for the next record.
  static constexpr size_t kPooledBufferKeepBytes = 64 * 1024;
  // Past this many waiting records the oldest reading records are dropped.
  static constexpr size_t kMaxQueuedRecords = 10000;
  static constexpr int32_t kReadingRecordCode = 16;

  // Writes one record into a storing archive.
  using RecordWriter = std::function<void(platform::Archive&)>;

  CTcpBasic();
  ~CTcpBasic() override;

  // A pooled buffer (empty) or a new one; ReleaseBuffer gives it back (null is ignored), with its
  // memory when it is larger than kPooledBufferKeepBytes.
  DBufferFile* AcquireBuffer();
  void ReleaseBuffer(DBufferFile* buffer);
  size_t GetPoolSize() const;
  // The memory held by the buffers in the pool.
  size_t GetPoolBytes() const;

  // Sends `length` bytes in chunks, each followed by its acknowledgement. Nothing is sent for an
  // empty record (true). Returns true at once when `stop` is set.
  bool SendChunks(platform::TcpSocket& socket, const char* bytes, size_t length, const std::atomic<bool>& stop);
  // The same for a record held in parts: the spans' bytes, in order, as one record.
  using Spans = std::vector<std::pair<const char*, size_t>>;
  bool SendChunks(platform::TcpSocket& socket, const Spans& spans, const std::atomic<bool>& stop);
  // Receives one record into `buffer` (emptied first), acknowledging every chunk, until the chunk
  // with flag 1 or `deadlineMs` milliseconds after the call. False, with the buffer emptied, on a
  // broken connection, the deadline, a flag other than 0 or 1, a record over kMaxRequestBytes or
  // when `stop` is set. A chunk of flag 0 carries kChunkPayload bytes: one that comes shorter (an
  // empty one too) is acknowledged only once the rest of it came, and the rest is awaited in one
  // wait to the deadline, so a peer that sends empty or short chunks and waits for their
  // acknowledgements costs a wait, never a turn of the processor per chunk.
  bool ReceiveChunks(platform::TcpSocket& socket, DBufferFile& buffer, const std::atomic<bool>& stop, int deadlineMs);
  // Waits for the 8 acknowledgement bytes; true when they came and the first is 3.
  bool ReceiveAck(platform::TcpSocket& socket);
  // Sends the 8-byte acknowledgement (3 and seven zeros).
  bool SendAck(platform::TcpSocket& socket);
  // Archives one record and sends it with SendChunks.
  bool SendRecord(const RecordWriter& writer, platform::TcpSocket& socket, const std::atomic<bool>& stop);
  // Archives one record and queues it for every logged-in client.
  void Broadcast(const RecordWriter& writer);

  // How long an acknowledgement may take (5 s unless set; tests shorten it).
  void SetAckTimeout(int ms) { m_ackTimeoutMs.store(ms); }
  int GetAckTimeout() const { return m_ackTimeoutMs.load(); }
  // Reading records dropped because the queue was full.
  uint64_t GetDroppedReadings() const { return m_droppedReadings.load(); }

  // Archives a record into a buffer from the pool.
  DBufferFile* BuildRecord(const RecordWriter& writer);

 protected:
  void OnDiscard(int code, uintptr_t wParam, intptr_t lParam) override;
  // The record code at the start of a buffer; 0 when it holds fewer than 4 bytes.
  static int32_t RecordCodeOf(const DBufferFile* buffer);

 private:
  mutable std::mutex m_poolLock;
  std::set<DBufferFile*> m_pool;
  std::vector<std::unique_ptr<DBufferFile>> m_owned;  // every buffer ever made, freed at the end
  std::atomic<int> m_ackTimeoutMs{5000};
  std::atomic<uint64_t> m_droppedReadings{0};
};
