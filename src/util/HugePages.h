#pragma once

#include <cstddef>
#include <new>

namespace tunorra {

// Memory for a table or a store of texts that is read in no order: in blocks of 2 MiB pages where the system gives
// them (transparent huge pages on request), so that a look-up anywhere in some megabytes does not also miss the
// processor's cache of page tables, a miss that costs a virtual machine more than the memory read itself. The
// bytes are zero. Throws std::bad_alloc when the system has no memory to map.
void* AllocateHugePages(size_t bytes);
// Gives back what AllocateHugePages(bytes) gave, with the same `bytes`.
void FreeHugePages(void* block, size_t bytes) noexcept;

// Below this size a block gains nothing from large pages, and one of them would hold more than the block needs.
inline constexpr size_t kHugePageSize = size_t(2) << 20;

// An allocator for a std::vector of such a table: its blocks of kHugePageSize or more come from AllocateHugePages,
// in whole large pages, the smaller ones from operator new.
template <typename T>
struct THugePageAllocator {
  using value_type = T;
  THugePageAllocator() noexcept = default;
  template <typename U>
  THugePageAllocator(const THugePageAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    return static_cast<T*>(bytes < kHugePageSize ? ::operator new(bytes) : AllocateHugePages(bytes));
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugePageSize) {
      ::operator delete(p);
    } else {
      FreeHugePages(p, bytes);
    }
  }
  friend bool operator==(const THugePageAllocator&, const THugePageAllocator&) noexcept { return true; }
};

}  // namespace tunorra
