/*
 * Implements point arithmetic on the Edwards form of Curve25519: decoding, encoding, scalar
 * multiplication, a subgroup check and a map from 32 bytes to a point. Additions and doublings
 * yield a CompletedPoint, which is converted to a ProjectivePoint when a doubling follows and to
 * an ExtendedPoint when an addition follows; CachedPoint and PrecomputedPoint are the prepared
 * second operands. Multiplication by one scalar uses signed radix-16 digits and masked table
 * reads, while the two-scalar sums and the subgroup check use non-adjacent forms and branch on the
 * digits. The base point tables are built once, on first use, and shared by later calls.
 */
#include "crypto/Curve.h"

#include <array>
#include <cstring>

#include "crypto/Scalar.h"
#include "crypto/internal/FieldArithmetic.h"

namespace Crypto {

namespace {

using namespace Field;

// ---------------------------------------------------------------------------------------
// Constants, each computed here from its definition.

// d = -121665 / 121666.
constexpr FieldElement D = canonical(mul(neg(fromSmall(121665)), invert(fromSmall(121666))));
// Folded into T2d and xy2d in advance, which saves a multiplication in each addition.
constexpr FieldElement D2 = canonical(add(D, D));

// 2^((p - 1) / 4) = 2^(2^253 - 5), a square root of -1, taken with even canonical value.
constexpr FieldElement computeSqrtMinusOne() {
  const FieldElement two = fromSmall(2);
  // powP58 raises to (p - 5) / 8 = 2^252 - 3. Squaring makes the exponent 2^253 - 6, and the extra
  // factor 2 makes it 2^253 - 5.
  const FieldElement root = canonical(mul(square(powP58(two)), two));
  return (root.limb[0] & 1) ? canonical(neg(root)) : root;
}
constexpr FieldElement SQRT_MINUS_ONE = computeSqrtMinusOne();

// The square root of x with even canonical value (p = 5 mod 8: x^((p+3)/8), times i if needed).
constexpr FieldElement sqrtEven(const FieldElement& x) {
  // For a square x the candidate's square is x or -x, and the factor i turns the second case into
  // the first. The final result is not checked, so x must be a square.
  FieldElement root = mul(powP58(x), x);
  if (!equal(square(root), x)) {
    root = mul(root, SQRT_MINUS_ONE);
  }
  root = canonical(root);
  return (root.limb[0] & 1) ? canonical(neg(root)) : root;
}

constexpr uint64_t MONTGOMERY_A = 486662;
constexpr FieldElement A_TIMES_A_PLUS_2 = fromSmall(MONTGOMERY_A * (MONTGOMERY_A + 2));
// The four factors are the roots of -2A(A+2), 2A(A+2), -iA(A+2) and iA(A+2), with i =
// SQRT_MINUS_ONE. mapToPoint picks one according to which root its exponentiation produced.
constexpr FieldElement MAP_C1 = sqrtEven(neg(add(A_TIMES_A_PLUS_2, A_TIMES_A_PLUS_2)));
constexpr FieldElement MAP_C2 = sqrtEven(carry(add(A_TIMES_A_PLUS_2, A_TIMES_A_PLUS_2)));
constexpr FieldElement MAP_C3 = sqrtEven(neg(mul(SQRT_MINUS_ONE, A_TIMES_A_PLUS_2)));
constexpr FieldElement MAP_C4 = sqrtEven(mul(SQRT_MINUS_ONE, A_TIMES_A_PLUS_2));
constexpr FieldElement MINUS_A = neg(fromSmall(MONTGOMERY_A));
constexpr FieldElement MINUS_2A = neg(fromSmall(2 * MONTGOMERY_A));
constexpr FieldElement TWO_A_SQUARED = carry(fromSmall(2 * MONTGOMERY_A * MONTGOMERY_A));

// ---------------------------------------------------------------------------------------
// Point formulas (a = -1 twisted Edwards, extended coordinates). The comments name the
// quantities of the unified addition: x3 = E/G, y3 = H/F.

inline ExtendedPoint identityExtended() {
  return ExtendedPoint{zero(), one(), one(), zero()};
}

// The point (0, 1) in cached form: Y + X and Y - X are both 1, and the product term is 0.
inline CachedPoint identityCached() {
  return CachedPoint{one(), one(), one(), zero()};
}

inline PrecomputedPoint identityPrecomputed() {
  return PrecomputedPoint{one(), one(), zero()};
}

// A completed point stands for x = X/Z, y = Y/T; multiplying through by Z and T gives both the
// denominator ZT. Three multiplications are enough when a doubling follows, as doubling does not
// read T.
inline ProjectivePoint completedToProjective(const CompletedPoint& p) {
  return ProjectivePoint{mul(p.X, p.T), mul(p.Y, p.Z), mul(p.Z, p.T)};
}

// The fourth multiplication supplies T = xy * ZT = XY, which the addition formulas read.
inline ExtendedPoint completedToExtended(const CompletedPoint& p) {
  return ExtendedPoint{mul(p.X, p.T), mul(p.Y, p.Z), mul(p.Z, p.T), mul(p.X, p.Y)};
}

inline ProjectivePoint extendedToProjective(const ExtendedPoint& p) {
  return ProjectivePoint{p.X, p.Y, p.Z};
}

inline CachedPoint extendedToCached(const ExtendedPoint& p) {
  return CachedPoint{add(p.Y, p.X), sub(p.Y, p.X), p.Z, mul(p.T, D2)};
}

// The formula also holds when both points are equal or one is the identity, so callers need no
// special cases for them.
inline CompletedPoint addCached(const ExtendedPoint& p, const CachedPoint& q) {
  const FieldElement a = mul(sub(p.Y, p.X), q.YMinusX);
  const FieldElement b = mul(add(p.Y, p.X), q.YPlusX);
  const FieldElement c = mul(p.T, q.T2d);
  const FieldElement zz = mul(p.Z, q.Z);
  const FieldElement d = add(zz, zz);
  return CompletedPoint{sub(b, a), add(b, a), add(d, c), subLoose(d, c)};
}

// Negating q exchanges Y + X with Y - X and flips the sign of T2d; hence the crossed factors and
// the exchanged last two results.
inline CompletedPoint subCached(const ExtendedPoint& p, const CachedPoint& q) {
  const FieldElement a = mul(sub(p.Y, p.X), q.YPlusX);
  const FieldElement b = mul(add(p.Y, p.X), q.YMinusX);
  const FieldElement c = mul(p.T, q.T2d);
  const FieldElement zz = mul(p.Z, q.Z);
  const FieldElement d = add(zz, zz);
  return CompletedPoint{sub(b, a), add(b, a), subLoose(d, c), add(d, c)};
}

// Table entries have Z = 1, so 2 * Z1 * Z2 is just p.Z doubled, one multiplication less than
// addCached.
inline CompletedPoint addPrecomputed(const ExtendedPoint& p, const PrecomputedPoint& q) {
  const FieldElement a = mul(sub(p.Y, p.X), q.yMinusX);
  const FieldElement b = mul(add(p.Y, p.X), q.yPlusX);
  const FieldElement c = mul(p.T, q.xy2d);
  const FieldElement d = add(p.Z, p.Z);
  return CompletedPoint{sub(b, a), add(b, a), add(d, c), subLoose(d, c)};
}

inline CompletedPoint subPrecomputed(const ExtendedPoint& p, const PrecomputedPoint& q) {
  const FieldElement a = mul(sub(p.Y, p.X), q.yPlusX);
  const FieldElement b = mul(add(p.Y, p.X), q.yMinusX);
  const FieldElement c = mul(p.T, q.xy2d);
  const FieldElement d = add(p.Z, p.Z);
  return CompletedPoint{sub(b, a), add(b, a), subLoose(d, c), add(d, c)};
}

// 2P from (X : Y : Z): E = 2XY, G = Y^2 - X^2, H = -(X^2 + Y^2), F = G - 2Z^2, with the
// signs of H and F both flipped.
inline CompletedPoint doublePoint(const ProjectivePoint& p) {
  const FieldElement xx = square(p.X);
  const FieldElement yy = square(p.Y);
  const FieldElement zz = square(p.Z);
  const FieldElement zz2 = add(zz, zz);
  // (X + Y)^2 - (X^2 + Y^2) = 2XY, so a squaring takes the place of a multiplication.
  const FieldElement sumSquared = square(add(p.X, p.Y));
  const FieldElement h = add(yy, xx);
  const FieldElement g = sub(yy, xx);
  return CompletedPoint{subLoose(sumSquared, h), h, g, subLoose(zz2, g)};
}

inline CompletedPoint doublePoint(const ExtendedPoint& p) {
  return doublePoint(extendedToProjective(p));
}

// ---------------------------------------------------------------------------------------
// Constant-time table selection.

// 1 when a == b, for values below 2^63.
inline uint64_t equalMask(uint64_t a, uint64_t b) {
  // Equal values XOR to 0, and 0 - 1 wraps to all ones, whose top bit is 1. Any other XOR below
  // 2^63 keeps the top bit clear after the subtraction. Callers negate the result to get a full
  // mask.
  return ((a ^ b) - 1) >> 63;
}

struct SignedDigit {
  uint64_t magnitude;
  uint64_t negative;
};

// Takes the absolute value without a branch: for -3, negative is 1, -3 ^ -1 is 2, and adding 1
// gives 3. A positive digit passes unchanged.
inline SignedDigit splitDigit(int8_t digit) {
  const int64_t value = digit;
  const uint64_t negative = static_cast<uint64_t>(value) >> 63;
  const uint64_t magnitude =
      static_cast<uint64_t>((value ^ -static_cast<int64_t>(negative)) + static_cast<int64_t>(negative));
  return SignedDigit{magnitude, negative};
}

// Selection reads every entry and keeps one through masks, two limbs per vector operation.
using Lanes = uint64_t __attribute__((vector_size(16)));

// Splits a point into 16-byte pairs of limbs plus a possible odd one: four elements of five limbs
// are 20 words, or 10 pairs; three elements are 15 words, or 7 pairs and a tail.
template <class Point> struct LaneView {
  static constexpr size_t WORDS = sizeof(Point) / sizeof(uint64_t);
  static constexpr size_t PAIRS = WORDS / 2;
  static_assert(sizeof(Point) % sizeof(uint64_t) == 0, "points are arrays of limbs");
};

// table[j] for the one j with magnitude == j + 1, or identity for magnitude 0.
template <class Point> inline Point selectMagnitude(const Point table[8], const Point& identity, uint64_t magnitude) {
  using View = LaneView<Point>;
  Lanes acc[View::PAIRS];
  uint64_t tail = 0;
  {
    // This pass assigns instead of ORing, which is what initialises acc and tail; for a nonzero
    // magnitude it leaves them zero.
    const uint64_t m = 0 - equalMask(magnitude, 0);
    const Lanes mask = {m, m};
    const char* bytes = reinterpret_cast<const char*>(&identity);
#pragma GCC unroll 16
    for (size_t k = 0; k < View::PAIRS; ++k) {
      Lanes v;
      std::memcpy(&v, bytes + 16 * k, 16);
      acc[k] = v & mask;
    }
    if (View::WORDS % 2) {
      uint64_t w;
      std::memcpy(&w, bytes + 16 * View::PAIRS, 8);
      tail = w & m;
    }
  }
#pragma GCC unroll 8
  // At most one mask is all ones, so the OR keeps that entry unchanged. A magnitude above 8 would
  // match nothing and leave all limbs zero, which is not a point, so callers must keep digits
  // within -8..8.
  for (uint64_t j = 0; j < 8; ++j) {
    const uint64_t m = 0 - equalMask(magnitude, j + 1);
    const Lanes mask = {m, m};
    const char* bytes = reinterpret_cast<const char*>(&table[j]);
#pragma GCC unroll 16
    for (size_t k = 0; k < View::PAIRS; ++k) {
      Lanes v;
      std::memcpy(&v, bytes + 16 * k, 16);
      acc[k] |= v & mask;
    }
    if (View::WORDS % 2) {
      uint64_t w;
      std::memcpy(&w, bytes + 16 * View::PAIRS, 8);
      tail |= w & m;
    }
  }
  Point result;
  char* out = reinterpret_cast<char*>(&result);
#pragma GCC unroll 16
  for (size_t k = 0; k < View::PAIRS; ++k) {
    std::memcpy(out + 16 * k, &acc[k], 16);
  }
  if (View::WORDS % 2) {
    std::memcpy(out + 16 * View::PAIRS, &tail, 8);
  }
  return result;
}

inline void conditionalSwap(FieldElement& a, FieldElement& b, uint64_t choice) {
  // choice must be 0 or 1; it becomes an all-zero or all-one mask, so the same operations run
  // either way.
  const uint64_t mask = 0 - choice;
  for (int i = 0; i < 5; ++i) {
    const uint64_t x = mask & (a.limb[i] ^ b.limb[i]);
    a.limb[i] ^= x;
    b.limb[i] ^= x;
  }
}

// digit * P from the table 1P..8P, digit in -8..8.
inline PrecomputedPoint selectPrecomputed(const PrecomputedPoint table[8], int8_t digit) {
  const SignedDigit d = splitDigit(digit);
  PrecomputedPoint result = selectMagnitude(table, identityPrecomputed(), d.magnitude);
  // -Q has y + x and y - x exchanged and xy2d negated. The negated value is computed for either
  // sign, and only the masked move depends on it.
  conditionalSwap(result.yPlusX, result.yMinusX, d.negative);
  conditionalMove(result.xy2d, neg(result.xy2d), d.negative);
  return result;
}

inline CachedPoint selectCached(const CachedPoint table[8], int8_t digit) {
  const SignedDigit d = splitDigit(digit);
  CachedPoint result = selectMagnitude(table, identityCached(), d.magnitude);
  conditionalSwap(result.YPlusX, result.YMinusX, d.negative);
  conditionalMove(result.T2d, neg(result.T2d), d.negative);
  return result;
}

// 64 signed radix-16 digits, each in -8..7 except the last, which is 0..8 for a scalar below
// 2^255 and at most 16 otherwise.
inline void radix16Digits(int8_t digits[64], const uint8_t scalar[32]) {
  for (int i = 0; i < 32; ++i) {
    digits[2 * i] = static_cast<int8_t>(scalar[i] & 15);
    digits[2 * i + 1] = static_cast<int8_t>(scalar[i] >> 4);
  }
  int8_t carryDigit = 0;
  for (int i = 0; i < 63; ++i) {
    digits[i] = static_cast<int8_t>(digits[i] + carryDigit);
    // A digit of 8 or more becomes itself minus 16 and carries 1. Scalar 31 starts as 15, 1 and
    // ends as -1, 2, since -1 + 2 * 16 = 31.
    carryDigit = static_cast<int8_t>((digits[i] + 8) >> 4);
    digits[i] = static_cast<int8_t>(digits[i] - (carryDigit << 4));
  }
  // The last digit keeps its carry because there is no further position to pass it to; this is why
  // it can exceed 7.
  digits[63] = static_cast<int8_t>(digits[63] + carryDigit);
}

// Width-5 non-adjacent form: odd digits of magnitude at most 15, each followed by at least
// four zeros; 257 digits cover any 256-bit scalar.
constexpr int NAF_LENGTH = 257;

// Returns count bits starting at position, lowest bit first in value. Bits from 256 on read as
// zero, which lets windows run past the end of the scalar.
constexpr uint32_t scalarBits(const uint8_t scalar[32], int position, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    const int bit = position + i;
    value = (value << 1) | (bit < 256 ? (scalar[bit >> 3] >> (bit & 7)) & 1u : 0u);
  }
  return value;
}

struct NafDigits {
  int8_t digit[NAF_LENGTH];
};

constexpr NafDigits nafDigits(const uint8_t scalar[32]) {
  NafDigits naf{};
  uint32_t carryBit = 0;
  int position = 0;
  while (position < NAF_LENGTH) {
    // When bit and carry agree, their sum is 0 or 2: the digit here is zero and the carry passes
    // on unchanged.
    if (scalarBits(scalar, position, 1) == carryBit) {
      ++position;
      continue;
    }
    const int width = NAF_LENGTH - position < 5 ? NAF_LENGTH - position : 5;
    // word is odd here, 1 to 31. Above 15 it drops by 32 and carries into the next window: scalar
    // 31 gives digit -1 at position 0 and digit 1 at position 5, as 32 - 1 = 31.
    int32_t word = static_cast<int32_t>(scalarBits(scalar, position, width) + carryBit);
    carryBit = (word >> 4) & 1;
    word -= static_cast<int32_t>(carryBit << 5);
    naf.digit[position] = static_cast<int8_t>(word);
    position += width;
  }
  return naf;
}

// ---------------------------------------------------------------------------------------
// Fixed-base tables, built on first use: multiples 1..8 of 256^k G for k = 0..31, and the
// odd multiples G, 3G, ..., 15G.

struct BaseTables {
  // powers[k][j] is (j + 1) * 256^k * G; radix-16 digits 2k and 2k + 1 both read row k.
  PrecomputedPoint powers[32][8];
  PrecomputedPoint oddMultiples[8];
};

ExtendedPoint basePoint() {
  // y = 4/5, x the even root.
  const FieldElement y = mul(fromSmall(4), invert(fromSmall(5)));
  uint8_t bytes[32];
  toBytes(bytes, y);
  ExtendedPoint g{};
  decodePoint(g, bytes);
  return g;
}

// Computes all 264 points in extended coordinates first, so that bringing them to Z = 1 costs a
// single inversion.
BaseTables buildBaseTables() {
  constexpr int count = 32 * 8 + 8;
  std::array<ExtendedPoint, count> points{};
  ExtendedPoint power = basePoint();
  for (int k = 0; k < 32; ++k) {
    const CachedPoint step = extendedToCached(power);
    points[8 * k] = power;
    for (int j = 1; j < 8; ++j) {
      points[8 * k + j] = completedToExtended(addCached(points[8 * k + j - 1], step));
    }
    // Eight doublings multiply by 256 and give the first point of the next row.
    for (int i = 0; i < 8; ++i) {
      power = completedToExtended(doublePoint(power));
    }
  }
  ExtendedPoint g = points[0];
  const CachedPoint twoG = extendedToCached(completedToExtended(doublePoint(g)));
  points[256] = g;
  for (int j = 1; j < 8; ++j) {
    points[256 + j] = completedToExtended(addCached(points[256 + j - 1], twoG));
  }

  // One inversion for all: prefix products, then walk back.
  std::array<FieldElement, count> prefix{};
  FieldElement running = one();
  for (int i = 0; i < count; ++i) {
    prefix[i] = running;
    running = mul(running, points[i].Z);
  }
  FieldElement inverse = invert(running);
  BaseTables tables{};
  for (int i = count - 1; i >= 0; --i) {
    // At this step inverse is 1 / (Z0 * ... * Zi) and prefix[i] is Z0 * ... * Z(i-1), so their
    // product is 1 / Zi. The next line removes Zi from inverse. One zero Z would spoil every
    // entry.
    const FieldElement zInverse = mul(inverse, prefix[i]);
    inverse = mul(inverse, points[i].Z);
    const FieldElement x = canonical(mul(points[i].X, zInverse));
    const FieldElement y = canonical(mul(points[i].Y, zInverse));
    const PrecomputedPoint entry{canonical(add(y, x)), canonical(sub(y, x)), canonical(mul(mul(x, y), D2))};
    if (i < 256) {
      tables.powers[i / 8][i % 8] = entry;
    } else {
      tables.oddMultiples[i - 256] = entry;
    }
  }
  return tables;
}

const BaseTables& baseTables() {
  // C++ initialises a local static once even with concurrent callers; the first call pays for the
  // build and the others wait for it.
  static const BaseTables tables = buildBaseTables();
  return tables;
}

// ---------------------------------------------------------------------------------------
// Subgroup check: l in width-5 non-adjacent form, computed at compile time.

constexpr uint8_t GROUP_ORDER[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

constexpr NafDigits ORDER_NAF = nafDigits(GROUP_ORDER);

constexpr int topDigit(const NafDigits& naf) {
  int top = NAF_LENGTH - 1;
  while (top > 0 && naf.digit[top] == 0) {
    --top;
  }
  return top;
}

constexpr int ORDER_NAF_TOP = topDigit(ORDER_NAF);
static_assert(ORDER_NAF.digit[0] != 0, "l is odd, so its last step is an addition");

// table holds odd multiples and nonzero digits are odd, so halving gives the index: 1 maps to 0, 3
// to 1, 15 to 7. A zero digit leaves t as it is.
inline void addNafDigit(CompletedPoint& t, int8_t digit, const CachedPoint table[8]) {
  if (digit > 0) {
    t = addCached(completedToExtended(t), table[digit / 2]);
  } else if (digit < 0) {
    t = subCached(completedToExtended(t), table[-digit / 2]);
  }
}

inline void addNafDigit(CompletedPoint& t, int8_t digit, const PrecomputedPoint table[8]) {
  if (digit > 0) {
    t = addPrecomputed(completedToExtended(t), table[digit / 2]);
  } else if (digit < 0) {
    t = subPrecomputed(completedToExtended(t), table[-digit / 2]);
  }
}

// Computes a * point + b * Q, where second holds the odd multiples of Q. Both scalars share one
// chain of doublings, and each digit is added at its own position. The running time depends on the
// digits of both scalars.
template <class SecondTable> ProjectivePoint doubleScalarmult(const uint8_t a[32], const ExtendedPoint& point,
                                                              const uint8_t b[32], const SecondTable second) {
  const NafDigits aDigits = nafDigits(a);
  const NafDigits bDigits = nafDigits(b);
  OddMultiples first;
  precomputeOddMultiples(first, point);

  int i = NAF_LENGTH - 1;
  // Skips the doublings of the identity above the highest nonzero digit. If both scalars are zero,
  // i ends at -1 and the identity is returned.
  while (i >= 0 && aDigits.digit[i] == 0 && bDigits.digit[i] == 0) {
    --i;
  }
  ProjectivePoint r{zero(), one(), one()};
  for (; i >= 0; --i) {
    CompletedPoint t = doublePoint(r);
    addNafDigit(t, aDigits.digit[i], first.point);
    addNafDigit(t, bDigits.digit[i], second);
    // The next step is a doubling, so T is not computed here; addNafDigit makes the extended form
    // only for a nonzero digit.
    r = completedToProjective(t);
  }
  return r;
}

} // namespace

// ---------------------------------------------------------------------------------------

bool decodePoint(ExtendedPoint& point, const uint8_t bytes[32]) {
  // y must be canonical: reject 2^255 - 19 .. 2^255 - 1.
  bool allOnes = (bytes[31] & 0x7f) == 0x7f && bytes[0] >= 0xed;
  for (int i = 1; i < 31 && allOnes; ++i) {
    allOnes = bytes[i] == 0xff;
  }
  if (allOnes) {
    return false;
  }
  const FieldElement y = fromBytes(bytes);
  const FieldElement yy = square(y);
  // The curve equation solved for x gives x^2 = u / v, with u = y^2 - 1 and v = d * y^2 + 1.
  const FieldElement u = sub(yy, one());
  const FieldElement v = carry(add(mul(D, yy), one()));
  const FieldElement v3 = mul(square(v), v);
  const FieldElement v7 = mul(square(v3), v);
  // The candidate u * v^3 * (u * v^7)^((p-5)/8) joins the division and the square root in one
  // exponentiation.
  FieldElement x = mul(mul(u, v3), powP58(mul(u, v7)));
  const FieldElement vxx = mul(v, square(x));
  // v * x^2 = u means x is the root, and -u means it lacks the factor i. Anything else means u / v
  // is not a square and no curve point has this y.
  if (!isZero(sub(vxx, u))) {
    if (!isZero(add(vxx, u))) {
      return false;
    }
    x = mul(x, SQRT_MINUS_ONE);
  }
  if (isNegative(x) != static_cast<uint64_t>(bytes[31] >> 7)) {
    // x = 0 is its own negative, so a set sign bit cannot be honoured and the encoding is refused.
    if (isZero(x)) {
      return false;
    }
    x = neg(x);
  }
  // point is written only on success; the failing returns leave it untouched.
  point = ExtendedPoint{x, y, one(), mul(x, y)};
  return true;
}

void encodePoint(uint8_t bytes[32], const ProjectivePoint& point) {
  const FieldElement zInverse = invert(point.Z);
  const FieldElement x = mul(point.X, zInverse);
  const FieldElement y = mul(point.Y, zInverse);
  toBytes(bytes, y);
  // A reduced y leaves bit 255 free, and the parity of x goes there for decodePoint to choose
  // between x and -x.
  bytes[31] ^= static_cast<uint8_t>(isNegative(x) << 7);
}

void encodePoint(uint8_t bytes[32], const ExtendedPoint& point) {
  encodePoint(bytes, extendedToProjective(point));
}

// Writes encoding i at out + i * stride, so stride must be at least 32 to keep them from
// overlapping. 70 points take three inversions, for chunks of 32, 32 and 6. A zero Z would spoil
// its whole chunk.
void encodePoints(uint8_t* out, size_t stride, const ProjectivePoint* points, size_t count) {
  // Prefix products of the Z, one inversion, then back: 3 multiplications per point.
  constexpr size_t CHUNK = 32;
  FieldElement prefix[CHUNK];
  for (size_t start = 0; start < count; start += CHUNK) {
    const size_t n = count - start < CHUNK ? count - start : CHUNK;
    const ProjectivePoint* chunk = points + start;
    FieldElement running = one();
    for (size_t i = 0; i < n; ++i) {
      prefix[i] = running;
      running = mul(running, chunk[i].Z);
    }
    FieldElement inverse = invert(running);
    // The decrement inside the condition runs i from n - 1 down to 0 without an unsigned index
    // passing below zero in the body.
    for (size_t i = n; i-- > 0;) {
      const FieldElement zInverse = mul(inverse, prefix[i]);
      inverse = mul(inverse, chunk[i].Z);
      uint8_t* bytes = out + (start + i) * stride;
      toBytes(bytes, mul(chunk[i].Y, zInverse));
      bytes[31] ^= static_cast<uint8_t>(isNegative(mul(chunk[i].X, zInverse)) << 7);
    }
  }
}

ExtendedPoint scalarmultBase(const uint8_t scalar[32]) {
  uint8_t reduced[32];
  // With bit 255 set the top digit could reach 16, beyond the table's 8 multiples. G has order l,
  // so reducing modulo l keeps the result, and the local copy leaves the caller's scalar
  // unchanged.
  if (scalar[31] & 0x80) {
    std::memcpy(reduced, scalar, 32);
    reduceScalar32(reduced);
    scalar = reduced;
  }
  int8_t digits[64];
  radix16Digits(digits, scalar);
  const BaseTables& tables = baseTables();

  // s = sum of e_i 16^i: first the odd positions, times 16, then the even ones.
  ExtendedPoint h = identityExtended();
  for (int i = 1; i < 64; i += 2) {
    // Digit 3 reads row 1: 16^3 = 16 * 256, and the factor 16 comes from the four doublings below.
    h = completedToExtended(addPrecomputed(h, selectPrecomputed(tables.powers[i / 2], digits[i])));
  }
  ProjectivePoint s = completedToProjective(doublePoint(h));
  s = completedToProjective(doublePoint(s));
  s = completedToProjective(doublePoint(s));
  h = completedToExtended(doublePoint(s));
  for (int i = 0; i < 64; i += 2) {
    h = completedToExtended(addPrecomputed(h, selectPrecomputed(tables.powers[i / 2], digits[i])));
  }
  return h;
}

// Computes scalar * point from a table of 1P to 8P, built anew on each call, working from the top
// digit down.
ProjectivePoint scalarmultPoint(const uint8_t scalar[32], const ExtendedPoint& point) {
  CachedPoint table[8];
  table[0] = extendedToCached(point);
  ExtendedPoint multiple = completedToExtended(doublePoint(point));
  table[1] = extendedToCached(multiple);
  for (int j = 2; j < 8; ++j) {
    multiple = completedToExtended(addCached(multiple, table[0]));
    table[j] = extendedToCached(multiple);
  }

  int8_t digits[64];
  radix16Digits(digits, scalar);
  ExtendedPoint h = identityExtended();
  if (digits[63] > 8) {
    // Only scalars with bit 255 set get here; split the top digit as 8 + rest.
    h = completedToExtended(addCached(h, table[7]));
    // The top digit is at most 16, so after 8P has been added to h the rest is at most 8 and fits
    // the table. The scalar is not reduced modulo l, which would change the result for a point
    // outside the prime-order subgroup.
    digits[63] = static_cast<int8_t>(digits[63] - 8);
  }
  for (int i = 63;; --i) {
    const CompletedPoint sum = addCached(h, selectCached(table, digits[i]));
    // The lowest digit has weight 1, so the loop ends before the four doublings that multiply the
    // sum by 16.
    if (i == 0) {
      return completedToProjective(sum);
    }
    ProjectivePoint s = completedToProjective(sum);
    s = completedToProjective(doublePoint(s));
    s = completedToProjective(doublePoint(s));
    s = completedToProjective(doublePoint(s));
    h = completedToExtended(doublePoint(s));
  }
}

// Fills table.point[j] with (2j + 1) * P by adding 2P repeatedly, the layout that addNafDigit
// indexes.
void precomputeOddMultiples(OddMultiples& table, const ExtendedPoint& point) {
  table.point[0] = extendedToCached(point);
  const CachedPoint twice = extendedToCached(completedToExtended(doublePoint(point)));
  ExtendedPoint multiple = point;
  for (int j = 1; j < 8; ++j) {
    multiple = completedToExtended(addCached(multiple, twice));
    table.point[j] = extendedToCached(multiple);
  }
}

ProjectivePoint doubleScalarmultBase(const uint8_t a[32], const ExtendedPoint& point, const uint8_t b[32]) {
  return doubleScalarmult(a, point, b, baseTables().oddMultiples);
}

// Like doubleScalarmultBase but with any second point; q must have been filled by
// precomputeOddMultiples, and can serve several calls.
ProjectivePoint doubleScalarmultPrecomp(const uint8_t a[32], const ExtendedPoint& point, const uint8_t b[32],
                                        const OddMultiples& q) {
  return doubleScalarmult(a, point, b, q.point);
}

// Three doublings multiply by the cofactor 8, which brings any curve point into the prime-order
// subgroup.
ExtendedPoint mul8(const ProjectivePoint& point) {
  ProjectivePoint s = completedToProjective(doublePoint(point));
  s = completedToProjective(doublePoint(s));
  return completedToExtended(doublePoint(s));
}

CachedPoint toCached(const ExtendedPoint& point) {
  return extendedToCached(point);
}

ExtendedPoint toExtended(const CompletedPoint& point) {
  return completedToExtended(point);
}

ProjectivePoint toProjective(const CompletedPoint& point) {
  return completedToProjective(point);
}

ProjectivePoint toProjective(const ExtendedPoint& point) {
  return extendedToProjective(point);
}

CompletedPoint pointAdd(const ExtendedPoint& left, const CachedPoint& right) {
  return addCached(left, right);
}

CompletedPoint pointSub(const ExtendedPoint& left, const CachedPoint& right) {
  return subCached(left, right);
}

// Returns 0 when l * P is the identity and 1 otherwise, so zero means that P belongs to the
// subgroup. table must hold the odd multiples of P.
int checkSubgroup(const OddMultiples& table) {
  // The top digit of l is 1: start from P itself.
  static_assert(ORDER_NAF.digit[ORDER_NAF_TOP] == 1, "l begins with a single 1");
  // Adding P to the identity serves only to turn the cached entry into projective form.
  ProjectivePoint r = extendedToProjective(completedToExtended(addCached(identityExtended(), table.point[0])));
  CompletedPoint t{};
  for (int i = ORDER_NAF_TOP - 1; i >= 0; --i) {
    t = doublePoint(r);
    addNafDigit(t, ORDER_NAF.digit[i], table.point);
    r = completedToProjective(t);
  }
  // The completed form has y = Y / T, so Y = T means y = 1, which only the identity has. Comparing
  // here saves an inversion.
  return equal(t.Y, t.T) ? 0 : 1;
}

// Turns any 32 bytes into a curve point, with no failing case. The result may lie outside the
// prime-order subgroup until it is passed through mul8.
ProjectivePoint mapToPoint(const uint8_t bytes[32]) {
  // All 256 bits: 2^255 is 19 modulo p.
  const FieldElement u = add(fromBytes(bytes), fromSmall(19 * (bytes[31] >> 7)));
  const FieldElement uu = square(u);
  const FieldElement v = add(uu, uu);
  const FieldElement w = carry(add(v, one()));
  const FieldElement x = sub(square(w), mul(TWO_A_SQUARED, uu));
  const FieldElement x3 = mul(square(x), x);
  const FieldElement x7 = mul(square(x3), x);
  // r is the candidate for the square root of w / x, made with one exponentiation as in
  // decodePoint. t = r^2 * x is then w, -w, i * w or -i * w, and the branches below tell these
  // apart.
  const FieldElement r = mul(mul(w, x3), powP58(mul(w, x7)));
  const FieldElement t = mul(square(r), x);

  FieldElement X{}, z{};
  uint64_t sign = 0;
  // With u = 0, w, x, r and t are all 1, so this branch is taken: X and z are 0, and the result is
  // the point (0, -1).
  if (isZero(sub(w, t))) {
    X = mul(mul(r, MAP_C2), u);
    z = mul(MINUS_2A, uu);
  } else if (isZero(add(w, t))) {
    X = mul(mul(r, MAP_C1), u);
    z = mul(MINUS_2A, uu);
  } else {
    const FieldElement ti = mul(t, SQRT_MINUS_ONE);
    // i * t = w means t = -i * w and selects MAP_C4; the remaining case, t = i * w, is taken
    // without a further test.
    X = isZero(sub(w, ti)) ? mul(r, MAP_C4) : mul(r, MAP_C3);
    z = MINUS_A;
    sign = 1;
  }
  // Fixes the parity of X, even for the first two branches and odd for the last, so the result
  // does not depend on which root came out. X = 0 stays 0.
  if (isNegative(X) != sign) {
    X = neg(X);
  }
  const FieldElement Z = carry(add(z, w));
  const FieldElement Y = sub(z, w);
  // X is the affine x while y = (z - w) / (z + w), so X is multiplied by Z to share that
  // denominator.
  return ProjectivePoint{mul(X, Z), Y, Z};
}

} // namespace Crypto
