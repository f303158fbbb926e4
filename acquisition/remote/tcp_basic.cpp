/*
 * Moves records over a socket in chunks of one flag byte plus up to kChunkPayload bytes; flag 1
 * marks the last chunk, and the sender waits for an acknowledgement after each. A writer fills an
 * archive that is copied into a pooled buffer, which SendRecord sends and releases at once, while
 * Broadcast posts its pointer to the message queue. A buffer taken from the pool has one holder at
 * a time, who must hand it on or call ReleaseBuffer. The pool has its own lock.
 */
#include "acquisition/remote/tcp_basic.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

// Never negative: a deadline that has passed gives 0.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Reads the rest of a chunk other than the last (they carry kChunkPayload bytes each) into
// `chunk`, of which `have` bytes came, before the deadline. The socket is woken only once the whole
// rest is there (SO_RCVLOWAT), so a peer that dribbles a chunk, or sends an empty chunk and waits
// for its acknowledgement, costs one wait, not a turn of the processor per byte.
bool ReceiveRestOfChunk(platform::TcpSocket& socket, char* chunk, size_t& have, Clock::time_point deadline) {
  constexpr size_t kWhole = 1 + CTcpBasic::kChunkPayload;
  bool ok = true;
  while (ok && have < kWhole) {
    // The mark shrinks to what is still missing; left at kWhole, it would make the socket wait for
    // bytes beyond this chunk.
    const int lowat = static_cast<int>(kWhole - have);
    ::setsockopt(socket.Handle(), SOL_SOCKET, SO_RCVLOWAT, &lowat, sizeof lowat);
    size_t received = 0;
    ok = MsLeft(deadline) > 0 && socket.WaitReadable(MsLeft(deadline)) == 0 &&
         socket.Receive(chunk + have, kWhole - have, &received, 0) == 0 && received > 0;
    have += received;
  }
  // Put back on failure too, or later reads of short chunks and acknowledgements on this socket
  // would wait for the larger mark.
  const int one = 1;
  ::setsockopt(socket.Handle(), SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  return ok;
}

}  // namespace

CTcpBasic::CTcpBasic() : CThreadMessageAsync(false) {}

CTcpBasic::~CTcpBasic() {
  // A subclass stopped the worker already; this only catches a bare CTcpBasic.
  StopWorker();
}

// m_owned keeps each buffer alive as long as this object, while m_pool lists only the idle ones,
// so taking one out of the pool doesn't free it.
DBufferFile* CTcpBasic::AcquireBuffer() {
  std::lock_guard lock(m_poolLock);
  if (!m_pool.empty()) {
    DBufferFile* buffer = *m_pool.begin();
    m_pool.erase(m_pool.begin());
    buffer->SetLength(0);
    return buffer;
  }
  m_owned.push_back(std::make_unique<DBufferFile>());
  return m_owned.back().get();
}

void CTcpBasic::ReleaseBuffer(DBufferFile* buffer) {
  if (!buffer) return;
  // Done before the lock is taken: the buffer is still the caller's alone, and freeing a large
  // block needn't hold up other users of the pool.
  if (buffer->GetCapacity() > kPooledBufferKeepBytes) buffer->Release();
  std::lock_guard lock(m_poolLock);
  m_pool.insert(buffer);
}

size_t CTcpBasic::GetPoolSize() const {
  std::lock_guard lock(m_poolLock);
  return m_pool.size();
}

size_t CTcpBasic::GetPoolBytes() const {
  std::lock_guard lock(m_poolLock);
  size_t bytes = 0;
  for (const DBufferFile* buffer : m_pool) bytes += buffer->GetCapacity();
  return bytes;
}

bool CTcpBasic::SendChunks(platform::TcpSocket& socket, const char* bytes, size_t length, const std::atomic<bool>& stop) {
  return SendChunks(socket, Spans{{bytes, length}}, stop);
}

// Treats the spans as one run of bytes, so a chunk may cross from one span into the next. True
// also comes back for an empty record, where nothing is sent, and when `stop` cuts the sending
// short, so it doesn't prove that the whole record went out.
bool CTcpBasic::SendChunks(platform::TcpSocket& socket, const Spans& spans, const std::atomic<bool>& stop) {
  size_t length = 0;
  for (const auto& span : spans) length += span.second;
  if (length == 0) return true;
  char chunk[1 + kChunkPayload];
  size_t span = 0, within = 0;  // where the next payload byte stands
  for (size_t offset = 0; offset < length; offset += kChunkPayload) {
    if (stop.load()) return true;
    const bool last = offset + kChunkPayload >= length;
    const size_t size = last ? length - offset : kChunkPayload;
    chunk[0] = last ? 1 : 0;
    for (size_t filled = 0; filled < size;) {
      // Steps over used-up and empty spans. It can't run past the end, because filled < size means
      // that payload bytes remain.
      while (within == spans[span].second) {
        ++span;
        within = 0;
      }
      const size_t part = std::min(size - filled, spans[span].second - within);
      std::memcpy(chunk + 1 + filled, spans[span].first + within, part);
      filled += part;
      within += part;
    }
    size_t sent = 0;
    if (socket.Send(chunk, size + 1, &sent, m_ackTimeoutMs.load()) != 0 || sent != size + 1) return false;
    if (!ReceiveAck(socket)) return false;
  }
  return true;
}

