/*
 * Bytes fill the last block before another is allocated, so only that block can have room, and
 * bytes once written stay at their address until Clear.
 */
#include "acquisition/remote/reply_blocks.h"

#include <algorithm>
#include <cstring>

size_t DReplyBlocks::NextBlock(size_t last) const {
  return last == 0 ? kFirstBlockBytes : std::min(2 * last, kBlockBytes);
}

// Runs the growth of Append without allocating, so both must follow the same block sizes: 10000
// bytes on an empty reply take blocks of 4096 and 8192, giving 12288.
size_t DReplyBlocks::CapacityAfter(size_t size) const {
  size_t capacity = m_capacity;
  size_t room = m_blocks.empty() ? 0 : m_blocks.back().size - m_blocks.back().used;
  size_t last = m_blocks.empty() ? 0 : m_blocks.back().size;
  while (size > room) {
    size -= room;
    last = NextBlock(last);
    capacity += last;
    room = last;
  }
  return capacity;
}

void DReplyBlocks::Append(const char* bytes, size_t size) {
  m_size += size;
  while (size > 0) {
    if (m_blocks.empty() || m_blocks.back().used == m_blocks.back().size) {
      DBlock block;
      block.size = NextBlock(m_blocks.empty() ? 0 : m_blocks.back().size);
      block.bytes.reset(new char[block.size]);
      m_capacity += block.size;
      m_blocks.push_back(std::move(block));
    }
    DBlock& block = m_blocks.back();
    const size_t part = std::min(size, block.size - block.used);
    std::memcpy(block.bytes.get() + block.used, bytes, part);
    block.used += part;
    bytes += part;
    size -= part;
  }
}

// The spans point into the blocks, so they must be used before Clear or destruction.
void DReplyBlocks::AddSpans(std::vector<std::pair<const char*, size_t>>& spans) const {
  for (const DBlock& block : m_blocks) {
    if (block.used > 0) spans.emplace_back(block.bytes.get(), block.used);
  }
}

void DReplyBlocks::Clear() {
  m_blocks.clear();
  m_size = 0;
  m_capacity = 0;
}
