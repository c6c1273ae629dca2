#include "system/HugePageMemory.h"

#include <sys/mman.h>

namespace System {

namespace {

constexpr size_t HUGE_PAGE_SIZE = 2 * 1024 * 1024;

} // namespace

uint8_t* mapHugePageMemory(size_t size) {
  // The alignment slack is returned to the system right away.
  const size_t reserved = size + HUGE_PAGE_SIZE;
  void* mapping = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    return nullptr;
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
  const uintptr_t aligned = (start + HUGE_PAGE_SIZE - 1) & ~uintptr_t(HUGE_PAGE_SIZE - 1);
  const uintptr_t end = aligned + size;
  if (aligned > start) {
    munmap(mapping, aligned - start);
  }
  if (start + reserved > end) {
    munmap(reinterpret_cast<void*>(end), start + reserved - end);
  }
  uint8_t* block = reinterpret_cast<uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(block, HUGE_PAGE_SIZE, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  // Commit the memory now rather than on first use; older kernels refuse the advice and the
  // first use faults the pages in instead.
  madvise(block, size, MADV_POPULATE_WRITE);
#endif
  return block;
}

// munmap can fail only for an address range that is not a mapping, which this one is.
void unmapHugePageMemory(uint8_t* block, size_t size) {
  munmap(block, size);
}

} // namespace System
