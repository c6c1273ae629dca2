#pragma once

#include <cstddef>
#include <cstdint>

namespace Crypto {

// Key and initialisation vector of the wallet's stream cipher.
struct ChachaKey {
  uint8_t data[32];
};

struct ChachaIv {
  uint8_t data[8];
};

// ChaCha with 8 rounds, a 64-bit block counter starting at 0 and a 64-bit vector:
// out[i] = data[i] XOR key stream[i]. The same call encrypts and decrypts; out may be
// data itself (in place), but the buffers must not overlap otherwise. Stateless and
// safe to call from any thread.
void chacha8(const void* data, size_t length, const ChachaKey& key, const ChachaIv& iv, void* out);

} // namespace Crypto
