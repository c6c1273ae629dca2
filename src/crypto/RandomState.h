#pragma once

// Access to the random generator's state for tests that read or pin it; no other code may use it.

#include <cstdint>

#include "crypto/Keccak.h"

namespace Crypto {
namespace RandomState {

// The 25 lanes of the generator. Guarded by randomMutex.
uint64_t* lanes();

// What the exit handler does: sets the whole state to zero.
void wipe();

} // namespace RandomState
} // namespace Crypto
