/*
 * Checks scalar arithmetic modulo the Ed25519 group order l, on little-endian byte arrays.
 * Reduction, addition, subtraction and multiply-subtract are compared with libsodium. Edge values
 * built around l go through checkScalar and reduceScalar32 together, and random values show that
 * both reductions agree and that unreduced operands give the same results.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "CurveTestSupport.h"
#include "crypto/Scalar.h"

using namespace CurveTest;

namespace {

// Adds a small signed delta to l, starting at the least significant byte. A byte 0x00 with carry
// -1 gives v = -1, so 0xff is stored and -1 moves on to the next byte.
Bytes32 orderPlus(int delta) {
  Bytes32 value = groupOrder();
  int carry = delta;
  for (auto& byte : value) {
    const int v = byte + carry;
    byte = static_cast<uint8_t>(v & 0xff);
    carry = v >> 8; // arithmetic shift keeps the borrow
  }
  return value;
}

struct CheckScalarCase {
  const char* name;
  Bytes32 value;
  bool reduced;
};

class CheckScalarTest : public ::testing::TestWithParam<CheckScalarCase> {};

// checkScalar must return 0 exactly for the values below l, and reduceScalar32 must leave exactly
// those unchanged. Whatever the input was, the reduced value must then pass checkScalar.
TEST_P(CheckScalarTest, ZeroExactlyBelowTheOrder) {
  const Bytes32 value = GetParam().value;
  EXPECT_EQ(Crypto::checkScalar(value.data()) == 0, GetParam().reduced);
  Bytes32 reduced = value;
  Crypto::reduceScalar32(reduced.data());
  EXPECT_EQ(reduced == value, GetParam().reduced);
  EXPECT_EQ(Crypto::checkScalar(reduced.data()), 0);
}

Bytes32 withBit255(Bytes32 value) {
  value[31] |= 0x80;
  return value;
}

// The last hex byte is the most significant. In bit253 it is 0x20, which sets bit 31 * 8 + 5 = 253
// and lies above l; belowBit252 ends in 0x0f and is 2^252 - 1, just below l.
INSTANTIATE_TEST_SUITE_P(
    Edges, CheckScalarTest,
    ::testing::Values(CheckScalarCase{"zero", Bytes32{}, true}, CheckScalarCase{"lMinusOne", orderPlus(-1), true},
                      CheckScalarCase{"l", orderPlus(0), false}, CheckScalarCase{"lPlusOne", orderPlus(1), false},
                      CheckScalarCase{"bit255", withBit255(Bytes32{}), false},
                      CheckScalarCase{"bit255AndSmall", withBit255(fromHex<32>("05")), false},
                      CheckScalarCase{"allOnes", fromHex<32>(std::string(64, 'f')), false},
                      CheckScalarCase{"bit253", fromHex<32>(std::string(62, '0') + "20"), false},
                      CheckScalarCase{"belowBit252", fromHex<32>(std::string(62, 'f') + "0f"), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScalarTest, ReductionMatchesSodium) {
  RandomBytes random(20);
  std::vector<Bytes64> inputs;
  Bytes64 allOnes;
  allOnes.fill(0xff);
  inputs.push_back(allOnes);
  inputs.push_back(Bytes64{});
  for (int i = 0; i < 500; ++i) {
    inputs.push_back(random.next<64>());
  }
  for (const Bytes64& input : inputs) {
    Bytes32 expected{}, actual{};
    Bytes64 copy = input;
    crypto_core_ed25519_scalar_reduce(expected.data(), copy.data());
    Crypto::reduceScalar64(actual.data(), input.data());
    EXPECT_EQ(actual, expected);
  }
}

TEST(ScalarTest, Reduce64WithZeroUpperHalfEqualsReduce32) {
  RandomBytes random(21);
  for (int i = 0; i < 200; ++i) {
    Bytes32 low = random.next<32>();
    if (i == 0) {
      low.fill(0xff);
    }
    Bytes64 wide{};
    std::copy(low.begin(), low.end(), wide.begin());
    Bytes32 fromWide{};
    Crypto::reduceScalar64(fromWide.data(), wide.data());
    // Reduces in place, so wide must have taken its copy of low before.
    Crypto::reduceScalar32(low.data());
    EXPECT_EQ(fromWide, low);
  }
}

TEST(ScalarTest, ArithmeticMatchesSodium) {
  RandomBytes random(22);
  // The first triple is 0, 1, l - 1, so its subtraction must wrap from -1 to l - 1. The second
  // begins with 1 and l - 1, whose sum is exactly l and must come out as 0.
  std::vector<Bytes32> values = {Bytes32{}, fromHex<32>("01"), orderPlus(-1)};
  for (int i = 0; i < 60; ++i) {
    Bytes64 wide = random.next<64>();
    Bytes32 s{};
    crypto_core_ed25519_scalar_reduce(s.data(), wide.data());
    values.push_back(s);
  }
  for (size_t i = 0; i + 2 < values.size(); ++i) {
    const Bytes32& a = values[i];
    const Bytes32& b = values[i + 1];
    const Bytes32& c = values[i + 2];
    Bytes32 expected{}, actual{};
    crypto_core_ed25519_scalar_add(expected.data(), a.data(), b.data());
    Crypto::addScalars(actual.data(), a.data(), b.data());
    EXPECT_EQ(actual, expected);
    crypto_core_ed25519_scalar_sub(expected.data(), a.data(), b.data());
    Crypto::subScalars(actual.data(), a.data(), b.data());
    EXPECT_EQ(actual, expected);
    // mulSubScalars yields c - a * b, which takes two calls in sodium.
    Bytes32 product{};
    crypto_core_ed25519_scalar_mul(product.data(), a.data(), b.data());
    crypto_core_ed25519_scalar_sub(expected.data(), c.data(), product.data());
    Crypto::mulSubScalars(actual.data(), a.data(), b.data(), c.data());
    EXPECT_EQ(actual, expected);
  }
}

TEST(ScalarTest, ArithmeticReducesUnreducedInputs) {
  // Outside the documented use, but the results must still be the values modulo l.
  RandomBytes random(23);
  for (int i = 0; i < 50; ++i) {
    const Bytes32 a = random.next<32>(), b = random.next<32>(), c = random.next<32>();
    Bytes32 ra = a, rb = b, rc = c;
    Crypto::reduceScalar32(ra.data());
    Crypto::reduceScalar32(rb.data());
    Crypto::reduceScalar32(rc.data());
    Bytes32 x{}, y{};
    Crypto::addScalars(x.data(), a.data(), b.data());
    Crypto::addScalars(y.data(), ra.data(), rb.data());
    EXPECT_EQ(x, y);
    Crypto::subScalars(x.data(), a.data(), b.data());
    Crypto::subScalars(y.data(), ra.data(), rb.data());
    EXPECT_EQ(x, y);
    Crypto::mulSubScalars(x.data(), a.data(), b.data(), c.data());
    Crypto::mulSubScalars(y.data(), ra.data(), rb.data(), rc.data());
    EXPECT_EQ(x, y);
  }
}

TEST(ScalarTest, NonZeroTest) {
  EXPECT_EQ(Crypto::scalarIsNonZero(Bytes32{}.data()), 0);
  // Sets one bit at a time, the lowest and the highest of each byte, so a byte left out of the
  // check would show.
  for (int i = 0; i < 32; ++i) {
    for (uint8_t bit : {uint8_t(1), uint8_t(0x80)}) {
      Bytes32 value{};
      value[i] = bit;
      EXPECT_NE(Crypto::scalarIsNonZero(value.data()), 0);
    }
  }
}

} // namespace
