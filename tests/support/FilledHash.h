#pragma once

#include <cstdint>
#include <cstring>

#include "crypto/CryptoTypes.h"

namespace Quorvane {
namespace Testing {

// A hash of 32 equal bytes: distinct keys and ids for tests, readable in their hex.
inline Crypto::Hash filledHash(uint8_t byte) {
  Crypto::Hash hash;
  std::memset(hash.data, byte, sizeof(hash.data));
  return hash;
}

} // namespace Testing
} // namespace Quorvane
