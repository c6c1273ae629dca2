/*
 * Tests decoding, encoding, addition, scalar multiplication, the subgroup check and the map to a
 * point, comparing points by their 32-byte encodings. Expected values come from published keys,
 * from libsodium where it accepts the input, and otherwise from group identities that reach the
 * same point by two routes. Many inputs carry an added part of order 8, because arithmetic that is
 * right only in the subgroup of prime order l would pass without it. libsodium is initialised
 * through a global test environment before the tests run.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <cstring>

#include "CurveTestSupport.h"
#include "crypto/Curve.h"
#include "crypto/Scalar.h"

using namespace CurveTest;

namespace {

// The neutral element is x = 0, y = 1, so its encoding is the number 1 in little-endian form.
const Bytes32 NEUTRAL = fromHex<32>("0100000000000000000000000000000000000000000000000000000000000000");
const Bytes32 BASE_POINT = fromHex<32>("5866666666666666666666666666666666666666666666666666666666666666");

class SodiumInit : public ::testing::Environment {
public:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest owns the object and deletes it, so nothing here may.
const auto* const sodiumEnvironment = ::testing::AddGlobalTestEnvironment(new SodiumInit);

Bytes32 baseTimes(const Bytes32& scalar) {
  return encode(Crypto::scalarmultBase(scalar.data()));
}

Bytes32 pointTimes(const Bytes32& scalar, const Bytes32& point) {
  return encode(Crypto::scalarmultPoint(scalar.data(), decodeOrDie(point)));
}

// Addition takes its right operand in cached form, and its result has to be converted before it
// can be encoded or used again.
Bytes32 sum(const Bytes32& left, const Bytes32& right) {
  return encode(Crypto::toExtended(Crypto::pointAdd(decodeOrDie(left), Crypto::toCached(decodeOrDie(right)))));
}

// A point of order 8: the small-order part l Q of a random point Q, retried until it has
// full order 8.
Bytes32 orderEightPoint() {
  RandomBytes random(8);
  const Bytes32 l = groupOrder();
  const Bytes32 four = fromHex<32>("04");
  for (;;) {
    Bytes32 candidate = random.next<32>();
    Crypto::ExtendedPoint q{};
    // About half of all candidates are not points, and these are simply drawn again. The fixed
    // seed makes the search end at the same point each time.
    if (!Crypto::decodePoint(q, candidate.data())) {
      continue;
    }
    // Multiplying by l removes the part of q in the prime-order subgroup and leaves one whose
    // order divides 8. If four times that is still not neutral, the order cannot be 1, 2 or 4, so
    // it is 8. About half of the decoded points qualify.
    const Bytes32 torsion = encode(Crypto::scalarmultPoint(l.data(), q));
    if (pointTimes(four, torsion) != NEUTRAL) {
      return torsion;
    }
  }
}

// Returns the result of checkSubgroup unchanged: 0 means the point is in the prime-order subgroup.
// The check works on a table of odd multiples, which must be filled first.
int subgroupCheck(const Bytes32& point) {
  Crypto::OddMultiples table;
  Crypto::precomputeOddMultiples(table, decodeOrDie(point));
  return Crypto::checkSubgroup(table);
}

// ---------------------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  const char* hex;
  bool accepted;
};

// Bit 255 is the sign of x and the lower 255 bits are y, which must be below p = 2^255 - 19. Where
// x is zero the sign bit has to be clear, since otherwise the same point would have two encodings.
const DecodeCase DECODE_CASES[] = {
    {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    {"y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    {"y = p with bit 255", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
    {"y = 2^255 - 1 with bit 255", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
    {"y = p - 1, the point (0, -1)", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
    {"y = p - 1, negative zero x", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
    {"neutral element", "0100000000000000000000000000000000000000000000000000000000000000", true},
    {"neutral element, negative zero x", "0100000000000000000000000000000000000000000000000000000000000080", false},
    {"y = 0, x = sqrt(-1)", "0000000000000000000000000000000000000000000000000000000000000000", true},
    {"y = 0, x = -sqrt(-1)", "0000000000000000000000000000000000000000000000000000000000000080", true},
    {"base point", "5866666666666666666666666666666666666666666666666666666666666666", true},
    {"y = 2, no x", "0200000000000000000000000000000000000000000000000000000000000000", false},
};

class DecodeEdgeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeEdgeTest, AcceptsExactlyTheValidEncodings) {
  const Bytes32 bytes = fromHex<32>(GetParam().hex);
  Crypto::ExtendedPoint point{};
  Crypto::ExtendedPoint untouched{};
  // A recognisable fill makes writes visible. After a failed decode the whole struct is compared
  // with it, so decodePoint must leave its output alone when it returns false.
  std::memset(&untouched, 0xab, sizeof(untouched));
  point = untouched;
  ASSERT_EQ(Crypto::decodePoint(point, bytes.data()), GetParam().accepted);
  if (GetParam().accepted) {
    EXPECT_EQ(encode(point), bytes);
  } else {
    EXPECT_EQ(std::memcmp(&point, &untouched, sizeof(point)), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, DecodeEdgeTest, ::testing::ValuesIn(DECODE_CASES), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
});

TEST(CurveTest, EveryNonCanonicalYIsRejected) {
  // With y limited to 255 bits, the values not below p are p + k for k from 0 to 18. Only the
  // lowest byte changes, from 0xed to 0xff, so there is no carry. Each value is tried with both
  // signs.
  for (int k = 0; k < 19; ++k) {
    for (uint8_t top : {uint8_t(0x7f), uint8_t(0xff)}) {
      Bytes32 bytes;
      bytes.fill(0xff);
      bytes[0] = static_cast<uint8_t>(0xed + k);
      bytes[31] = top;
      Crypto::ExtendedPoint point{};
      EXPECT_FALSE(Crypto::decodePoint(point, bytes.data())) << toHex(bytes);
    }
  }
}

TEST(CurveTest, EncodeGivesBackEveryAcceptedRandomEncoding) {
  RandomBytes random(1);
  int accepted = 0;
  for (int i = 0; i < 400; ++i) {
    const Bytes32 bytes = random.next<32>();
    Crypto::ExtendedPoint point{};
    if (Crypto::decodePoint(point, bytes.data())) {
      ++accepted;
      EXPECT_EQ(encode(point), bytes);
      // A decoded point satisfies -x^2 + y^2 = 1 + d x^2 y^2: adding it to the neutral
      // element and back through the formulas keeps it.
      EXPECT_EQ(sum(bytes, NEUTRAL), bytes);
    }
  }
  // About half of all y have an x.
  EXPECT_GT(accepted, 150);
  EXPECT_LT(accepted, 250);
}

// RFC 8032 test keys 1 to 3: the public key is the clamped SHA-512 of its seed times G.
struct Rfc8032Case {
  const char* seed;
  const char* publicKey;
};

const Rfc8032Case RFC8032_CASES[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
};

class Rfc8032KeyTest : public ::testing::TestWithParam<Rfc8032Case> {};

TEST_P(Rfc8032KeyTest, ClampedSeedHashTimesBaseIsThePublishedKey) {
  const Bytes32 seed = fromHex<32>(GetParam().seed);
  uint8_t digest[64];
  SHA512(seed.data(), seed.size(), digest);
  Bytes32 scalar{};
  std::memcpy(scalar.data(), digest, 32);
  // Clamping clears the low three bits, making the scalar a multiple of 8, then clears bit 255 and
  // sets bit 254.
  scalar[0] &= 248;
  scalar[31] &= 127;
  scalar[31] |= 64;
  const Bytes32 expected = fromHex<32>(GetParam().publicKey);
  // Three routes to the same key: the base-point function, the general one given G, and the double
  // multiplication with the neutral element as its first point, where a O + a G leaves a G.
  EXPECT_EQ(baseTimes(scalar), expected);
  const Bytes32 base = BASE_POINT;
  EXPECT_EQ(pointTimes(scalar, base), expected);
  EXPECT_EQ(encode(Crypto::doubleScalarmultBase(scalar.data(), decodeOrDie(NEUTRAL), scalar.data())), expected);
}

INSTANTIATE_TEST_SUITE_P(PublishedKeys, Rfc8032KeyTest, ::testing::ValuesIn(RFC8032_CASES));

TEST(CurveTest, BaseMultiplicationMatchesSodium) {
  RandomBytes random(2);
  std::vector<Bytes32> scalars = {fromHex<32>("01"), fromHex<32>("02"), fromHex<32>("10"), groupOrder()};
  // The lowest byte goes from 0xed to 0xec without a borrow. l itself could not be listed, because
  // libsodium returns an error when the product is the neutral element.
  scalars.back()[0] -= 1; // l - 1
  for (int i = 0; i < 200; ++i) {
    Bytes32 s = random.next<32>();
    // libsodium ignores bit 255 of the scalar here, so results are comparable only with that bit
    // clear. The next test covers scalars that have it set.
    s[31] &= 0x7f;
    scalars.push_back(s);
  }
  for (const Bytes32& s : scalars) {
    Bytes32 expected{};
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(expected.data(), s.data()), 0);
    EXPECT_EQ(baseTimes(s), expected) << toHex(s);
  }
}

TEST(CurveTest, BaseMultiplicationReducesScalarsWithBit255) {
  RandomBytes random(3);
  for (int i = 0; i < 20; ++i) {
    Bytes32 s = random.next<32>();
    s[31] |= 0x80;
    Bytes32 reduced = s;
    // G has order l, so reducing the scalar modulo l must not change the product.
    Crypto::reduceScalar32(reduced.data());
    EXPECT_EQ(baseTimes(s), baseTimes(reduced));
  }
}

TEST(CurveTest, PointMultiplicationMatchesSodium) {
  RandomBytes random(4);
  for (int i = 0; i < 100; ++i) {
    // A multiple of G lies in the prime-order subgroup, which libsodium demands of the point.
    // Points outside it are tested through identities below.
    const Bytes32 point = baseTimes(random.smallScalar());
    Bytes32 s = random.next<32>();
    s[31] &= 0x7f;
    Bytes32 expected{};
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(expected.data(), s.data(), point.data()), 0);
    EXPECT_EQ(pointTimes(s, point), expected);
  }
}

TEST(CurveTest, PointMultiplicationTakesAll256Bits) {
  // The full group has order 8 l, so a P = (a - 8 l) P for every point when a >= 8 l.
  RandomBytes random(5);
  const Bytes32 torsion = orderEightPoint();
  Bytes32 eightL{};
  {
    const Bytes32 l = groupOrder();
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      // Multiplies l by 8 with a shift of three bits per byte. The first byte is 0xed << 3 =
      // 0x768, which stores 0x68 and carries 7. The top byte becomes 0x10 << 3 = 0x80, so 8 l
      // still fits in 256 bits.
      const unsigned v = (l[i] << 3) | carry;
      eightL[i] = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
  }
  for (int i = 0; i < 20; ++i) {
    Bytes32 a = random.next<32>();
    // The top byte is now at least 0xf0 against 0x80 in 8 l, so the subtraction below cannot end
    // with a borrow.
    a[31] |= 0xf0;
    Bytes32 smaller{};
    int borrow = 0;
    for (int j = 0; j < 32; ++j) {
      // Bytewise subtraction: a negative v wraps to its value modulo 256 when stored, and the
      // borrow takes 1 from the next byte.
      const int v = a[j] - eightL[j] - borrow;
      smaller[j] = static_cast<uint8_t>(v);
      borrow = v < 0;
    }
    // The torsion part gives this point an order that l does not divide out. A multiplication that
    // reduced a modulo l would pass for points in the main subgroup but can fail here.
    const Bytes32 point = sum(baseTimes(random.smallScalar()), torsion);
    EXPECT_EQ(pointTimes(a, point), pointTimes(smaller, point));
  }
  Bytes32 allOnes;
  allOnes.fill(0xff);
  const Bytes32 minusOne = fromHex<32>("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // 2^256 - 1 = 8 l + (2^256 - 1 - 8 l); checked above in general, here for the largest value.
  Bytes32 rest{};
  int borrow = 0;
  for (int j = 0; j < 32; ++j) {
    const int v = allOnes[j] - eightL[j] - borrow;
    rest[j] = static_cast<uint8_t>(v);
    borrow = v < 0;
  }
  EXPECT_EQ(pointTimes(allOnes, torsion), pointTimes(rest, torsion));
  // (l - 1) G must be -G, obtained here by subtracting G from the neutral element.
  EXPECT_EQ(
      pointTimes(minusOne, BASE_POINT),
      encode(Crypto::toExtended(Crypto::pointSub(decodeOrDie(NEUTRAL), Crypto::toCached(decodeOrDie(BASE_POINT))))));
}

TEST(CurveTest, BatchEncodingEqualsSingleEncodings) {
  RandomBytes random(12);
  std::vector<Crypto::ProjectivePoint> points;
  for (int i = 0; i < 70; ++i) {
    // Projective points with varied Z, as the multiplications leave them.
    points.push_back(Crypto::scalarmultPoint(random.smallScalar().data(), decodeOrDie(BASE_POINT)));
  }
  for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(32), size_t(33), size_t(70)}) {
    // Encodings are placed 64 bytes apart, so each is followed by a gap of 32 bytes. The fill of
    // 0xab shows whether the first gap byte or the extra last byte was overwritten. With count 0
    // the buffer is that one byte, which must survive.
    std::vector<uint8_t> out(64 * count + 1, 0xab);
    Crypto::encodePoints(out.data(), 64, points.data(), count);
    for (size_t i = 0; i < count; ++i) {
      Bytes32 slot;
      std::memcpy(slot.data(), out.data() + 64 * i, 32);
      EXPECT_EQ(slot, encode(points[i])) << count << " " << i;
      EXPECT_EQ(out[64 * i + 32], 0xab);
    }
    EXPECT_EQ(out.back(), 0xab);
  }
}

TEST(CurveTest, AdditionAndSubtractionMatchSodium) {
  RandomBytes random(6);
  for (int i = 0; i < 100; ++i) {
    const Bytes32 p = baseTimes(random.smallScalar());
    const Bytes32 q = baseTimes(random.smallScalar());
    Bytes32 expectedSum{}, expectedDifference{};
    ASSERT_EQ(crypto_core_ed25519_add(expectedSum.data(), p.data(), q.data()), 0);
    ASSERT_EQ(crypto_core_ed25519_sub(expectedDifference.data(), p.data(), q.data()), 0);
    // One cached operand serves both the sum and the difference, and the sum is read through both
    // conversions, which have to encode alike.
    const Crypto::CachedPoint cached = Crypto::toCached(decodeOrDie(q));
    EXPECT_EQ(encode(Crypto::toExtended(Crypto::pointAdd(decodeOrDie(p), cached))), expectedSum);
    EXPECT_EQ(encode(Crypto::toProjective(Crypto::pointAdd(decodeOrDie(p), cached))), expectedSum);
    EXPECT_EQ(encode(Crypto::toExtended(Crypto::pointSub(decodeOrDie(p), cached))), expectedDifference);
  }
}

TEST(CurveTest, DoubleScalarMultiplicationsEqualTheirParts) {
  RandomBytes random(7);
  const Bytes32 torsion = orderEightPoint();
  Bytes32 allOnes;
  allOnes.fill(0xff);
  // Besides random values, the pairs cover zero on either or both sides, the largest 256-bit
  // scalar, and l, which does not cancel p because of its torsion part.
  std::vector<std::pair<Bytes32, Bytes32>> scalarPairs = {{Bytes32{}, Bytes32{}},
                                                          {fromHex<32>("01"), Bytes32{}},
                                                          {Bytes32{}, fromHex<32>("01")},
                                                          {allOnes, allOnes},
                                                          {groupOrder(), fromHex<32>("0f")}};
  for (int i = 0; i < 30; ++i) {
    scalarPairs.push_back({random.next<32>(), random.next<32>()});
  }
  for (const auto& [a, b] : scalarPairs) {
    const Bytes32 p = sum(baseTimes(random.smallScalar()), torsion);
    const Bytes32 q = sum(baseTimes(random.smallScalar()), torsion);
    // The product a P is computed once by single multiplication and used in both expectations: a P
    // + b G for the base-point form, a P + b Q for the one with a prepared table.
    const Bytes32 aP = pointTimes(a, p);
    EXPECT_EQ(encode(Crypto::doubleScalarmultBase(a.data(), decodeOrDie(p), b.data())),
              sum(aP, pointTimes(b, BASE_POINT)));
    Crypto::OddMultiples qTable;
    Crypto::precomputeOddMultiples(qTable, decodeOrDie(q));
    EXPECT_EQ(encode(Crypto::doubleScalarmultPrecomp(a.data(), decodeOrDie(p), b.data(), qTable)),
              sum(aP, pointTimes(b, q)));
  }
}

TEST(CurveTest, Mul8IsEightfold) {
  RandomBytes random(9);
  const Bytes32 torsion = orderEightPoint();
  // Eight times a point of order 8 is neutral. The loop then uses points with both a prime-order
  // and a torsion part, where the result is no longer trivial.
  EXPECT_EQ(encode(Crypto::mul8(Crypto::toProjective(decodeOrDie(torsion)))), NEUTRAL);
  for (int i = 0; i < 10; ++i) {
    const Bytes32 p = sum(baseTimes(random.smallScalar()), torsion);
    EXPECT_EQ(encode(Crypto::mul8(Crypto::toProjective(decodeOrDie(p)))), pointTimes(fromHex<32>("08"), p));
  }
}

TEST(CurveTest, SubgroupCheckPassesExactlyThePrimeOrderPoints) {
  RandomBytes random(10);
  const Bytes32 torsion = orderEightPoint();
  EXPECT_EQ(subgroupCheck(NEUTRAL), 0);
  EXPECT_EQ(subgroupCheck(BASE_POINT), 0);
  EXPECT_NE(subgroupCheck(torsion), 0);
  // The point (0, -1) has order 2, and the y = 0 point on the next line has order 4. With the
  // order 8 torsion point above, each small order above 1 is represented.
  EXPECT_NE(subgroupCheck(fromHex<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")), 0);
  EXPECT_NE(subgroupCheck(fromHex<32>("00")), 0);
  for (int i = 0; i < 10; ++i) {
    const Bytes32 p = baseTimes(random.smallScalar());
    EXPECT_EQ(subgroupCheck(p), 0);
    EXPECT_NE(subgroupCheck(sum(p, torsion)), 0);
    // Twice the torsion point has order 4 and four times it has order 2, so together with the line
    // above a foreign part of each possible order has to be detected.
    EXPECT_NE(subgroupCheck(sum(p, pointTimes(fromHex<32>("02"), torsion))), 0);
    EXPECT_NE(subgroupCheck(sum(p, pointTimes(fromHex<32>("04"), torsion))), 0);
    // libsodium agrees on which points are in the main subgroup.
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(p.data()), 1);
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(sum(p, torsion).data()), 0);
  }
}

TEST(CurveTest, MapToPointKeepsBit255) {
  Bytes32 top{};
  top[31] = 0x80;
  // In mapToPoint bit 255 counts as part of the number, while decodePoint treats it as a sign.
  // Modulo p, 2^255 equals 19, which is 0x13, so both inputs must map to one point. Below, 1 +
  // 2^255 likewise equals 20, or 0x14.
  EXPECT_EQ(encode(Crypto::mapToPoint(top.data())), encode(Crypto::mapToPoint(fromHex<32>("13").data())));
  Bytes32 nineteenPlusTop = fromHex<32>("01");
  nineteenPlusTop[31] = 0x80;
  EXPECT_EQ(encode(Crypto::mapToPoint(nineteenPlusTop.data())), encode(Crypto::mapToPoint(fromHex<32>("14").data())));
}

TEST(CurveTest, MapToPointGivesCurvePoints) {
  // Every case of the map is reached by random input; each result decodes back to itself
  // and survives the group formulas.
  RandomBytes random(11);
  for (int i = 0; i < 300; ++i) {
    const Bytes32 input = random.next<32>();
    const Crypto::ProjectivePoint mapped = Crypto::mapToPoint(input.data());
    const Bytes32 encoded = encode(mapped);
    Crypto::ExtendedPoint decoded{};
    ASSERT_TRUE(Crypto::decodePoint(decoded, encoded.data())) << toHex(input);
    // Multiplies the mapped point by 8 directly, and again after encoding and decoding. Agreement
    // shows that the projective coordinates returned by the map are usable as they are, not just
    // their encoding.
    EXPECT_EQ(encode(Crypto::mul8(mapped)), pointTimes(fromHex<32>("08"), encoded));
  }
  // The field values 0, 1 and p - 1, which random input would practically not produce.
  for (const char* hex : {"00", "01", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
    const Bytes32 encoded = encode(Crypto::mapToPoint(fromHex<32>(hex).data()));
    Crypto::ExtendedPoint decoded{};
    EXPECT_TRUE(Crypto::decodePoint(decoded, encoded.data())) << hex;
  }
}

} // namespace
