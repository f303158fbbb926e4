#pragma once
// DReplyBlocks: the bytes of a reply being built, in blocks allocated at their exact size: the
// first of kFirstBlockBytes, each next one twice the one before up to kBlockBytes. What the reply
// holds in memory is Capacity(), never more than its bytes plus one block, and the reply budget
// counts that: a growing QByteArray would hold up to twice its bytes, and a reply copied into a
// send buffer twice again. The blocks are sent as they are (CTcpBasic::SendChunks of spans).

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

class DReplyBlocks {
 public:
  static constexpr size_t kFirstBlockBytes = 4096;
  static constexpr size_t kBlockBytes = 256 * 1024;

  void Append(const char* bytes, size_t size);
  // The bytes written / the bytes the blocks hold.
  size_t Size() const { return m_size; }
  size_t Capacity() const { return m_capacity; }
  // The capacity once `size` more bytes are appended.
  size_t CapacityAfter(size_t size) const;
  // Appends the blocks' bytes, in order, to `spans`.
  void AddSpans(std::vector<std::pair<const char*, size_t>>& spans) const;
  void Clear();

 private:
  size_t NextBlock(size_t last) const;

  struct DBlock {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    size_t used = 0;
  };
  std::vector<DBlock> m_blocks;
  size_t m_size = 0;
  size_t m_capacity = 0;
};
