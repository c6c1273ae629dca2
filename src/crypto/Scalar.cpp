/*
 * Computes modulo the group order l on four 64-bit limbs, least significant first. Each operation
 * loads its bytes into limbs, forms a non-negative number of up to 512 bits, and passes it through
 * one Barrett reduction before storing. Subtractions first add a multiple of l, since the
 * reduction knows no negative numbers. Inputs are loaded into locals before the output is written,
 * which is what allows the two to alias.
 */
#include "crypto/Scalar.h"

#include <array>

#include "crypto/Random.h"

namespace Crypto {

namespace {

using uint128 = unsigned __int128;
using Limbs4 = std::array<uint64_t, 4>;
using Limbs5 = std::array<uint64_t, 5>;
using Limbs8 = std::array<uint64_t, 8>;

// Least significant limb first: the top limb is 2^60, which at weight 2^192 gives the 2^252 term.
constexpr Limbs4 ORDER = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0, 0x1000000000000000ULL};

// floor(2^512 / l), the Barrett constant, by plain long division.
constexpr Limbs5 computeBarrettFactor() {
  Limbs5 quotient{};
  Limbs5 remainder{};
  for (int bit = 512; bit >= 0; --bit) {
    // The dividend 2^512 has a single one bit, so a one is shifted in on the first pass and zeros
    // afterwards.
    uint64_t carryBit = bit == 512 ? 1 : 0;
    for (int i = 0; i < 5; ++i) {
      const uint64_t next = remainder[i] >> 63;
      remainder[i] = (remainder[i] << 1) | carryBit;
      carryBit = next;
    }
    // remainder >= l ?
    Limbs5 difference{};
    uint64_t borrow = 0;
    for (int i = 0; i < 5; ++i) {
      const uint64_t subtrahend = i < 4 ? ORDER[i] : 0;
      const uint128 d = uint128(remainder[i]) - subtrahend - borrow;
      difference[i] = static_cast<uint64_t>(d);
      // A negative difference wraps in 128 bits and sets the whole upper half, so its lowest bit
      // is the borrow.
      borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    if (borrow == 0) {
      remainder = difference;
      // The remainder first reaches l when it is 2^253, at bit 259, so no set bit is lost here;
      // the test keeps the index within the five limbs.
      if (bit < 320) {
        quotient[bit / 64] |= uint64_t(1) << (bit % 64);
      }
    }
  }
  return quotient;
}

constexpr Limbs5 BARRETT_FACTOR = computeBarrettFactor();

// r -= l when r >= l, without a branch. r is below 2^320 and less than 2^64 l.
void subtractOrderIfAbove(Limbs5& r) {
  Limbs5 difference{};
  uint64_t borrow = 0;
  // The subtraction is always carried out, and the mask then picks the old or new limbs, so timing
  // does not show which was kept.
  for (int i = 0; i < 5; ++i) {
    const uint64_t subtrahend = i < 4 ? ORDER[i] : 0;
    const uint128 d = uint128(r[i]) - subtrahend - borrow;
    difference[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  const uint64_t keep = 0 - borrow; // all ones when r < l
  for (int i = 0; i < 5; ++i) {
    r[i] = (r[i] & keep) | (difference[i] & ~keep);
  }
}

// Barrett reduction of a 512-bit number (base 2^64, k = 4).
Limbs4 reduce(const Limbs8& x) {
  // q3 = floor(floor(x / 2^192) * mu / 2^320), at most 2 below floor(x / l).
  uint64_t product[10] = {};
  // Schoolbook product of the top five limbs of x with the constant. Limbs 5 to 9 are the product
  // divided by 2^320.
  for (int i = 0; i < 5; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 5; ++j) {
      // Cannot overflow: (2^64 - 1)^2 + 2 (2^64 - 1) is exactly 2^128 - 1.
      const uint128 t = uint128(x[3 + i]) * BARRETT_FACTOR[j] + product[i + j] + carry;
      product[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    product[i + 5] = carry;
  }
  const uint64_t* q3 = product + 5;
  // r = (x - q3 l) mod 2^320.
  Limbs5 ql{};
  for (int i = 0; i < 5; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 4 && i + j < 5; ++j) {
      const uint128 t = uint128(q3[i]) * ORDER[j] + ql[i + j] + carry;
      ql[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    // Only row 0 ends inside the five limbs; carries of later rows have weight 2^320 or more and
    // drop out of the modulus.
    if (i + 4 < 5) {
      ql[i + 4] += carry;
    }
  }
  Limbs5 r{};
  uint64_t borrow = 0;
  for (int i = 0; i < 5; ++i) {
    // Working modulo 2^320 loses nothing, because the true difference is below 3 l.
    const uint128 d = uint128(x[i]) - ql[i] - borrow;
    r[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  // The quotient may be 2 too small, leaving up to two extra multiples of l, so both subtractions
  // are needed. They always run, whatever the value.
  subtractOrderIfAbove(r);
  subtractOrderIfAbove(r);
  return Limbs4{r[0], r[1], r[2], r[3]};
}

Limbs4 load(const uint8_t bytes[32]) {
  Limbs4 limbs{};
  for (int i = 0; i < 4; ++i) {
    uint64_t word = 0;
    for (int j = 7; j >= 0; --j) {
      word = (word << 8) | bytes[8 * i + j];
    }
    limbs[i] = word;
  }
  return limbs;
}

void store(uint8_t bytes[32], const Limbs4& limbs) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 8; ++j) {
      bytes[8 * i + j] = static_cast<uint8_t>(limbs[i] >> (8 * j));
    }
  }
}

// a + b + c - d over 256-bit values, as a 512-bit number (no wrap: callers keep it positive).
Limbs8 combine(const Limbs4& a, const Limbs4& b, const Limbs4& c, const Limbs4& d) {
  Limbs8 out{};
  uint128 carry = 0;
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    // Three limbs can carry up to 2, so the carry is kept apart from the one-bit borrow.
    const uint128 sum = uint128(a[i]) + b[i] + c[i] + carry;
    const uint128 diff = uint128(static_cast<uint64_t>(sum)) - d[i] - borrow;
    out[i] = static_cast<uint64_t>(diff);
    borrow = static_cast<uint64_t>(diff >> 64) & 1;
    carry = sum >> 64;
  }
  // May wrap to all ones when the low 256 bits come out negative; subScalars then adds its high
  // limb, which brings it back to zero.
  out[4] = static_cast<uint64_t>(carry) - borrow;
  return out;
}

// 16 l: above 2^256, so a + 16 l - b is positive for any 256-bit a and b.
constexpr Limbs4 ORDER_TIMES_16_LOW = {ORDER[0] << 4, (ORDER[1] << 4) | (ORDER[0] >> 60),
                                       (ORDER[2] << 4) | (ORDER[1] >> 60), (ORDER[3] << 4) | (ORDER[2] >> 60)};
constexpr uint64_t ORDER_TIMES_16_HIGH = ORDER[3] >> 60;

} // namespace

void reduceScalar64(uint8_t out[32], const uint8_t in[64]) {
  const Limbs4 low = load(in);
  const Limbs4 high = load(in + 32);
  store(out, reduce(Limbs8{low[0], low[1], low[2], low[3], high[0], high[1], high[2], high[3]}));
}

void reduceScalar32(uint8_t scalar[32]) {
  const Limbs4 s = load(scalar);
  store(scalar, reduce(Limbs8{s[0], s[1], s[2], s[3], 0, 0, 0, 0}));
}

int checkScalar(const uint8_t scalar[32]) {
  const Limbs4 s = load(scalar);
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const uint128 d = uint128(s[i]) - ORDER[i] - borrow;
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  // Subtracting l borrows exactly when the value is below l: l - 1 gives 0, l itself gives 1.
  return static_cast<int>(borrow ^ 1);
}

int scalarIsNonZero(const uint8_t scalar[32]) {
  uint8_t any = 0;
  for (int i = 0; i < 32; ++i) {
    any |= scalar[i];
  }
  // Maps zero to 0 and any other byte to 1 without a branch: 0 + 255 shifts to 0, 1 + 255 = 256
  // shifts to 1.
  return static_cast<int>((static_cast<unsigned>(any) + 0xff) >> 8);
}

void addScalars(uint8_t out[32], const uint8_t a[32], const uint8_t b[32]) {
  store(out, reduce(combine(load(a), load(b), Limbs4{}, Limbs4{})));
}

void subScalars(uint8_t out[32], const uint8_t a[32], const uint8_t b[32]) {
  // Adding 16 l leaves the residue unchanged. For a = 0 and b = 1 the sum is 16 l - 1, which
  // reduces to l - 1.
  Limbs8 x = combine(load(a), ORDER_TIMES_16_LOW, Limbs4{}, load(b));
  x[4] += ORDER_TIMES_16_HIGH;
  store(out, reduce(x));
}

void mulSubScalars(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]) {
  const Limbs4 x = load(a), y = load(b);
  Limbs8 product{};
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      const uint128 t = uint128(x[i]) * y[j] + product[i + j] + carry;
      product[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    product[i + 4] = carry;
  }
  // c + l - (a b mod l) is positive for any c.
  const Limbs4 abReduced = reduce(product);
  store(out, reduce(combine(load(c), ORDER, Limbs4{}, abReduced)));
}

void randomScalar(uint8_t out[32]) {
  // With 512 random bits each residue is hit by either q or q + 1 inputs, q being nearly 2^260, so
  // the bias is negligible. Drawing just 253 bits and reducing them would favour low residues
  // strongly.
  uint8_t wide[64];
  generateRandomBytes(sizeof(wide), wide);
  reduceScalar64(out, wide);
}

} // namespace Crypto
