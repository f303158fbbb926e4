#pragma once
// Heap in use, the blocks the allocator maps on their own (large ones) included: without them a
// figure would depend on whether the allocator had raised its threshold before.

#include <malloc.h>

#include <cstddef>

namespace benchraw {

inline size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace benchraw
