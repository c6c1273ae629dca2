#pragma once

// The two hashes of the key layer, shared by the key and ring-signature code.

#include <cstddef>

#include "crypto/CryptoTypes.h"
#include "crypto/Curve.h"

namespace Crypto {

// Hs(derivation, index): the fast hash of the derivation followed by the index as a varint,
// reduced modulo l.
void derivationToScalar(const KeyDerivation& derivation, size_t outputIndex, uint8_t scalar[32]);

// 8 mapToPoint(fastHash(key)): a point of the prime-order subgroup.
ExtendedPoint hashToPoint(const PublicKey& key);

} // namespace Crypto
