#pragma once
// DBufferFile: a growable byte buffer (grown in steps of 1024 bytes) that holds one record of the
// client server while it is built or received. Buffers are pooled by CTcpBasic, so their memory is
// kept between records (up to a small size; larger ones give it back when released).

#include <cstddef>
#include <vector>

class DBufferFile {
 public:
  static constexpr size_t kGrowBytes = 1024;

  // Appends bytes at the end.
  void Append(const void* data, size_t size);
  // Empties the buffer (its memory stays).
  void SetLength(size_t length);
  // Empties the buffer and gives its memory back to the system.
  void Release();
  size_t GetCapacity() const { return m_bytes.size(); }
  size_t GetLength() const { return m_length; }
  const char* Data() const { return m_bytes.data(); }

 private:
  std::vector<char> m_bytes;  // capacity grows in whole steps
  size_t m_length = 0;
};
