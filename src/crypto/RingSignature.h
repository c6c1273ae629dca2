#pragma once

#include <cstddef>

#include "crypto/CryptoTypes.h"

namespace Crypto {

// Ring signatures: proof that the signer knows the secret key of one member of a ring of
// public keys, and that the key image belongs to that member, without saying which one.
// A ring signature of n members is n Signature elements (c, r), in ring order.
//
// Thread-safety: generateRingSignature holds randomMutex for its whole run, so its callers
// must not hold it. checkRingSignature is a pure computation for any thread.

// Signs prefixHash with the secret key of ring member secretIndex, whose key image is
// keyImage (generateKeyImage of that member's public key and secretKey), writing count
// elements to signatures. False, with signatures untouched, when the ring is empty,
// secretIndex is outside it, a key pointer is null, or the key image or another member's
// key does not decode.
bool generateRingSignature(const Hash& prefixHash, const KeyImage& keyImage, const PublicKey* const* publicKeys,
                           size_t count, const SecretKey& secretKey, size_t secretIndex, Signature* signatures);

// True when the count elements are a valid ring signature of prefixHash for this ring and
// key image. With checkKeyImage set the key image must also lie in the prime-order subgroup.
// An empty ring, a null key pointer, a key image or ring key that does not decode, or an
// unreduced scalar gives false. Runs on network data: it never asserts and reads only the
// count keys and elements.
bool checkRingSignature(const Hash& prefixHash, const KeyImage& keyImage, const PublicKey* const* publicKeys,
                        size_t count, const Signature* signatures, bool checkKeyImage);

} // namespace Crypto
