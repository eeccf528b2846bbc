#include "util/HugePages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace tunorra {
namespace {

// At least one: a block of no bytes is still a block of its own.
size_t WholePages(size_t bytes) {
  return (std::max<size_t>(bytes, 1) + kHugePageSize - 1) & ~(kHugePageSize - 1);
}

}  // namespace

void* AllocateHugePages(size_t bytes) {
  const size_t size = WholePages(bytes);
  // Mapped one large page over, and trimmed to a start on a large page's boundary: the system lays large pages only
  // over whole aligned ones.
  void* mapped = ::mmap(nullptr, size + kHugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePageSize - 1) & ~uintptr_t(kHugePageSize - 1);
  if (aligned > start) {
    ::munmap(mapped, aligned - start);
  }
  if (const uintptr_t end = start + size + kHugePageSize; end > aligned + size) {
    ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  }
  // Only a wish: without large pages the block is the same block in small ones.
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void FreeHugePages(void* block, size_t bytes) noexcept {
  if (block != nullptr) {
    ::munmap(block, WholePages(bytes));
  }
}

}  // namespace tunorra
