/*
 * Storage grows in whole kGrowBytes steps and m_length marks the bytes in use, so appends copy
 * into room already there when they can.
 */
#include "acquisition/remote/buffer_file.h"

#include <cstring>

void DBufferFile::Append(const void* data, size_t size) {
  if (size == 0) return;
  const size_t needed = m_length + size;
  // Rounds up to a whole step: needed 1500 gives 2048.
  if (needed > m_bytes.size()) m_bytes.resize((needed + kGrowBytes - 1) / kGrowBytes * kGrowBytes);
  std::memcpy(m_bytes.data() + m_length, data, size);
  m_length = needed;
}

void DBufferFile::SetLength(size_t length) {
  if (length > m_length) {
    m_bytes.resize((length + kGrowBytes - 1) / kGrowBytes * kGrowBytes);
  }
  m_length = length;
}

void DBufferFile::Release() {
  std::vector<char>().swap(m_bytes);
  m_length = 0;
}
