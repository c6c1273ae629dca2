#pragma once

#include <cstddef>

#include "crypto/CryptoTypes.h"

namespace Crypto {

// The key layer: key pairs, the one-time output keys a sender derives from a receiver's two
// public keys and their secret counterparts, and key images.
//
// Thread-safety: generateKeys takes randomMutex itself, so its callers must not hold it.
// Everything else is a pure computation that any thread may run at any time.
//
// A function that decodes a point reports a point that does not decode by returning false
// and leaves its output untouched.

// The bytes of l, the group order, as scalarmultKey takes it; and the encoding of the
// neutral element, which l P gives exactly for the points P of the prime-order subgroup.
inline constexpr KeyImage GROUP_ORDER_SCALAR = {{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10}};
inline constexpr KeyImage NEUTRAL_ELEMENT = {{1}};

// True when the bytes decode to a curve point.
bool checkKey(const PublicKey& key);

// False when the secret is not a reduced scalar; otherwise publicKey = secret G.
bool secretKeyToPublicKey(const SecretKey& secretKey, PublicKey& publicKey);

// A fresh random pair, drawn under randomMutex.
void generateKeys(PublicKey& publicKey, SecretKey& secretKey);

// secret = seed mod l, public = secret G.
void generateKeysFromSeed(PublicKey& publicKey, SecretKey& secretKey, const SecretKey& seed);

// The view secret of a deterministic wallet: the fast hash of the spend secret, mod l.
void generateDeterministicKeys(const SecretKey& spendSecretKey, SecretKey& viewSecretKey);

// derivation = 8 (secret A). False when A does not decode.
bool generateKeyDerivation(const PublicKey& publicKey, const SecretKey& secretKey, KeyDerivation& derivation);

// The one-time key of output outputIndex: Hs(derivation, outputIndex) G + base.
// False when base does not decode.
bool derivePublicKey(const KeyDerivation& derivation, size_t outputIndex, const PublicKey& basePublicKey,
                     PublicKey& derivedPublicKey);

// Its secret: base + Hs(derivation, outputIndex) mod l.
void deriveSecretKey(const KeyDerivation& derivation, size_t outputIndex, const SecretKey& baseSecretKey,
                     SecretKey& derivedSecretKey);

// The inverse of derivePublicKey: derived - Hs(derivation, outputIndex) G.
// False when derived does not decode.
bool underivePublicKey(const KeyDerivation& derivation, size_t outputIndex, const PublicKey& derivedPublicKey,
                       PublicKey& basePublicKey);

// image = secret hashToPoint(publicKey). The public key is only hashed, so this cannot fail.
void generateKeyImage(const PublicKey& publicKey, const SecretKey& secretKey, KeyImage& keyImage);

// scalar P. For a P that does not decode the result is 32 bytes of 0xff, a non-canonical
// encoding that no multiplication gives (in particular never NEUTRAL_ELEMENT).
KeyImage scalarmultKey(const KeyImage& point, const KeyImage& scalar);

} // namespace Crypto
