#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Crypto {

// The process-wide random generator: a Keccak state seeded once from the operating
// system and permuted on every request.
//
// Thread-safety: the generator is shared by every thread. Hold randomMutex around each
// generateRandomBytes call; randomUint64 takes it itself, so its callers must not hold it.
extern std::mutex randomMutex;

// Writes count random bytes to out. The caller holds randomMutex.
void generateRandomBytes(size_t count, void* out);

// A random 64-bit number; takes randomMutex for the draw.
uint64_t randomUint64();

} // namespace Crypto
