/*
 * Tests ring signatures by signing with one member's secret key and then verifying the result
 * intact, altered or against damaged inputs. A small helper owns the keys, key image, prefix hash
 * and signatures, and its sign and check methods pass them to the library. Most tests sign first,
 * change one part and expect verification to fail, so the successful signing shows that the change
 * is to blame. The final test rewinds the random generator and replays its draws to fix the order
 * in which signing uses them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CurveTestSupport.h"
#include "crypto/Keys.h"
#include "crypto/Random.h"
#include "crypto/RandomState.h"
#include "crypto/RingSignature.h"
#include "crypto/Scalar.h"

using namespace CurveTest;

namespace {

// A ring of fresh keys, the signer's secret at realIndex, its key image and a prefix hash.
struct Ring {
  // The keys come from the library's generator and differ on every run; the seed determines only
  // the prefix hash. The key image is computed after the loop because it needs the secret kept at
  // realIndex.
  Ring(size_t size, size_t realIndex, uint64_t seed) : keys(size), realIndex(realIndex) {
    RandomBytes random(seed);
    for (size_t i = 0; i < size; ++i) {
      Crypto::SecretKey secret;
      Crypto::generateKeys(keys[i], secret);
      if (i == realIndex) {
        secretKey = secret;
      }
    }
    Crypto::generateKeyImage(keys[realIndex], secretKey, keyImage);
    const Bytes32 prefix = random.next<32>();
    std::memcpy(prefixHash.data, prefix.data(), 32);
    pointers();
  }

  // The library takes an array of pointers, which is rebuilt on each call so that it follows the
  // current elements of keys. The returned address belongs to keyPointers.
  const Crypto::PublicKey* const* pointers() {
    keyPointers.clear();
    for (const auto& key : keys) {
      keyPointers.push_back(&key);
    }
    return keyPointers.data();
  }

  bool sign() {
    // Clears earlier signatures even if signing then fails, so a test that wants to compare the
    // old ones must call the library directly.
    signatures.assign(keys.size(), Crypto::Signature{});
    return Crypto::generateRingSignature(prefixHash, keyImage, pointers(), keys.size(), secretKey, realIndex,
                                         signatures.data());
  }

  bool check(bool checkKeyImage) {
    // The flag turns on the extra test that the key image lies in the prime-order subgroup.
    return Crypto::checkRingSignature(prefixHash, keyImage, pointers(), keys.size(), signatures.data(), checkKeyImage);
  }

  std::vector<Crypto::PublicKey> keys;
  std::vector<const Crypto::PublicKey*> keyPointers;
  size_t realIndex;
  Crypto::SecretKey secretKey;
  Crypto::KeyImage keyImage;
  Crypto::Hash prefixHash;
  std::vector<Crypto::Signature> signatures;
};

// The same y = 2 that has no matching x, written as a key whose first byte is 2 and whose other
// bytes are zero.
const Crypto::PublicKey UNDECODABLE_KEY = {{2}};

class RingSizeTest : public ::testing::TestWithParam<size_t> {};

// The verifier is not told the real index, so a signature has to pass whichever position signed.
TEST_P(RingSizeTest, SignatureAtEveryRealIndexVerifies) {
  const size_t size = GetParam();
  for (size_t real = 0; real < size; ++real) {
    Ring ring(size, real, 100 + real);
    ASSERT_TRUE(ring.sign());
    EXPECT_TRUE(ring.check(true)) << "real index " << real;
    EXPECT_TRUE(ring.check(false)) << "real index " << real;
  }
}

// Size 1 is the edge case with no other member, where the ring is the signer alone.
INSTANTIATE_TEST_SUITE_P(Sizes, RingSizeTest, ::testing::Values(1, 2, 4, 11, 16));

// Every byte of every input matters: flipping any one bit of it makes verification fail.
enum class Part { PREFIX_HASH, KEY_IMAGE, RING_KEY, SIGNATURE };

struct TamperCase {
  const char* name;
  size_t ringSize;
  Part part;
};

class TamperTest : public ::testing::TestWithParam<TamperCase> {};

TEST_P(TamperTest, AnyChangedByteFails) {
  // Integer division puts the signer in the middle: index 1 for three members and index 0 for one.
  Ring ring(GetParam().ringSize, GetParam().ringSize / 2, 7);
  ASSERT_TRUE(ring.sign());
  ASSERT_TRUE(ring.check(true));
  // Collects addresses inside the ring itself so that one loop can serve each part. They stay
  // valid because check rebuilds only keyPointers and resizes none of the vectors pointed into.
  std::vector<uint8_t*> bytes;
  switch (GetParam().part) {
  case Part::PREFIX_HASH:
    for (auto& b : ring.prefixHash.data)
      bytes.push_back(&b);
    break;
  case Part::KEY_IMAGE:
    for (auto& b : ring.keyImage.data)
      bytes.push_back(&b);
    break;
  case Part::RING_KEY:
    for (auto& key : ring.keys)
      for (auto& b : key.data)
        bytes.push_back(&b);
    break;
  case Part::SIGNATURE:
    for (auto& signature : ring.signatures)
      for (auto& b : signature.data)
        bytes.push_back(&b);
    break;
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Tries the lowest and the highest bit of each byte. In the last byte of a point the highest
    // bit is the sign of x, and in the last byte of a scalar it makes the value unreduced.
    for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80)}) {
      *bytes[i] ^= flip;
      EXPECT_FALSE(ring.check(false)) << "byte " << i << " flip " << int(flip);
      EXPECT_FALSE(ring.check(true)) << "byte " << i << " flip " << int(flip);
      *bytes[i] ^= flip;
    }
  }
  // Each flip was undone by a second XOR, so the signature must verify again; otherwise the
  // failures above might come from damage left by an earlier step.
  EXPECT_TRUE(ring.check(true));
}

INSTANTIATE_TEST_SUITE_P(Parts, TamperTest,
                         ::testing::Values(TamperCase{"prefixHash", 3, Part::PREFIX_HASH},
                                           TamperCase{"keyImage", 3, Part::KEY_IMAGE},
                                           TamperCase{"ringKeys", 3, Part::RING_KEY},
                                           TamperCase{"signatures", 3, Part::SIGNATURE},
                                           TamperCase{"singleMemberSignature", 1, Part::SIGNATURE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RingSignatureTest, UnreducedScalarFails) {
  Ring ring(2, 1, 11);
  ASSERT_TRUE(ring.sign());
  // c_0 + l is the same scalar modulo l, but not a reduced encoding.
  const Bytes32 l = groupOrder();
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // The first 32 bytes of a signature are c and the next 32 are r, so this adds l to c_0 alone.
    // A byte of 0x20 plus 0xed is 0x10d, which stores 0x0d and carries 1.
    const unsigned v = ring.signatures[0].data[i] + l[i] + carry;
    ring.signatures[0].data[i] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
  // Both terms are below 2^253, so the sum fits in 32 bytes and c_0 keeps its value modulo l.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(ring.check(false));
}

TEST(RingSignatureTest, ReorderedRingFails) {
  Ring ring(4, 2, 12);
  ASSERT_TRUE(ring.sign());
  std::swap(ring.keys[0], ring.keys[1]);
  // Each signature moves together with its key, so every pair still matches and only the order of
  // the ring has changed.
  std::swap(ring.signatures[0], ring.signatures[1]);
  EXPECT_FALSE(ring.check(false));
}

TEST(RingSignatureTest, KeyImageOutsideTheSubgroupFailsWithTheCheck) {
  // Signed over I + T for T of order 4 (the point with y = 0): the check refuses the image.
  Ring ring(3, 0, 13);
  Bytes32 image;
  std::memcpy(image.data(), ring.keyImage.data, 32);
  Crypto::encodePoint(ring.keyImage.data, Crypto::toExtended(Crypto::pointAdd(
                                              decodeOrDie(image), Crypto::toCached(decodeOrDie(Bytes32{})))));
  // Signing accepts the shifted image because it decodes; only the verifier's subgroup test can
  // turn it down.
  ASSERT_TRUE(ring.sign());
  EXPECT_FALSE(ring.check(true));
}

TEST(RingSignatureTest, UndecodableRingKeyFailsCleanly) {
  for (size_t bad = 0; bad < 3; ++bad) {
    // Picks a signer other than the damaged member, so the secret still belongs to an intact key.
    Ring ring(3, bad == 0 ? 1 : 0, 14);
    ASSERT_TRUE(ring.sign());
    ring.keys[bad] = UNDECODABLE_KEY;
    EXPECT_FALSE(ring.check(false));
    EXPECT_FALSE(ring.check(true));
    // The signer refuses such a ring too, and writes nothing.
    std::vector<Crypto::Signature> before = ring.signatures;
    // Calls the library directly because ring.sign would zero the signatures and hide whether
    // anything was written.
    EXPECT_FALSE(Crypto::generateRingSignature(ring.prefixHash, ring.keyImage, ring.pointers(), ring.keys.size(),
                                               ring.secretKey, ring.realIndex, ring.signatures.data()));
    EXPECT_EQ(std::memcmp(before.data(), ring.signatures.data(), before.size() * sizeof(Crypto::Signature)), 0);
  }
}

TEST(RingSignatureTest, NullKeyPointerFailsCleanly) {
  Ring ring(3, 1, 19);
  ASSERT_TRUE(ring.sign());
  for (size_t bad = 0; bad < 3; ++bad) {
    // A copy is needed because check and sign rebuild the ring's own pointer array and would
    // restore the null entry. Both calls to pointers give the same address, as clearing a vector
    // keeps its capacity.
    std::vector<const Crypto::PublicKey*> keys(ring.pointers(), ring.pointers() + 3);
    keys[bad] = nullptr;
    EXPECT_FALSE(
        Crypto::checkRingSignature(ring.prefixHash, ring.keyImage, keys.data(), 3, ring.signatures.data(), false));
    std::vector<Crypto::Signature> out(3);
    // The signer sits at index 1, so the loop covers a null entry for the signer's own key as well
    // as for the others.
    EXPECT_FALSE(
        Crypto::generateRingSignature(ring.prefixHash, ring.keyImage, keys.data(), 3, ring.secretKey, 1, out.data()));
  }
}

TEST(RingSignatureTest, UndecodableKeyImageFailsCleanly) {
  Ring ring(2, 0, 15);
  ASSERT_TRUE(ring.sign());
  std::memcpy(ring.keyImage.data, UNDECODABLE_KEY.data, 32);
  // Verification comes first because sign clears the signatures before the library gets to refuse
  // the image.
  EXPECT_FALSE(ring.check(false));
  EXPECT_FALSE(ring.sign());
}

TEST(RingSignatureTest, SecretIndexOutsideTheRingIsRefused) {
  Ring ring(3, 2, 16);
  ASSERT_TRUE(ring.sign());
  const std::vector<Crypto::Signature> before = ring.signatures;
  // 3 is the first index past the end, and SIZE_MAX would wrap to 0 if the code tested index + 1
  // against the size.
  for (size_t index : {size_t(3), size_t(4), SIZE_MAX}) {
    EXPECT_FALSE(Crypto::generateRingSignature(ring.prefixHash, ring.keyImage, ring.pointers(), 3, ring.secretKey,
                                               index, ring.signatures.data()));
  }
  EXPECT_EQ(std::memcmp(before.data(), ring.signatures.data(), before.size() * sizeof(Crypto::Signature)), 0);
}

// The count passed is 0 although the other inputs are valid, and the signature pointer may be null
// because an empty ring has no entries.
TEST(RingSignatureTest, EmptyRingIsRefused) {
  Ring ring(1, 0, 17);
  EXPECT_FALSE(
      Crypto::generateRingSignature(ring.prefixHash, ring.keyImage, ring.pointers(), 0, ring.secretKey, 0, nullptr));
  EXPECT_FALSE(Crypto::checkRingSignature(ring.prefixHash, ring.keyImage, ring.pointers(), 0, nullptr, false));
}

TEST(RingSignatureTest, DrawsScalarsInRingOrder) {
  // 2n - 1 scalars: (c_i, r_i) for every other member in ring order, k at the real index.
  Ring ring(4, 2, 18);
  uint64_t saved[Crypto::KECCAK_STATE_LANES];
  {
    // The lock is confined to this block so that it is released before signing, which has to draw
    // from the same generator.
    std::lock_guard<std::mutex> lock(Crypto::randomMutex);
    std::memcpy(saved, Crypto::RandomState::lanes(), sizeof(saved));
  }
  ASSERT_TRUE(ring.sign());
  std::lock_guard<std::mutex> lock(Crypto::randomMutex);
  // Rewinds the generator to where signing began, so the calls below produce the same scalars
  // again. The lock is held to the end because these draws work on the shared state directly.
  std::memcpy(Crypto::RandomState::lanes(), saved, sizeof(saved));
  Bytes32 nonce{};
  for (size_t i = 0; i < ring.keys.size(); ++i) {
    if (i == ring.realIndex) {
      // For four members and real index 2 the order is c_0, r_0, c_1, r_1, k, c_3, r_3, seven
      // draws in all. Drawing k at any other point would shift the values compared after it.
      Crypto::randomScalar(nonce.data());
      continue;
    }
    Bytes32 c{}, r{};
    Crypto::randomScalar(c.data());
    Crypto::randomScalar(r.data());
    EXPECT_EQ(std::memcmp(ring.signatures[i].data, c.data(), 32), 0) << i;
    EXPECT_EQ(std::memcmp(ring.signatures[i].data + 32, r.data(), 32), 0) << i;
  }
  // r_s = k - c_s x.
  Bytes32 expected{};
  // The signer's c is not drawn, so it is read from the signature. The replayed k and the secret
  // key then determine the only r that can match.
  Crypto::mulSubScalars(expected.data(), ring.signatures[ring.realIndex].data, ring.secretKey.data, nonce.data());
  EXPECT_EQ(std::memcmp(ring.signatures[ring.realIndex].data + 32, expected.data(), 32), 0);
}

} // namespace
