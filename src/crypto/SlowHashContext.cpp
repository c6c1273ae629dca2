#include "crypto/SlowHash.h"

#include <new>

#include <sys/mman.h>

namespace Crypto {

namespace {

constexpr size_t HUGE_PAGE_SIZE = 2 * 1024 * 1024;

// A refused context reports itself with the text that wallets and logs show for it,
// not the library's own name for the exception.
class ContextMemoryRefused : public std::bad_alloc {
public:
  const char* what() const noexcept override { return "bad allocation"; }
};

} // namespace

// The block is placed on a 2 MiB boundary so that the scratchpad can live in one
// transparent huge page: the hash's random accesses then cost no TLB misses. The
// alignment slack is returned to the system right away.
SlowHashContext::SlowHashContext() {
  const size_t reserved = MEMORY_SIZE + HUGE_PAGE_SIZE;
  void* mapping = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    throw ContextMemoryRefused();
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
  const uintptr_t aligned = (start + HUGE_PAGE_SIZE - 1) & ~uintptr_t(HUGE_PAGE_SIZE - 1);
  const uintptr_t end = aligned + MEMORY_SIZE;
  if (aligned > start) {
    munmap(mapping, aligned - start);
  }
  if (start + reserved > end) {
    munmap(reinterpret_cast<void*>(end), start + reserved - end);
  }
  memoryBlock = reinterpret_cast<uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the hash is slower, never different.
  madvise(memoryBlock, HUGE_PAGE_SIZE, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  // Commit the memory now rather than on the first hash; older kernels refuse the advice
  // and the first hash faults the pages in instead.
  madvise(memoryBlock, MEMORY_SIZE, MADV_POPULATE_WRITE);
#endif
}

// munmap can fail only for an address range that is not a mapping, which this one is.
SlowHashContext::~SlowHashContext() {
  munmap(memoryBlock, MEMORY_SIZE);
}

} // namespace Crypto
