#pragma once

// Arithmetic modulo p = 2^255 - 19 on five 51-bit limbs, inline so that the point formulas
// compile into straight-line code. Internal to the curve code: nothing outside src/crypto
// includes this file.
//
// Limb bounds (each operation states what it accepts and gives):
//   "tight":  every limb < 2^51 + 2^18, what mul, square, carry, neg and sub give;
//   "loose":  every limb < 2^54, what mul and square accept.
// add of two tight values is < 2^52 + 2^19; subLoose accepts such a value as subtrahend.
// In the sanitizer build every operation checks its inputs against these bounds.

#include <cstdint>
#include <cstdlib>

#include "crypto/Curve.h"

namespace Crypto {
namespace Field {

using uint128 = unsigned __int128;

#define VASTRELON_FIELD_INLINE __attribute__((always_inline)) inline

constexpr uint64_t MASK51 = (uint64_t(1) << 51) - 1;

#ifdef VASTRELON_SANITIZE
constexpr void requireBelow(const FieldElement& a, uint64_t bound) {
  for (uint64_t limb : a.limb) {
    if (limb >= bound) {
      std::abort();
    }
  }
}
#define VASTRELON_FIELD_BOUND(a, bound) ::Crypto::Field::requireBelow((a), (bound))
#else
#define VASTRELON_FIELD_BOUND(a, bound) ((void)0)
#endif

constexpr uint64_t TIGHT_BOUND = (uint64_t(1) << 51) + (uint64_t(1) << 18);
constexpr uint64_t SUM_BOUND = (uint64_t(1) << 52) + (uint64_t(1) << 19);
constexpr uint64_t LOOSE_BOUND = uint64_t(1) << 54;

constexpr FieldElement zero() {
  return FieldElement{{0, 0, 0, 0, 0}};
}

constexpr FieldElement one() {
  return FieldElement{{1, 0, 0, 0, 0}};
}

constexpr FieldElement fromSmall(uint64_t value) {
  return FieldElement{{value, 0, 0, 0, 0}};
}

// One parallel carry pass: limbs below 2^64 in, tight out.
VASTRELON_FIELD_INLINE constexpr FieldElement carry(const FieldElement& a) {
  return FieldElement{{(a.limb[0] & MASK51) + 19 * (a.limb[4] >> 51), (a.limb[1] & MASK51) + (a.limb[0] >> 51),
                       (a.limb[2] & MASK51) + (a.limb[1] >> 51), (a.limb[3] & MASK51) + (a.limb[2] >> 51),
                       (a.limb[4] & MASK51) + (a.limb[3] >> 51)}};
}

VASTRELON_FIELD_INLINE constexpr FieldElement add(const FieldElement& a, const FieldElement& b) {
  return FieldElement{{a.limb[0] + b.limb[0], a.limb[1] + b.limb[1], a.limb[2] + b.limb[2], a.limb[3] + b.limb[3],
                       a.limb[4] + b.limb[4]}};
}

// a - b for a loose and b tight: adds 2p limb by limb, then carries.
VASTRELON_FIELD_INLINE constexpr FieldElement sub(const FieldElement& a, const FieldElement& b) {
  VASTRELON_FIELD_BOUND(a, LOOSE_BOUND);
  VASTRELON_FIELD_BOUND(b, TIGHT_BOUND);
  constexpr uint64_t twoP0 = 2 * ((uint64_t(1) << 51) - 19);
  constexpr uint64_t twoP = 2 * ((uint64_t(1) << 51) - 1);
  return carry(FieldElement{{a.limb[0] + twoP0 - b.limb[0], a.limb[1] + twoP - b.limb[1], a.limb[2] + twoP - b.limb[2],
                             a.limb[3] + twoP - b.limb[3], a.limb[4] + twoP - b.limb[4]}});
}

// a - b for a tight or a sum of two tight values, b below 2^53 - 76: adds 4p, no carry.
// The result is loose and may only feed mul or square.
VASTRELON_FIELD_INLINE constexpr FieldElement subLoose(const FieldElement& a, const FieldElement& b) {
  VASTRELON_FIELD_BOUND(a, SUM_BOUND);
  VASTRELON_FIELD_BOUND(b, (uint64_t(1) << 53) - 76);
  constexpr uint64_t fourP0 = 4 * ((uint64_t(1) << 51) - 19);
  constexpr uint64_t fourP = 4 * ((uint64_t(1) << 51) - 1);
  return FieldElement{{a.limb[0] + fourP0 - b.limb[0], a.limb[1] + fourP - b.limb[1], a.limb[2] + fourP - b.limb[2],
                       a.limb[3] + fourP - b.limb[3], a.limb[4] + fourP - b.limb[4]}};
}

// -a for a tight, tight out.
VASTRELON_FIELD_INLINE constexpr FieldElement neg(const FieldElement& a) {
  constexpr uint64_t twoP0 = 2 * ((uint64_t(1) << 51) - 19);
  constexpr uint64_t twoP = 2 * ((uint64_t(1) << 51) - 1);
  return carry(
      FieldElement{{twoP0 - a.limb[0], twoP - a.limb[1], twoP - a.limb[2], twoP - a.limb[3], twoP - a.limb[4]}});
}

// Two parallel carry passes over the five 128-bit column sums of a product.
VASTRELON_FIELD_INLINE constexpr FieldElement reduceColumns(uint128 r0, uint128 r1, uint128 r2, uint128 r3,
                                                            uint128 r4) {
  FieldElement t{{(static_cast<uint64_t>(r0) & MASK51) + 19 * static_cast<uint64_t>(r4 >> 51),
                  (static_cast<uint64_t>(r1) & MASK51) + static_cast<uint64_t>(r0 >> 51),
                  (static_cast<uint64_t>(r2) & MASK51) + static_cast<uint64_t>(r1 >> 51),
                  (static_cast<uint64_t>(r3) & MASK51) + static_cast<uint64_t>(r2 >> 51),
                  (static_cast<uint64_t>(r4) & MASK51) + static_cast<uint64_t>(r3 >> 51)}};
  return carry(t);
}

// a * b for loose inputs, tight out.
VASTRELON_FIELD_INLINE constexpr FieldElement mul(const FieldElement& a, const FieldElement& b) {
  VASTRELON_FIELD_BOUND(a, LOOSE_BOUND);
  VASTRELON_FIELD_BOUND(b, LOOSE_BOUND);
  const uint64_t a0 = a.limb[0], a1 = a.limb[1], a2 = a.limb[2], a3 = a.limb[3], a4 = a.limb[4];
  const uint64_t b0 = b.limb[0], b1 = b.limb[1], b2 = b.limb[2], b3 = b.limb[3], b4 = b.limb[4];
  const uint64_t b1_19 = 19 * b1, b2_19 = 19 * b2, b3_19 = 19 * b3, b4_19 = 19 * b4;
  const uint128 r0 =
      uint128(a0) * b0 + uint128(a1) * b4_19 + uint128(a2) * b3_19 + uint128(a3) * b2_19 + uint128(a4) * b1_19;
  const uint128 r1 =
      uint128(a0) * b1 + uint128(a1) * b0 + uint128(a2) * b4_19 + uint128(a3) * b3_19 + uint128(a4) * b2_19;
  const uint128 r2 = uint128(a0) * b2 + uint128(a1) * b1 + uint128(a2) * b0 + uint128(a3) * b4_19 + uint128(a4) * b3_19;
  const uint128 r3 = uint128(a0) * b3 + uint128(a1) * b2 + uint128(a2) * b1 + uint128(a3) * b0 + uint128(a4) * b4_19;
  const uint128 r4 = uint128(a0) * b4 + uint128(a1) * b3 + uint128(a2) * b2 + uint128(a3) * b1 + uint128(a4) * b0;
  return reduceColumns(r0, r1, r2, r3, r4);
}

// a^2 for a loose input, tight out.
VASTRELON_FIELD_INLINE constexpr FieldElement square(const FieldElement& a) {
  VASTRELON_FIELD_BOUND(a, LOOSE_BOUND);
  const uint64_t a0 = a.limb[0], a1 = a.limb[1], a2 = a.limb[2], a3 = a.limb[3], a4 = a.limb[4];
  const uint64_t d0 = 2 * a0, d1 = 2 * a1, d2 = 2 * a2, d3 = 2 * a3;
  const uint64_t a3_19 = 19 * a3, a4_19 = 19 * a4;
  const uint128 r0 = uint128(a0) * a0 + uint128(d1) * a4_19 + uint128(d2) * a3_19;
  const uint128 r1 = uint128(d0) * a1 + uint128(d2) * a4_19 + uint128(a3) * a3_19;
  const uint128 r2 = uint128(d0) * a2 + uint128(a1) * a1 + uint128(d3) * a4_19;
  const uint128 r3 = uint128(d0) * a3 + uint128(d1) * a2 + uint128(a4) * a4_19;
  const uint128 r4 = uint128(d0) * a4 + uint128(d1) * a3 + uint128(a2) * a2;
  return reduceColumns(r0, r1, r2, r3, r4);
}

// a^(2^count) by repeated squaring.
constexpr FieldElement squareTimes(FieldElement a, int count) {
  for (int i = 0; i < count; ++i) {
    a = square(a);
  }
  return a;
}

// Carries limb 0 into 1, 1 into 2, 2 into 3 and 3 into 4, one after the other; limb 4 keeps
// its high bits.
constexpr void carryUpward(FieldElement& t) {
  t.limb[1] += t.limb[0] >> 51;
  t.limb[0] &= MASK51;
  t.limb[2] += t.limb[1] >> 51;
  t.limb[1] &= MASK51;
  t.limb[3] += t.limb[2] >> 51;
  t.limb[2] &= MASK51;
  t.limb[4] += t.limb[3] >> 51;
  t.limb[3] &= MASK51;
}

// The unique representative in [0, p), limbs strictly below 2^51.
constexpr FieldElement canonical(const FieldElement& a) {
  FieldElement t = carry(a);
  // Sequential carries leave a value below 2^255 + 2^52, hence below 2p.
  carryUpward(t);
  t.limb[0] += 19 * (t.limb[4] >> 51);
  t.limb[4] &= MASK51;
  t.limb[1] += t.limb[0] >> 51;
  t.limb[0] &= MASK51;
  // q = 1 exactly when the value is at least p.
  uint64_t q = (t.limb[0] + 19) >> 51;
  q = (t.limb[1] + q) >> 51;
  q = (t.limb[2] + q) >> 51;
  q = (t.limb[3] + q) >> 51;
  q = (t.limb[4] + q) >> 51;
  t.limb[0] += 19 * q;
  carryUpward(t);
  t.limb[4] &= MASK51;
  return t;
}

inline uint64_t load64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

// Bits 0-254 of 32 little-endian bytes; bit 255 is ignored.
inline FieldElement fromBytes(const uint8_t bytes[32]) {
  return FieldElement{{load64(bytes) & MASK51, (load64(bytes + 6) >> 3) & MASK51, (load64(bytes + 12) >> 6) & MASK51,
                       (load64(bytes + 19) >> 1) & MASK51, (load64(bytes + 24) >> 12) & MASK51}};
}

inline void toBytes(uint8_t bytes[32], const FieldElement& a) {
  const FieldElement t = canonical(a);
  const uint64_t words[4] = {t.limb[0] | (t.limb[1] << 51), (t.limb[1] >> 13) | (t.limb[2] << 38),
                             (t.limb[2] >> 26) | (t.limb[3] << 25), (t.limb[3] >> 39) | (t.limb[4] << 12)};
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 8; ++i) {
      bytes[8 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
    }
  }
}

constexpr bool isZero(const FieldElement& a) {
  const FieldElement t = canonical(a);
  return (t.limb[0] | t.limb[1] | t.limb[2] | t.limb[3] | t.limb[4]) == 0;
}

// 1 when the canonical value is odd.
constexpr uint64_t isNegative(const FieldElement& a) {
  return canonical(a).limb[0] & 1;
}

constexpr bool equal(const FieldElement& a, const FieldElement& b) {
  const FieldElement x = canonical(a), y = canonical(b);
  return ((x.limb[0] ^ y.limb[0]) | (x.limb[1] ^ y.limb[1]) | (x.limb[2] ^ y.limb[2]) | (x.limb[3] ^ y.limb[3]) |
          (x.limb[4] ^ y.limb[4])) == 0;
}

// a = choice ? b : a, choice 0 or 1, without a branch.
inline void conditionalMove(FieldElement& a, const FieldElement& b, uint64_t choice) {
  const uint64_t mask = 0 - choice;
  for (int i = 0; i < 5; ++i) {
    a.limb[i] ^= mask & (a.limb[i] ^ b.limb[i]);
  }
}

// z^(2^250 - 1) and z^11, the common start of inversion and of the square-root power.
constexpr FieldElement pow2_250_1(const FieldElement& z, FieldElement& z11) {
  const FieldElement z2 = square(z);
  const FieldElement z9 = mul(squareTimes(z2, 2), z);
  z11 = mul(z9, z2);
  const FieldElement z2_5_0 = mul(square(z11), z9);
  const FieldElement z2_10_0 = mul(squareTimes(z2_5_0, 5), z2_5_0);
  const FieldElement z2_20_0 = mul(squareTimes(z2_10_0, 10), z2_10_0);
  const FieldElement z2_40_0 = mul(squareTimes(z2_20_0, 20), z2_20_0);
  const FieldElement z2_50_0 = mul(squareTimes(z2_40_0, 10), z2_10_0);
  const FieldElement z2_100_0 = mul(squareTimes(z2_50_0, 50), z2_50_0);
  const FieldElement z2_200_0 = mul(squareTimes(z2_100_0, 100), z2_100_0);
  return mul(squareTimes(z2_200_0, 50), z2_50_0);
}

// z^(p - 2) = 1/z (0 for z = 0); constant time.
constexpr FieldElement invert(const FieldElement& z) {
  FieldElement z11{};
  const FieldElement t = pow2_250_1(z, z11);
  return mul(squareTimes(t, 5), z11);
}

// z^((p - 5) / 8) = z^(2^252 - 3), the power behind square roots of fractions.
constexpr FieldElement powP58(const FieldElement& z) {
  FieldElement z11{};
  const FieldElement t = pow2_250_1(z, z11);
  return mul(squareTimes(t, 2), z);
}

} // namespace Field
} // namespace Crypto
