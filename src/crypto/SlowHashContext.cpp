#include "crypto/SlowHash.h"

#include <new>

#include "system/HugePageMemory.h"

namespace Crypto {

namespace {

// A refused context reports itself with the text that wallets and logs show for it,
// not the library's own name for the exception.
class ContextMemoryRefused : public std::bad_alloc {
public:
  const char* what() const noexcept override { return "bad allocation"; }
};

} // namespace

// The scratchpad lives in one transparent huge page where the system gives one: the hash's
// random accesses then cost no TLB misses.
SlowHashContext::SlowHashContext() {
  memoryBlock = System::mapHugePageMemory(MEMORY_SIZE);
  if (memoryBlock == nullptr) {
    throw ContextMemoryRefused();
  }
}

SlowHashContext::~SlowHashContext() {
  System::unmapHugePageMemory(memoryBlock, MEMORY_SIZE);
}

} // namespace Crypto