// One deadline covers the whole record, not each chunk. On false the buffer is left empty, so a
// partial record is never handed on.
bool CTcpBasic::ReceiveChunks(platform::TcpSocket& socket, DBufferFile& buffer, const std::atomic<bool>& stop,
                              int deadlineMs) {
  buffer.SetLength(0);
  const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
  char chunk[1 + kChunkPayload];
  while (!stop.load()) {
    size_t received = 0;
    if (socket.Receive(chunk, sizeof chunk, &received, MsLeft(deadline)) != 0 || received == 0) break;
    const auto flag = static_cast<uint8_t>(chunk[0]);
    // `received` is at least 1 here, so taking off the flag byte can't wrap below zero. The size
    // is checked before the chunk is acknowledged or stored.
    if (flag > 1 || buffer.GetLength() + received - 1 > kMaxRequestBytes) break;
    if (flag == 0 && received < sizeof chunk) {
      // The limit is tested again because `received` has grown to a full chunk since the first
      // test.
      if (!ReceiveRestOfChunk(socket, chunk, received, deadline) || buffer.GetLength() + received - 1 > kMaxRequestBytes) {
        break;
      }
    }
    if (!SendAck(socket)) break;
    buffer.Append(chunk + 1, received - 1);
    if (flag == 1) return true;
  }
  buffer.SetLength(0);
  return false;
}

bool CTcpBasic::ReceiveAck(platform::TcpSocket& socket) {
  char ack[kAckBytes];
  size_t have = 0;
  // The deadline is set once, so an acknowledgement arriving in pieces gets no extra time per
  // piece.
  const auto deadline = Clock::now() + std::chrono::milliseconds(m_ackTimeoutMs.load());
  while (have < kAckBytes) {
    size_t received = 0;
    if (socket.Receive(ack + have, kAckBytes - have, &received, MsLeft(deadline)) != 0 || received == 0) return false;
    have += received;
  }
  // All kAckBytes must arrive, but only the first is compared.
  return static_cast<uint8_t>(ack[0]) == kAckByte;
}

bool CTcpBasic::SendAck(platform::TcpSocket& socket) {
  const char ack[kAckBytes] = {kAckByte, 0, 0, 0, 0, 0, 0, 0};
  size_t sent = 0;
  return socket.Send(ack, sizeof ack, &sent, m_ackTimeoutMs.load()) == 0 && sent == sizeof ack;
}

// The caller becomes the buffer's holder and must release it or post it.
DBufferFile* CTcpBasic::BuildRecord(const RecordWriter& writer) {
  platform::Archive ar;
  writer(ar);
  DBufferFile* buffer = AcquireBuffer();
  buffer->Append(ar.Data().constData(), static_cast<size_t>(ar.Data().size()));
  return buffer;
}

bool CTcpBasic::SendRecord(const RecordWriter& writer, platform::TcpSocket& socket, const std::atomic<bool>& stop) {
  DBufferFile* buffer = BuildRecord(writer);
  const bool ok = SendChunks(socket, buffer->Data(), buffer->GetLength(), stop);
  ReleaseBuffer(buffer);
  return ok;
}

int32_t CTcpBasic::RecordCodeOf(const DBufferFile* buffer) {
  // A missing buffer or one too short to hold a code counts as code 0.
  if (!buffer || buffer->GetLength() < 4) return 0;
  int32_t code = 0;
  std::memcpy(&code, buffer->Data(), 4);  // little-endian on every machine the program runs on
  return code;
}

void CTcpBasic::Broadcast(const RecordWriter& writer) {
  if (!IsRunning()) return;  // no server, no clients: nothing would ever take the record
  DBufferFile* buffer = BuildRecord(writer);
  // The queue holds the buffer from here on, so it must not be touched or released below.
  Post(TCP_BROADCAST, reinterpret_cast<uintptr_t>(buffer), 0, false);
  const size_t queued = GetQueuedCount();
  if (queued > kMaxQueuedRecords) {
    // Only readings are picked for dropping, and the number asked for is the excess over the
    // limit: with three records too many, three. Records of other codes stay, so the queue can
    // remain above the limit.
    const size_t dropped = DiscardQueued(
        [](int code, uintptr_t wParam, intptr_t) {
          return code == TCP_BROADCAST &&
                 RecordCodeOf(reinterpret_cast<const DBufferFile*>(wParam)) == kReadingRecordCode;
        },
        queued - kMaxQueuedRecords);
    m_droppedReadings.fetch_add(dropped);
  }
}

// These two codes carry a buffer pointer in wParam; without this release, a discarded message
// would keep its buffer out of the pool.
void CTcpBasic::OnDiscard(int code, uintptr_t wParam, intptr_t) {
  if (code == TCP_BROADCAST || code == TCP_REQUEST) ReleaseBuffer(reinterpret_cast<DBufferFile*>(wParam));
}
