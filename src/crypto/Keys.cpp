/*
 * Builds key pairs, one-time output keys and key images from scalars, curve points and hashes.
 * Both sides of an output start from a derivation, which derivationToScalar hashes with the output
 * index; the derive functions add that scalar to a key and underivePublicKey subtracts it, so
 * public and secret results stay a pair. Incoming points are decoded before any output is written.
 */
#include "crypto/Keys.h"

#include <cstring>
#include <mutex>

#include "crypto/Curve.h"
#include "crypto/Hash.h"
#include "crypto/Random.h"
#include "crypto/Scalar.h"
#include "crypto/internal/KeyHashing.h"

namespace Crypto {

namespace {

// Unsigned LEB128, written here because the stream tools of Common sit above this library.
size_t writeVarint(uint8_t* out, uint64_t value) {
  // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300 becomes
  // 0xac 0x02 and the length is 2.
  size_t length = 0;
  while (value >= 0x80) {
    out[length++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[length++] = static_cast<uint8_t>(value);
  return length;
}

template <class Key> void encodeTo(Key& key, const ProjectivePoint& point) {
  encodePoint(key.data, point);
}

template <class Key> void encodeTo(Key& key, const ExtendedPoint& point) {
  encodePoint(key.data, point);
}

} // namespace

void derivationToScalar(const KeyDerivation& derivation, size_t outputIndex, uint8_t scalar[32]) {
  // A 64-bit index needs at most 10 varint bytes, since 9 carry only 63 bits.
  uint8_t buffer[sizeof(derivation.data) + 10];
  std::memcpy(buffer, derivation.data, sizeof(derivation.data));
  const size_t length = sizeof(derivation.data) + writeVarint(buffer + sizeof(derivation.data), outputIndex);
  // Only the bytes written are hashed; the unused tail of the buffer is uninitialized.
  const Hash hash = fastHash(buffer, length);
  std::memcpy(scalar, hash.data, 32);
  reduceScalar32(scalar);
}

ExtendedPoint hashToPoint(const PublicKey& key) {
  const Hash hash = fastHash(key.data, sizeof(key.data));
  // Multiplying by the cofactor 8 moves the point into the subgroup of order l, which
  // generateKeyImage relies on.
  return mul8(mapToPoint(hash.data));
}

bool checkKey(const PublicKey& key) {
  ExtendedPoint point;
  return decodePoint(point, key.data);
}

bool secretKeyToPublicKey(const SecretKey& secretKey, PublicKey& publicKey) {
  if (checkScalar(secretKey.data) != 0) {
    return false;
  }
  encodeTo(publicKey, scalarmultBase(secretKey.data));
  return true;
}

void generateKeys(PublicKey& publicKey, SecretKey& secretKey) {
  std::lock_guard<std::mutex> lock(randomMutex);
  randomScalar(secretKey.data);
  encodeTo(publicKey, scalarmultBase(secretKey.data));
}

void generateKeysFromSeed(PublicKey& publicKey, SecretKey& secretKey, const SecretKey& seed) {
  // Working on a copy lets secretKey and seed be the same object.
  SecretKey reduced = seed;
  reduceScalar32(reduced.data);
  encodeTo(publicKey, scalarmultBase(reduced.data));
  secretKey = reduced;
}

void generateDeterministicKeys(const SecretKey& spendSecretKey, SecretKey& viewSecretKey) {
  const Hash hash = fastHash(spendSecretKey.data, sizeof(spendSecretKey.data));
  std::memcpy(viewSecretKey.data, hash.data, sizeof(viewSecretKey.data));
  reduceScalar32(viewSecretKey.data);
}

bool generateKeyDerivation(const PublicKey& publicKey, const SecretKey& secretKey, KeyDerivation& derivation) {
  ExtendedPoint point;
  if (!decodePoint(point, publicKey.data)) {
    return false;
  }
  // 8 (r A) = (r mod l)(8 A) for any r, and a reduced r keeps the multiplication constant-time.
  SecretKey reduced = secretKey;
  reduceScalar32(reduced.data);
  encodeTo(derivation, mul8(scalarmultPoint(reduced.data, point)));
  return true;
}

bool derivePublicKey(const KeyDerivation& derivation, size_t outputIndex, const PublicKey& basePublicKey,
                     PublicKey& derivedPublicKey) {
  ExtendedPoint base;
  if (!decodePoint(base, basePublicKey.data)) {
    return false;
  }
  uint8_t scalar[32];
  derivationToScalar(derivation, outputIndex, scalar);
  // The same scalar is added to the secret in deriveSecretKey, and (b + s) G = b G + s G, so the
  // two results match.
  encodeTo(derivedPublicKey, toProjective(pointAdd(scalarmultBase(scalar), toCached(base))));
  return true;
}

void deriveSecretKey(const KeyDerivation& derivation, size_t outputIndex, const SecretKey& baseSecretKey,
                     SecretKey& derivedSecretKey) {
  uint8_t scalar[32];
  derivationToScalar(derivation, outputIndex, scalar);
  addScalars(derivedSecretKey.data, baseSecretKey.data, scalar);
}

bool underivePublicKey(const KeyDerivation& derivation, size_t outputIndex, const PublicKey& derivedPublicKey,
                       PublicKey& basePublicKey) {
  ExtendedPoint derived;
  if (!decodePoint(derived, derivedPublicKey.data)) {
    return false;
  }
  uint8_t scalar[32];
  derivationToScalar(derivation, outputIndex, scalar);
  encodeTo(basePublicKey, toProjective(pointSub(derived, toCached(scalarmultBase(scalar)))));
  return true;
}

void generateKeyImage(const PublicKey& publicKey, const SecretKey& secretKey, KeyImage& keyImage) {
  // The hashed point has order l, so reducing the secret changes nothing but keeps the
  // multiplication constant-time for any input.
  SecretKey reduced = secretKey;
  reduceScalar32(reduced.data);
  encodeTo(keyImage, scalarmultPoint(reduced.data, hashToPoint(publicKey)));
}

KeyImage scalarmultKey(const KeyImage& point, const KeyImage& scalar) {
  KeyImage result;
  ExtendedPoint decoded;
  if (!decodePoint(decoded, point.data)) {
    std::memset(result.data, 0xff, sizeof(result.data));
    return result;
  }
  // The scalar is deliberately used unreduced. GROUP_ORDER_SCALAR reduced mod l would be 0, and
  // then every point would give NEUTRAL_ELEMENT, making the subgroup test meaningless.
  encodeTo(result, scalarmultPoint(scalar.data, decoded));
  return result;
}

} // namespace Crypto
