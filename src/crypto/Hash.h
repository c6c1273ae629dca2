#pragma once

#include <cstddef>

#include "crypto/CryptoTypes.h"

namespace Crypto {

// Keccak-256 with the original Keccak padding: the hash of every block, transaction
// and address checksum. It is not SHA3-256, whose padding differs.
Hash fastHash(const void* data, size_t length);

} // namespace Crypto
