#pragma once

// What the two slow hash implementations share; for this folder only. The hardware path
// is compiled with AES instructions enabled, so this header keeps to constants and
// declarations of functions defined in portable code.

#include <cstddef>
#include <cstdint>

#include "crypto/CryptoTypes.h"
#include "crypto/Keccak.h"

namespace Crypto {
namespace SlowHashDetail {

constexpr size_t BLOCK_SIZE = 16;
constexpr size_t CHUNK_SIZE = 128; // eight AES blocks of text
constexpr size_t KEY_OFFSET_SECOND = 32;
constexpr size_t TEXT_OFFSET = 64;
constexpr int PASS_ROUNDS = 10;

struct Form {
  size_t scratchpadSize;
  uint32_t iterations;
  uint64_t addressMask;
};

constexpr Form NORMAL_FORM = {2 * 1024 * 1024, 0x80000, 0x1FFFF0};
constexpr Form LITE_FORM = {1024 * 1024, 0x40000, 0xFFFF0};

// The working area of a hash, right after the scratchpad. The text of the two AES passes
// stays in registers.
struct WorkingArea {
  uint64_t state[KECCAK_STATE_LANES];
};

// The variant 1 change of byte 11 of the block just written.
constexpr uint8_t tweakByte11(uint8_t t) {
  return uint8_t(t ^ ((0x75310 >> ((((t >> 3) & 6) | (t & 1)) << 1)) & 0x30));
}

// Steps that do not depend on the AES implementation: absorbs the data into state and
// returns the variant 1 tweak (0 when the tweak is off). Aborts the process when the
// tweak is on and the data is shorter than 43 bytes.
uint64_t absorbInput(uint64_t state[KECCAK_STATE_LANES], const void* data, size_t length, bool tweaked);

// Permutes the state once more and hashes it with the final hash its first byte selects.
void finishHash(uint64_t state[KECCAK_STATE_LANES], Hash& hash);

} // namespace SlowHashDetail
} // namespace Crypto
