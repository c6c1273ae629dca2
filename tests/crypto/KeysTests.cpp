/*
 * Tests key generation, shared-secret derivation, one-time output keys and key images on the
 * Ed25519 curve, mostly by recomputing each result with libsodium. A fixture supplies reduced
 * random secrets, their public keys and derivations, and the output-index tests reuse it with a
 * table of indexes. Templates copy 32 raw bytes between the key types and plain arrays, so one
 * value can be passed to both libraries and compared byte by byte. Failure tests fill the output
 * with a known value first, to show that a refused call leaves it alone. sodium_init must succeed
 * before a test body runs, which the fixture's setup asserts.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "CurveTestSupport.h"
#include "crypto/Hash.h"
#include "crypto/Keys.h"
#include "crypto/Scalar.h"

using namespace CurveTest;

namespace {

// Copies the bytes without checking them, which lets the tests build keys that are not valid
// points or reduced scalars.
template <class Key> Key keyFrom(const Bytes32& bytes) {
  Key key;
  std::memcpy(key.data, bytes.data(), 32);
  return key;
}

template <class Key> Bytes32 bytesOf(const Key& key) {
  Bytes32 bytes;
  std::memcpy(bytes.data(), key.data, 32);
  return bytes;
}

// The neutral element is (0, 1), and an encoding holds y in little-endian order, so it is a 1
// followed by zero bytes.
const Bytes32 NEUTRAL = fromHex<32>("01");
const Bytes32 UNDECODABLE = fromHex<32>("02"); // y = 2 has no x

class KeysTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }

  // Reducing 64 bytes rather than 32 makes the bias of the remainder negligible, and the result is
  // below the group order l, as secretKeyToPublicKey demands.
  Crypto::SecretKey randomSecret() {
    Bytes64 wide = random.next<64>();
    Crypto::SecretKey secret;
    Crypto::reduceScalar64(secret.data, wide.data());
    return secret;
  }

  Crypto::PublicKey publicOf(const Crypto::SecretKey& secret) {
    Crypto::PublicKey key;
    EXPECT_TRUE(Crypto::secretKeyToPublicKey(secret, key));
    return key;
  }

  // The two secrets are unrelated and are then dropped, so the tests that use this treat the
  // derivation as an opaque value.
  Crypto::KeyDerivation randomDerivation() {
    Crypto::KeyDerivation derivation;
    EXPECT_TRUE(Crypto::generateKeyDerivation(publicOf(randomSecret()), randomSecret(), derivation));
    return derivation;
  }

  RandomBytes random{30};
};

TEST_F(KeysTest, SecretKeyToPublicKeyAcceptsOnlyReducedScalars) {
  Bytes32 lMinusOne = groupOrder();
  // The lowest byte of l is 0xed, so subtracting 1 gives 0xec and needs no borrow from the next
  // byte.
  lMinusOne[0] -= 1;
  Crypto::PublicKey key;
  ASSERT_TRUE(Crypto::secretKeyToPublicKey(keyFrom<Crypto::SecretKey>(lMinusOne), key));
  // (l - 1) G = -G: the base point's encoding with the sign bit set.
  EXPECT_EQ(bytesOf(key), fromHex<32>("58666666666666666666666666666666666666666666666666666666666666e6"));

  // This is 2^255 + 1. Code that masked off the top bit would see the valid scalar 1, so the case
  // shows that the bit is not ignored.
  Bytes32 withTopBit = fromHex<32>("01");
  withTopBit[31] = 0x80;
  for (const Bytes32& bad : {groupOrder(), withTopBit, fromHex<32>(std::string(64, 'f'))}) {
    Crypto::PublicKey untouched = keyFrom<Crypto::PublicKey>(UNDECODABLE);
    EXPECT_FALSE(Crypto::secretKeyToPublicKey(keyFrom<Crypto::SecretKey>(bad), untouched));
    EXPECT_EQ(bytesOf(untouched), UNDECODABLE);
  }
}

// Unlike secretKeyToPublicKey, seeding reduces its input instead of refusing it. The order l
// becomes 0, and 0 times G is the neutral element.
TEST_F(KeysTest, SeedEqualToTheOrderGivesTheNeutralKey) {
  Crypto::PublicKey publicKey;
  Crypto::SecretKey secretKey;
  Crypto::generateKeysFromSeed(publicKey, secretKey, keyFrom<Crypto::SecretKey>(groupOrder()));
  EXPECT_EQ(bytesOf(secretKey), Bytes32{});
  EXPECT_EQ(bytesOf(publicKey), NEUTRAL);
}

TEST_F(KeysTest, SeedIsReducedAndMatchesSodium) {
  for (int i = 0; i < 20; ++i) {
    const Bytes32 seed = random.next<32>();
    Crypto::PublicKey publicKey;
    Crypto::SecretKey secretKey;
    Crypto::generateKeysFromSeed(publicKey, secretKey, keyFrom<Crypto::SecretKey>(seed));
    // Sodium's reduction takes 64 bytes. The seed fills the low half and the high half stays zero,
    // so the little-endian value is unchanged.
    Bytes64 wide{};
    std::copy(seed.begin(), seed.end(), wide.begin());
    Bytes32 expectedSecret{}, expectedPublic{};
    crypto_core_ed25519_scalar_reduce(expectedSecret.data(), wide.data());
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(expectedPublic.data(), expectedSecret.data()), 0);
    EXPECT_EQ(bytesOf(secretKey), expectedSecret);
    EXPECT_EQ(bytesOf(publicKey), expectedPublic);
  }
}

TEST_F(KeysTest, GeneratedKeysAreFreshMatchingPairs) {
  Crypto::PublicKey firstPublic, secondPublic;
  Crypto::SecretKey firstSecret, secondSecret;
  Crypto::generateKeys(firstPublic, firstSecret);
  Crypto::generateKeys(secondPublic, secondSecret);
  // checkScalar returns 0 for a reduced scalar, so zero means success here.
  EXPECT_EQ(Crypto::checkScalar(firstSecret.data), 0);
  EXPECT_EQ(publicOf(firstSecret), firstPublic);
  EXPECT_EQ(publicOf(secondSecret), secondPublic);
  EXPECT_NE(firstSecret, secondSecret);
}

TEST_F(KeysTest, DeterministicViewKeyIsTheReducedHashOfTheSpendKey) {
  const Crypto::SecretKey spend = randomSecret();
  Crypto::SecretKey view;
  Crypto::generateDeterministicKeys(spend, view);
  Crypto::Hash hash = Crypto::fastHash(spend.data, 32);
  // The hash is reduced in place, so from here on it holds the expected view key and no longer the
  // raw digest.
  Crypto::reduceScalar32(hash.data);
  EXPECT_EQ(bytesOf(view), bytesOf(hash));
}

TEST_F(KeysTest, CheckKeyIsDecoding) {
  EXPECT_TRUE(Crypto::checkKey(keyFrom<Crypto::PublicKey>(NEUTRAL)));
  EXPECT_TRUE(Crypto::checkKey(publicOf(randomSecret())));
  EXPECT_FALSE(Crypto::checkKey(keyFrom<Crypto::PublicKey>(UNDECODABLE)));
  // These bytes encode y = p = 2^255 - 19. Modulo p that equals y = 0, which does decode, so the
  // refusal shows that a coordinate must be given in its canonical form below p.
  EXPECT_FALSE(Crypto::checkKey(
      keyFrom<Crypto::PublicKey>(fromHex<32>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"))));
}

// The sender computes 8rA and the receiver 8aR. With A = aG and R = rG both equal 8raG, so the two
// sides agree without sharing a secret.
TEST_F(KeysTest, BothSidesDeriveTheSameSecretAsSodium) {
  for (int i = 0; i < 10; ++i) {
    const Crypto::SecretKey a = randomSecret(), r = randomSecret();
    Crypto::KeyDerivation senderSide, receiverSide;
    ASSERT_TRUE(Crypto::generateKeyDerivation(publicOf(a), r, senderSide));
    ASSERT_TRUE(Crypto::generateKeyDerivation(publicOf(r), a, receiverSide));
    EXPECT_EQ(senderSide, receiverSide);
    Bytes32 ra{}, expected{};
    const Crypto::PublicKey aPublic = publicOf(a);
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ra.data(), r.data, aPublic.data), 0);
    // Sodium's plain product lacks the cofactor, so a second multiplication by 8 is needed to
    // match the derivation.
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(expected.data(), fromHex<32>("08").data(), ra.data()), 0);
    EXPECT_EQ(bytesOf(senderSide), expected);
  }
}

TEST_F(KeysTest, DerivationClearsSmallOrderParts) {
  // A public key with a small-order component gives the same derivation as its clean part.
  const Bytes32 torsion{}; // y = 0: (sqrt(-1), 0), of order 4
  const Crypto::SecretKey a = randomSecret(), r = randomSecret();
  const Crypto::PublicKey clean = publicOf(a);
  Crypto::PublicKey dirty;
  {
    // Builds A + T with T of order 4. The factor 8 in the derivation turns T into the neutral
    // element, since 8T = 2(4T), which is why both keys must give the same result.
    const Crypto::CachedPoint t = Crypto::toCached(decodeOrDie(torsion));
    Crypto::encodePoint(dirty.data, Crypto::toExtended(Crypto::pointAdd(decodeOrDie(bytesOf(clean)), t)));
  }
  ASSERT_NE(dirty, clean);
  Crypto::KeyDerivation fromClean, fromDirty;
  ASSERT_TRUE(Crypto::generateKeyDerivation(clean, r, fromClean));
  ASSERT_TRUE(Crypto::generateKeyDerivation(dirty, r, fromDirty));
  EXPECT_EQ(fromClean, fromDirty);
  // An unreduced secret gives the same derivation as its reduced value.
  Bytes32 big = bytesOf(r);
  {
    // 8l lies just above 2^255, so the sum has its top bit set and exercises the full width of the
    // scalar. The extra 8l vanishes because the clean key has order l.
    const Bytes32 l = groupOrder();
    // r + 8l stays below 2^256 for any r < l.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      // The carry can exceed 1 because l's byte is shifted first. For the lowest byte, 0xed times
      // 8 is 1896; with a secret byte of 16 the sum is 1912, which stores 0x78 and carries 7.
      const unsigned v = big[i] + (l[i] << 3) + carry;
      big[i] = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
  }
  Crypto::KeyDerivation fromBig;
  ASSERT_TRUE(Crypto::generateKeyDerivation(clean, keyFrom<Crypto::SecretKey>(big), fromBig));
  EXPECT_EQ(fromBig, fromClean);
}

// The one-time key is Hs(D, n) G + B, with Hs over D followed by the varint of n.
struct IndexCase {
  size_t index;
  // Expected encoding in hex, two digits per byte, with seven bits per byte starting from the
  // lowest and 0x80 set on each byte but the last. For 300 the low seven bits are 44, giving 0xac,
  // and the remaining 2 gives 0x02.
  const char* varint;
};

class OutputIndexTest : public KeysTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(OutputIndexTest, DerivedKeyHashesTheVarintOfTheIndex) {
  const Crypto::KeyDerivation derivation = randomDerivation();
  const Crypto::SecretKey b = randomSecret();
  const Crypto::PublicKey base = publicOf(b);

  // Rebuilds the hash input by hand, the 32 derivation bytes and then the varint, so the expected
  // values do not depend on the encoder being tested.
  std::vector<uint8_t> buffer(derivation.data, derivation.data + 32);
  const std::string varint = GetParam().varint;
  for (size_t i = 0; i < varint.size(); i += 2) {
    buffer.push_back(static_cast<uint8_t>(std::stoi(varint.substr(i, 2), nullptr, 16)));
  }
  Crypto::Hash hs = Crypto::fastHash(buffer.data(), buffer.size());
  Crypto::reduceScalar32(hs.data);
  Bytes32 hsG{}, expected{};
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(hsG.data(), hs.data), 0);
  // The base key B is added as a point, so the expected result needs only the public half of the
  // recipient's spend pair.
  ASSERT_EQ(crypto_core_ed25519_add(expected.data(), hsG.data(), base.data), 0);

  Crypto::PublicKey derived;
  ASSERT_TRUE(Crypto::derivePublicKey(derivation, GetParam().index, base, derived));
  EXPECT_EQ(bytesOf(derived), expected);

  Crypto::SecretKey derivedSecret;
  Crypto::deriveSecretKey(derivation, GetParam().index, b, derivedSecret);
  Bytes32 expectedSecret{};
  crypto_core_ed25519_scalar_add(expectedSecret.data(), b.data, hs.data);
  EXPECT_EQ(bytesOf(derivedSecret), expectedSecret);
  // Ties the two derivations together: (Hs + b)G equals Hs G + B, so the derived secret must open
  // the derived public key.
  EXPECT_EQ(publicOf(derivedSecret), derived);

  Crypto::PublicKey underived;
  // Runs the derivation backwards by subtracting Hs G, which must give back exactly the base key
  // it started from.
  ASSERT_TRUE(Crypto::underivePublicKey(derivation, GetParam().index, derived, underived));
  EXPECT_EQ(underived, base);
}

// 127 and 128 surround the step from one byte to two, and 16384 = 2^14 is the first value that
// needs three. SIZE_MAX as written assumes a 64-bit size_t: nine groups of seven bits cover 63
// bits and the last one goes into a tenth byte.
INSTANTIATE_TEST_SUITE_P(Indexes, OutputIndexTest,
                         ::testing::Values(IndexCase{0, "00"}, IndexCase{1, "01"}, IndexCase{127, "7f"},
                                           IndexCase{128, "8001"}, IndexCase{300, "ac02"}, IndexCase{16384, "808001"},
                                           IndexCase{SIZE_MAX, "ffffffffffffffffff01"}));

// These indexes share the same derivation and base, and they sit where the varint grows from 7f to
// 8001.
TEST_F(KeysTest, NeighbouringIndexesGiveDifferentKeys) {
  const Crypto::KeyDerivation derivation = randomDerivation();
  const Crypto::PublicKey base = publicOf(randomSecret());
  Crypto::PublicKey at127, at128;
  ASSERT_TRUE(Crypto::derivePublicKey(derivation, 127, base, at127));
  ASSERT_TRUE(Crypto::derivePublicKey(derivation, 128, base, at128));
  EXPECT_NE(at127, at128);
}

TEST_F(KeysTest, UndecodableKeysFailAndLeaveOutputsUntouched) {
  const Crypto::PublicKey bad = keyFrom<Crypto::PublicKey>(UNDECODABLE);
  const Crypto::KeyDerivation derivation = randomDerivation();
  const Crypto::KeyDerivation derivationBefore = derivation;

  Crypto::KeyDerivation derivationOut = derivationBefore;
  EXPECT_FALSE(Crypto::generateKeyDerivation(bad, randomSecret(), derivationOut));
  EXPECT_EQ(derivationOut, derivationBefore);

  // The neutral encoding is a valid key that neither failing call is given, so any write to the
  // output would be noticed.
  Crypto::PublicKey out = keyFrom<Crypto::PublicKey>(NEUTRAL);
  EXPECT_FALSE(Crypto::derivePublicKey(derivation, 0, bad, out));
  EXPECT_EQ(bytesOf(out), NEUTRAL);
  EXPECT_FALSE(Crypto::underivePublicKey(derivation, 0, bad, out));
  EXPECT_EQ(bytesOf(out), NEUTRAL);
}

TEST_F(KeysTest, KeyImageDependsOnKeyAndSecret) {
  const Crypto::SecretKey x = randomSecret(), y = randomSecret();
  const Crypto::PublicKey p = publicOf(x), q = publicOf(y);
  Crypto::KeyImage first, again, otherSecret, otherKey;
  Crypto::generateKeyImage(p, x, first);
  Crypto::generateKeyImage(p, x, again);
  // Pairs P with a secret that does not belong to it. The call reports no error, so matching the
  // two is up to the caller.
  Crypto::generateKeyImage(p, y, otherSecret);
  Crypto::generateKeyImage(q, x, otherKey);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, otherSecret);
  EXPECT_NE(first, otherKey);
  EXPECT_TRUE(Crypto::checkKey(keyFrom<Crypto::PublicKey>(bytesOf(first))));
  // The public key is hashed, never decoded: an undecodable one still has an image.
  Crypto::KeyImage ofBadKey;
  Crypto::generateKeyImage(keyFrom<Crypto::PublicKey>(UNDECODABLE), x, ofBadKey);
  // Multiplying by l gives the neutral element exactly for points of the prime-order subgroup, so
  // this image is well formed even though its key was not.
  EXPECT_EQ(Crypto::scalarmultKey(ofBadKey, Crypto::GROUP_ORDER_SCALAR), Crypto::NEUTRAL_ELEMENT);
}

TEST_F(KeysTest, KeyImagesLieInThePrimeOrderSubgroup) {
  for (int i = 0; i < 8; ++i) {
    const Crypto::SecretKey x = randomSecret();
    Crypto::KeyImage image;
    Crypto::generateKeyImage(publicOf(x), x, image);
    EXPECT_EQ(Crypto::scalarmultKey(image, Crypto::GROUP_ORDER_SCALAR), Crypto::NEUTRAL_ELEMENT);
    // Plus a point of order 4, it no longer does.
    Crypto::KeyImage shifted;
    Crypto::encodePoint(shifted.data, Crypto::toExtended(Crypto::pointAdd(decodeOrDie(bytesOf(image)),
                                                                          Crypto::toCached(decodeOrDie(Bytes32{})))));
    // Since l leaves remainder 1 when divided by 4, l(I + T) = lI + lT = T, which is not neutral.
    EXPECT_NE(Crypto::scalarmultKey(shifted, Crypto::GROUP_ORDER_SCALAR), Crypto::NEUTRAL_ELEMENT);
  }
  EXPECT_EQ(bytesOf(Crypto::GROUP_ORDER_SCALAR), groupOrder());
}

TEST_F(KeysTest, ScalarmultKeyOfAnUndecodablePointIsNeverAValidResult) {
  Bytes32 expected;
  // The all-ones value marks failure. Its y coordinate is not below p, so it cannot be mistaken
  // for a decodable point.
  expected.fill(0xff);
  const Crypto::KeyImage result =
      Crypto::scalarmultKey(keyFrom<Crypto::KeyImage>(UNDECODABLE), Crypto::GROUP_ORDER_SCALAR);
  EXPECT_EQ(bytesOf(result), expected);
  EXPECT_NE(result, Crypto::NEUTRAL_ELEMENT);
  EXPECT_FALSE(Crypto::checkKey(keyFrom<Crypto::PublicKey>(bytesOf(result))));
}

TEST_F(KeysTest, ScalarmultKeyMatchesSodium) {
  for (int i = 0; i < 10; ++i) {
    const Crypto::SecretKey a = randomSecret();
    const Crypto::PublicKey p = publicOf(randomSecret());
    Bytes32 expected{};
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(expected.data(), a.data, p.data), 0);
    // scalarmultKey takes the point first and the scalar second, both typed as KeyImage, so
    // swapped arguments would still compile.
    EXPECT_EQ(
        bytesOf(Crypto::scalarmultKey(keyFrom<Crypto::KeyImage>(bytesOf(p)), keyFrom<Crypto::KeyImage>(bytesOf(a)))),
        expected);
  }
}

} // namespace
