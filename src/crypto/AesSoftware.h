#pragma once

// Table-driven AES building blocks for code inside this folder (the portable slow hash
// and Groestl); not part of the library's interface.

#include <array>
#include <cstddef>
#include <cstdint>

namespace Crypto {
namespace Aes {

constexpr size_t BLOCK_SIZE = 16;
constexpr size_t KEY256_SIZE = 32;
constexpr size_t KEY256_ROUND_KEYS = 15;

namespace Detail {

constexpr uint8_t multiplyByX(uint8_t value) {
  return uint8_t((value << 1) ^ ((value & 0x80) ? 0x1B : 0));
}

constexpr uint8_t multiply(uint8_t left, uint8_t right) {
  uint8_t product = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (right & 1) {
      product ^= left;
    }
    left = multiplyByX(left);
    right >>= 1;
  }
  return product;
}

// The S-box from its definition: multiplicative inverse in GF(2^8) (through powers of
// the generator 3) followed by the affine map with constant 0x63.
constexpr std::array<uint8_t, 256> makeSbox() {
  uint8_t power[255]{};
  uint8_t logarithm[256]{};
  uint8_t value = 1;
  for (int i = 0; i < 255; ++i) {
    power[i] = value;
    logarithm[value] = uint8_t(i);
    value = multiply(value, 3);
  }
  std::array<uint8_t, 256> sbox{};
  for (int x = 0; x < 256; ++x) {
    uint8_t inverse = x == 0 ? 0 : power[(255 - logarithm[x]) % 255];
    uint8_t result = 0x63;
    for (int shift = 0; shift < 5; ++shift) {
      result ^= uint8_t((inverse << shift) | (inverse >> ((8 - shift) & 7)));
    }
    sbox[x] = result;
  }
  return sbox;
}

} // namespace Detail

inline constexpr std::array<uint8_t, 256> SBOX = Detail::makeSbox();

// The AES-256 key schedule: 15 round keys, the first two being the key itself.
void expandKey256(const uint8_t key[KEY256_SIZE], uint8_t roundKeys[KEY256_ROUND_KEYS][BLOCK_SIZE]);

// One full encryption round: SubBytes, ShiftRows, MixColumns, then XOR with roundKey
// (what the AESENC instruction computes). in and out may be the same block.
void encryptRound(const uint8_t in[BLOCK_SIZE], const uint8_t roundKey[BLOCK_SIZE], uint8_t out[BLOCK_SIZE]);

// The same round on a block held as four little-endian column words, the form the
// slow hash keeps its blocks in between rounds.
void encryptRoundWords(const uint32_t in[4], const uint32_t roundKey[4], uint32_t out[4]);

} // namespace Aes
} // namespace Crypto
