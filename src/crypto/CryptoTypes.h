#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

namespace Crypto {

// Plain fixed-size byte values of the cryptographic layer. None of them keeps an
// invariant: they are copied, compared and serialized as raw bytes.

struct Hash {
  uint8_t data[32];
};

// An encoded curve point.
struct PublicKey {
  uint8_t data[32];
};

// A scalar modulo the group order.
struct SecretKey {
  uint8_t data[32];
};

// The shared secret of a sender and a receiver, an encoded curve point.
struct KeyDerivation {
  uint8_t data[32];
};

// Marks an output as spent without saying which one; an encoded curve point.
struct KeyImage {
  uint8_t data[32];
};

// One ring member's pair of scalars: c in bytes 0-31, r in bytes 32-63.
struct Signature {
  uint8_t data[64];
};

template <class T> struct IsByteValue : std::false_type {};
template <> struct IsByteValue<Hash> : std::true_type {};
template <> struct IsByteValue<PublicKey> : std::true_type {};
template <> struct IsByteValue<SecretKey> : std::true_type {};
template <> struct IsByteValue<KeyDerivation> : std::true_type {};
template <> struct IsByteValue<KeyImage> : std::true_type {};
template <> struct IsByteValue<Signature> : std::true_type {};

template <class T, class = std::enable_if_t<IsByteValue<T>::value>>
inline bool operator==(const T& left, const T& right) {
  return std::memcmp(left.data, right.data, sizeof(left.data)) == 0;
}

template <class T, class = std::enable_if_t<IsByteValue<T>::value>>
inline bool operator!=(const T& left, const T& right) {
  return !(left == right);
}

// The all-zero values stand for "no hash" and "no key".
inline constexpr Hash NULL_HASH = {};
inline constexpr PublicKey NULL_PUBLIC_KEY = {};
inline constexpr SecretKey NULL_SECRET_KEY = {};

static_assert(sizeof(Hash) == 32 && sizeof(PublicKey) == 32 && sizeof(SecretKey) == 32 && sizeof(KeyDerivation) == 32 &&
                  sizeof(KeyImage) == 32 && sizeof(Signature) == 64,
              "byte values must have no padding");

// These values are already uniformly distributed, so a hash table may use their first
// 8 bytes (read little-endian) as the hash code.
template <class T> inline size_t firstWordHashCode(const T& value) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) {
    word = (word << 8) | value.data[i];
  }
  return static_cast<size_t>(word);
}

} // namespace Crypto

namespace std {

template <> struct hash<Crypto::Hash> {
  size_t operator()(const Crypto::Hash& value) const { return Crypto::firstWordHashCode(value); }
};

template <> struct hash<Crypto::PublicKey> {
  size_t operator()(const Crypto::PublicKey& value) const { return Crypto::firstWordHashCode(value); }
};

template <> struct hash<Crypto::KeyImage> {
  size_t operator()(const Crypto::KeyImage& value) const { return Crypto::firstWordHashCode(value); }
};

template <> struct hash<Crypto::KeyDerivation> {
  size_t operator()(const Crypto::KeyDerivation& value) const { return Crypto::firstWordHashCode(value); }
};

} // namespace std
