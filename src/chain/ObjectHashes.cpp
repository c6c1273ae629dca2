/*
 * Hashes byte arrays and tests a hash against a difficulty with exact 64-bit word arithmetic.
 */
#include "chain/ObjectHashes.h"

#include "crypto/Hash.h"

namespace Quorvane {

namespace {

using Product = unsigned __int128;

uint64_t littleEndianWord(const uint8_t* bytes) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) {
    word = (word << 8) | bytes[i];
  }
  return word;
}

} // namespace

Crypto::Hash computeBinaryArrayHash(const BinaryArray& bytes) {
  return Crypto::fastHash(bytes.data(), bytes.size());
}

bool checkHash(const Crypto::Hash& hash, uint64_t difficulty) {
  uint64_t words[4];
  for (int i = 0; i < 4; ++i) {
    words[i] = littleEndianWord(hash.data + 8 * i);
  }

  // A product that overflows already in the top word fails without the rest.
  Product top = static_cast<Product>(words[3]) * difficulty;
  if ((top >> 64) != 0) {
    return false;
  }

  uint64_t carry = 0;
  for (int i = 0; i < 3; ++i) {
    // The sum cannot overflow: the largest product plus the largest carry is still below 2^128.
    Product product = static_cast<Product>(words[i]) * difficulty + carry;
    carry = static_cast<uint64_t>(product >> 64);
  }

  // With a top word of 2^62 and zeros below, difficulty 3 passes, while 4 gives 2^64 and fails
  // above.
  return (top + carry) >> 64 == 0;
}

} // namespace Quorvane
