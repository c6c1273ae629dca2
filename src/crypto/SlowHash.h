#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/CryptoTypes.h"

namespace Crypto {

// Owns the memory of one memory-hard hash: a 2 MiB scratchpad followed by the working
// area of a hash, taken from the system's virtual memory (page-aligned, not the heap).
// One owner, one hash at a time; concurrent hashes need one context each. Reusing a
// context is the point: nothing of one hash influences the next.
class SlowHashContext {
public:
  static constexpr size_t SCRATCHPAD_SIZE = 2 * 1024 * 1024;
  static constexpr size_t MEMORY_SIZE = SCRATCHPAD_SIZE + 4096;

  // Throws std::bad_alloc, with the text "bad allocation", when the system refuses the memory.
  SlowHashContext();
  ~SlowHashContext();
  SlowHashContext(const SlowHashContext&) = delete;
  SlowHashContext& operator=(const SlowHashContext&) = delete;

  // The first MEMORY_SIZE bytes of the block; the scratchpad is its first SCRATCHPAD_SIZE.
  uint8_t* memory() { return memoryBlock; }

private:
  uint8_t* memoryBlock;
};

// The proof-of-work hash of length bytes of data. lite nonzero selects the lite form
// (1 MiB, half the iterations); variant > 0 turns on the variant 1 tweak, which needs at
// least 43 bytes of data: fewer abort the process with a message on standard error.
// Forwards to the implementation chosen at start.
void slowHash(SlowHashContext& context, const void* data, size_t length, Hash& hash, int lite, int variant);

// The two implementations; both give the same bytes. slowHashAesNi needs a processor
// with the AES instructions.
void slowHashAesNi(SlowHashContext& context, const void* data, size_t length, Hash& hash, int lite, int variant);
void slowHashPortable(SlowHashContext& context, const void* data, size_t length, Hash& hash, int lite, int variant);

using SlowHashFunction = void (*)(SlowHashContext&, const void*, size_t, Hash&, int, int);

// slowHashAesNi when the processor has the AES instructions (CPUID leaf 1, ECX bit 25),
// otherwise slowHashPortable. slowHash uses the answer given once before main.
SlowHashFunction selectSlowHashImplementation();

} // namespace Crypto
