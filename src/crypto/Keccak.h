#pragma once

#include <cstddef>
#include <cstdint>

namespace Crypto {

// The sponge state: 25 lanes of 64 bits, 200 bytes. Lane i is bytes 8i to 8i+7 read
// little-endian; on the little-endian hosts we build for, viewing the lane array as
// bytes gives exactly that layout.
constexpr size_t KECCAK_STATE_LANES = 25;
constexpr size_t KECCAK_STATE_SIZE = 200;
constexpr size_t KECCAK_RATE = 136;
constexpr int KECCAK_ROUNDS = 24;

// The Keccak-f[1600] permutation, in place, with the first `rounds` round constants.
// rounds must be 1 to 24; anything else throws std::invalid_argument.
void keccakf(uint64_t state[KECCAK_STATE_LANES], int rounds);
void keccakf(uint64_t state[KECCAK_STATE_LANES]);

// The sponge with rate 136 and the original Keccak padding (domain byte 0x01, not the
// 0x06 of SHA-3). outputLength must be 32 or 200 (the whole state); any other length
// throws std::invalid_argument.
void keccak(const void* input, size_t inputLength, uint8_t* output, size_t outputLength);

// The sponge, handing back the whole state after the last permutation.
void keccakFullState(const void* input, size_t inputLength, uint64_t state[KECCAK_STATE_LANES]);

} // namespace Crypto
