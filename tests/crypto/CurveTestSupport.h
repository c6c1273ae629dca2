/*
 * Gives the curve tests value-type byte arrays that can be compared, copied and printed, in place
 * of the raw pointers the Crypto functions take. Inputs come from hex or from a seeded generator,
 * pass through decodeOrDie into curve points, and return through encode, where equal points have
 * equal bytes whatever their internal coordinates.
 */
#pragma once

// Shared helpers of the curve, key and signature tests: hex, deterministic random bytes,
// and conversions to and from the encoded form.

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "crypto/Curve.h"

namespace CurveTest {

using Bytes32 = std::array<uint8_t, 32>;
using Bytes64 = std::array<uint8_t, 64>;

inline uint8_t hexNibble(char c) {
  // Setting bit 0x20 folds upper case into lower: 'B' becomes 'b' and gives 11. The character is
  // not checked.
  return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

template <size_t N> std::array<uint8_t, N> fromHex(const std::string& hex) {
  std::array<uint8_t, N> out{};
  // A short string leaves the remaining bytes zero, so fromHex<32>("04") is the little-endian
  // scalar 4. Digits beyond N bytes are ignored.
  for (size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i) {
    out[i] = static_cast<uint8_t>(hexNibble(hex[2 * i]) << 4 | hexNibble(hex[2 * i + 1]));
  }
  return out;
}

template <size_t N> std::string toHex(const std::array<uint8_t, N>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// l, the group order, little-endian.
inline Bytes32 groupOrder() {
  return fromHex<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
}

// The same seed and order of calls give the same bytes, so an added or moved call changes the
// values drawn after it.
class RandomBytes {
public:
  explicit RandomBytes(uint64_t seed) : engine(seed) {}

  template <size_t N> std::array<uint8_t, N> next() {
    std::array<uint8_t, N> out{};
    for (auto& b : out) {
      b = static_cast<uint8_t>(engine());
    }
    return out;
  }

  // A scalar below 2^252, hence reduced.
  Bytes32 smallScalar() {
    Bytes32 s = next<32>();
    s[31] &= 0x0f;
    return s;
  }

private:
  std::mt19937_64 engine;
};

inline Bytes32 encode(const Crypto::ProjectivePoint& point) {
  Bytes32 out{};
  Crypto::encodePoint(out.data(), point);
  return out;
}

inline Bytes32 encode(const Crypto::ExtendedPoint& point) {
  Bytes32 out{};
  Crypto::encodePoint(out.data(), point);
  return out;
}

// Throws on a bad encoding, which fails the running test at once.
inline Crypto::ExtendedPoint decodeOrDie(const Bytes32& bytes) {
  Crypto::ExtendedPoint point{};
  if (!Crypto::decodePoint(point, bytes.data())) {
    throw std::runtime_error("test point does not decode: " + toHex(bytes));
  }
  return point;
}

} // namespace CurveTest
