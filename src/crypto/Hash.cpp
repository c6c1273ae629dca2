/*
 * Hashes a buffer in one Keccak call, passing the digest array's own size.
 */
#include "crypto/Hash.h"

#include "crypto/Keccak.h"

namespace Crypto {

Hash fastHash(const void* data, size_t length) {
  Hash hash;
  keccak(data, length, hash.data, sizeof(hash.data));
  return hash;
}

} // namespace Crypto
