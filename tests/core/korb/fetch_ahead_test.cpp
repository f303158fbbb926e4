// The fetch-ahead list: the lines a range covers, the bounds of the list, and that fetching a
// range whose memory is gone (freed or unmapped) is harmless.

#include "core/korb/fetch_ahead.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <memory>

namespace {

TEST(FetchAheadTest, ARangeCoversTheLinesItTouchesUpToTheBound) {
  alignas(64) static char block[64 * 16];
  const auto base = reinterpret_cast<std::uintptr_t>(block);
  struct Case {
    std::size_t offset, bytes;
    std::uintptr_t lines;
  };
  const Case cases[] = {
      {0, 1, 1},   {0, 0, 1},    // an empty range still names its line
      {0, 64, 1},  {0, 65, 2},   {63, 2, 2},  {10, 54, 1},
      {0, 512, 8}, {0, 513, 8},  {5, 64 * 12, 8},  // no more than eight lines
  };
  for (const Case& c : cases) {
    const std::uintptr_t packed = DFetchAhead::Pack(block + c.offset, c.bytes);
    EXPECT_EQ(packed & ~std::uintptr_t{63}, base + c.offset / 64 * 64) << c.offset << " " << c.bytes;
    EXPECT_EQ(packed & 63, c.lines) << c.offset << " " << c.bytes;
  }
  EXPECT_EQ(DFetchAhead::Pack(nullptr, 100), 0u);
}

TEST(FetchAheadTest, TheListKeepsItsFirstRangesAndSkipsNullOnes) {
  alignas(64) static char block[64 * 32];
  DFetchAhead ahead;
  ahead.Add(nullptr, 64);
  ahead.AddPacked(0);
  EXPECT_EQ(ahead.GetCount(), 0);
  for (int i = 0; i < DFetchAhead::kMaxRanges + 4; ++i) ahead.Add(block + 64 * i);
  EXPECT_EQ(ahead.GetCount(), DFetchAhead::kMaxRanges);
  ahead.Fetch();
  DFetchAhead copy = ahead;
  ahead.Clear();
  EXPECT_EQ(ahead.GetCount(), 0);
  EXPECT_EQ(copy.GetCount(), DFetchAhead::kMaxRanges);
}

TEST(FetchAheadTest, FetchingMemoryThatIsGoneIsHarmless) {
  DFetchAhead ahead;
  {
    auto freed = std::make_unique<char[]>(4096);
    ahead.Add(freed.get(), 4096);
  }
  void* mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  ahead.Add(mapped, 4096);
  ASSERT_EQ(munmap(mapped, 4096), 0);
  ahead.Add(reinterpret_cast<const void*>(std::uintptr_t{64}), 64);  // never mapped
  ahead.Fetch();
  EXPECT_EQ(ahead.GetCount(), 3);
}

}  // namespace
