/*
 * Makes and checks ring signatures over one shared transcript: the prefix hash followed by two
 * encoded points per ring member. The signer simulates every member but its own with random
 * scalars, hashes the transcript, then solves its own pair so that all the c values add up to that
 * hash. The checker rebuilds the same points from the signature and tests that sum. Both sides
 * must therefore fill the buffer in the same layout and ring order, or the hashes differ.
 */
#include "crypto/RingSignature.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "crypto/Curve.h"
#include "crypto/Hash.h"
#include "crypto/Random.h"
#include "crypto/Scalar.h"
#include "crypto/internal/KeyHashing.h"

namespace Crypto {

namespace {

constexpr size_t PREFIX_SIZE = sizeof(Hash);
constexpr size_t MEMBER_SIZE = 64;

// The hashed buffer: the prefix hash, then L_i and R_i of every member. False for an empty
// ring or one too large to address.
bool makeBuffer(std::vector<uint8_t>& buffer, const Hash& prefixHash, size_t count) {
  // Dividing the limit rather than multiplying count keeps the size below from wrapping around to
  // a small buffer that the loops would overrun.
  if (count == 0 || count > (SIZE_MAX - PREFIX_SIZE) / MEMBER_SIZE) {
    return false;
  }
  buffer.resize(PREFIX_SIZE + MEMBER_SIZE * count);
  std::memcpy(buffer.data(), prefixHash.data, PREFIX_SIZE);
  return true;
}

// The hash is a full 256-bit value and may exceed l, so it is reduced before it is compared with
// sums of scalars.
void hashBufferToScalar(const std::vector<uint8_t>& buffer, uint8_t scalar[32]) {
  const Hash hash = fastHash(buffer.data(), buffer.size());
  std::memcpy(scalar, hash.data, 32);
  reduceScalar32(scalar);
}

const uint8_t* scalarC(const Signature& signature) {
  return signature.data;
}

const uint8_t* scalarR(const Signature& signature) {
  return signature.data + 32;
}

} // namespace

bool generateRingSignature(const Hash& prefixHash, const KeyImage& keyImage, const PublicKey* const* publicKeys,
                           size_t count, const SecretKey& secretKey, size_t secretIndex, Signature* signatures) {
  std::vector<uint8_t> buffer;
  if (secretIndex >= count || publicKeys == nullptr || signatures == nullptr ||
      !makeBuffer(buffer, prefixHash, count)) {
    return false;
  }
  ExtendedPoint image;
  if (!decodePoint(image, keyImage.data)) {
    return false;
  }
  OddMultiples imageTable;
  // The key image is multiplied once for each simulated member, so its table is built once,
  // outside the loop.
  precomputeOddMultiples(imageTable, image);

  // Elements are built here and copied out at the end, because a bad key may turn up halfway
  // through the ring.
  std::vector<Signature> elements(count);
  uint8_t sum[32] = {};
  uint8_t nonce[32];
  // randomScalar does not lock for itself, so the mutex must be held before the loop.
  std::lock_guard<std::mutex> lock(randomMutex);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* l = buffer.data() + PREFIX_SIZE + MEMBER_SIZE * i;
    uint8_t* r = l + 32;
    if (i == secretIndex) {
      if (publicKeys[i] == nullptr) {
        return false;
      }
      // The signer's own slot only commits to a nonce; its c and s have to wait until the whole
      // buffer can be hashed.
      randomScalar(nonce);
      encodePoint(l, scalarmultBase(nonce));
      encodePoint(r, scalarmultPoint(nonce, hashToPoint(*publicKeys[i])));
    } else {
      if (publicKeys[i] == nullptr) {
        return false;
      }
      uint8_t* c = elements[i].data;
      uint8_t* s = elements[i].data + 32;
      randomScalar(c);
      randomScalar(s);
      ExtendedPoint member;
      if (!decodePoint(member, publicKeys[i]->data)) {
        return false;
      }
      // With c and s chosen first, the points are computed to fit them, which needs no secret key
      // for this member.
      encodePoint(l, doubleScalarmultBase(c, member, s));
      encodePoint(r, doubleScalarmultPrecomp(s, hashToPoint(*publicKeys[i]), c, imageTable));
      addScalars(sum, sum, c);
    }
  }
  uint8_t h[32];
  hashBufferToScalar(buffer, h);
  uint8_t* c = elements[secretIndex].data;
  uint8_t* s = elements[secretIndex].data + 32;
  // Makes all c values sum to h. In a toy group of order 13, h = 5 and sum = 9 give c = 9.
  subScalars(c, h, sum);
  // s = nonce - c * secret. Continuing with order 13, nonce 4 and secret 3 give 4 - 27 = 3, and
  // the checker gets back 3 + 9 * 3 = 4, the nonce.
  mulSubScalars(s, c, secretKey.data, nonce);
  std::memcpy(signatures, elements.data(), count * sizeof(Signature));
  return true;
}

bool checkRingSignature(const Hash& prefixHash, const KeyImage& keyImage, const PublicKey* const* publicKeys,
                        size_t count, const Signature* signatures, bool checkKeyImage) {
  ExtendedPoint image;
  if (!decodePoint(image, keyImage.data)) {
    return false;
  }
  OddMultiples imageTable;
  precomputeOddMultiples(imageTable, image);
  if (checkKeyImage && checkSubgroup(imageTable) != 0) {
    return false;
  }
  std::vector<uint8_t> buffer;
  if (publicKeys == nullptr || signatures == nullptr || !makeBuffer(buffer, prefixHash, count)) {
    return false;
  }
  // L_i and R_i are encoded a batch of members at a time, sharing one field inversion.
  constexpr size_t BATCH = 8;
  ProjectivePoint points[2 * BATCH];
  uint8_t sum[32] = {};
  // A ring of 11 runs as batches of 8 and 3; the second encodes 6 points starting 512 bytes after
  // the prefix.
  for (size_t start = 0; start < count; start += BATCH) {
    const size_t members = count - start < BATCH ? count - start : BATCH;
    for (size_t j = 0; j < members; ++j) {
      const size_t i = start + j;
      const uint8_t* c = scalarC(signatures[i]);
      // This r is the response scalar that generateRingSignature calls s, not the encoded point.
      const uint8_t* r = scalarR(signatures[i]);
      // Without this check, adding l to a scalar could yield a second encoding of the same
      // signature.
      if (checkScalar(c) != 0 || checkScalar(r) != 0) {
        return false;
      }
      ExtendedPoint member;
      if (publicKeys[i] == nullptr || !decodePoint(member, publicKeys[i]->data)) {
        return false;
      }
      // Points alternate L_i, R_i, so encoding them 32 bytes apart reproduces the signer's layout.
      points[2 * j] = doubleScalarmultBase(c, member, r);
      points[2 * j + 1] = doubleScalarmultPrecomp(r, hashToPoint(*publicKeys[i]), c, imageTable);
      addScalars(sum, sum, c);
    }
    encodePoints(buffer.data() + PREFIX_SIZE + MEMBER_SIZE * start, 32, points, 2 * members);
  }
  uint8_t h[32];
  hashBufferToScalar(buffer, h);
  uint8_t difference[32];
  subScalars(difference, h, sum);
  return scalarIsNonZero(difference) == 0;
}

} // namespace Crypto
