#pragma once
// A short list of memory ranges that some coming work is expected to touch, for the processor to
// fetch before the work starts. The ranges are only ever prefetched, never read through: a range
// left behind by an object that was deleted or moved since costs one wasted fetch and nothing else
// (a prefetch of any address is harmless, mapped or not).

#include <cstddef>
#include <cstdint>

class DFetchAhead {
 public:
  static constexpr int kMaxRanges = 16;
  static constexpr int kMaxLinesPerRange = 8;  // below the line size, so a count fits a line's offset bits

  void Clear() { m_count = 0; }
  int GetCount() const { return m_count; }

  // The cache lines of [at, at + bytes) (at most kMaxLinesPerRange of them) as one word: the
  // first line's address with the number of lines in its low bits; 0 for a null address.
  static std::uintptr_t Pack(const void* at, std::size_t bytes = 1) {
    if (!at) return 0;
    const auto begin = reinterpret_cast<std::uintptr_t>(at) & ~kLineMask;
    const auto end = (reinterpret_cast<std::uintptr_t>(at) + (bytes ? bytes : 1) + kLineMask) & ~kLineMask;
    std::uintptr_t lines = (end - begin) / kLine;
    if (lines > kMaxLinesPerRange) lines = kMaxLinesPerRange;
    return begin | lines;
  }

  // Adds the cache lines of [at, at + bytes); nothing for a null address, and nothing once the
  // list is full.
  void Add(const void* at, std::size_t bytes = 1) { AddPacked(Pack(at, bytes)); }
  // Adds a range made by Pack; nothing for 0.
  void AddPacked(std::uintptr_t range) {
    if (!range || m_count == kMaxRanges) return;
    m_ranges[m_count++] = range;
  }

  // Asks for every line of every range, for writing.
  void Fetch() const {
    for (int i = 0; i < m_count; ++i) {
      const std::uintptr_t begin = m_ranges[i] & ~kLineMask;
      const std::uintptr_t lines = m_ranges[i] & kLineMask;
      for (std::uintptr_t line = 0; line < lines; ++line) {
        __builtin_prefetch(reinterpret_cast<const void*>(begin + line * kLine), 1);
      }
    }
  }

 private:
  static constexpr std::uintptr_t kLine = 64;
  static constexpr std::uintptr_t kLineMask = kLine - 1;

  std::uintptr_t m_ranges[kMaxRanges] = {};
  int m_count = 0;
};
