#include "util/HugePages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tunorra {
namespace {

// A block of large pages is zero, begins on a large page's boundary, holds every byte asked for, and a table grown
// in such blocks keeps what it held.
TEST(HugePages, BlocksAreZeroAlignedAndWholeAndTablesGrowInThem) {
  for (const size_t bytes : {size_t(0), size_t(1), kHugePageSize - 1, kHugePageSize, 3 * kHugePageSize + 5}) {
    auto* block = static_cast<unsigned char*>(AllocateHugePages(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHugePageSize, 0u) << bytes;
    size_t nonZero = 0;
    for (size_t i = 0; i < bytes; ++i) {
      nonZero += block[i] != 0 ? 1 : 0;
    }
    EXPECT_EQ(nonZero, 0u) << bytes;
    const size_t held = std::max<size_t>(bytes, 1);  // a block of no bytes is still a block of its own
    std::memset(block, 0xA5, held);
    EXPECT_EQ(block[held - 1], 0xA5);
    FreeHugePages(block, bytes);
  }
  std::vector<uint32_t, THugePageAllocator<uint32_t>> table;
  for (uint32_t i = 0; i < 3u << 20; ++i) {  // through blocks of the heap's and of large pages
    table.push_back(i * 2654435761u);
  }
  size_t wrong = 0;
  for (uint32_t i = 0; i < table.size(); ++i) {
    wrong += table[i] != i * 2654435761u ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace tunorra
