#pragma once

#include <cstddef>
#include <cstdint>

namespace Crypto {

// The four hashes that end the slow hash, chosen by the low two bits of its state.
// Each writes 32 bytes to hash; length is in bytes and may be 0. All are stateless and
// safe to call from any thread.
void finalHashBlake256(const void* data, size_t length, uint8_t* hash);   // BLAKE-256, 14 rounds
void finalHashGroestl256(const void* data, size_t length, uint8_t* hash); // Groestl-256 (tweaked)
void finalHashJh256(const void* data, size_t length, uint8_t* hash);      // JH-256, 42 rounds
void finalHashSkein256(const void* data, size_t length, uint8_t* hash);   // Skein-512-256, v1.3

} // namespace Crypto
