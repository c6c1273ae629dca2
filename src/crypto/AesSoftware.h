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

namespace Detail {

// TABLE[r][x]: the column that an input byte x in row r contributes after SubBytes and
// MixColumns, packed little-endian (row 0 in the low byte).
struct RoundTables {
  uint32_t table[4][256];
};

constexpr RoundTables makeRoundTables() {
  RoundTables tables{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = SBOX[x];
    uint8_t s2 = multiplyByX(s);
    uint8_t s3 = uint8_t(s2 ^ s);
    uint32_t column = uint32_t(s2) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(s3) << 24;
    for (int row = 0; row < 4; ++row) {
      tables.table[row][x] = row == 0 ? column : (column << (8 * row)) | (column >> (32 - 8 * row));
    }
  }
  return tables;
}

inline constexpr RoundTables ROUND_TABLES = makeRoundTables();

} // namespace Detail

// The AES-256 key schedule: 15 round keys, the first two being the key itself.
void expandKey256(const uint8_t key[KEY256_SIZE], uint8_t roundKeys[KEY256_ROUND_KEYS][BLOCK_SIZE]);

// One full encryption round: SubBytes, ShiftRows, MixColumns, then XOR with roundKey
// (what the AESENC instruction computes). in and out may be the same block.
void encryptRound(const uint8_t in[BLOCK_SIZE], const uint8_t roundKey[BLOCK_SIZE], uint8_t out[BLOCK_SIZE]);

// The same round on a block held as two little-endian 64-bit halves (bytes 0-7 and
// 8-15), the form the slow hash keeps its blocks in; inline because it sits on the
// slow hash's dependency chain.
__attribute__((always_inline)) inline void encryptRoundHalves(uint64_t lo, uint64_t hi, uint64_t keyLo, uint64_t keyHi,
                                                              uint64_t& outLo, uint64_t& outHi) {
  const auto& t = Detail::ROUND_TABLES.table;
  const uint32_t w0 = uint32_t(lo);
  const uint32_t w1 = uint32_t(lo >> 32);
  const uint32_t w2 = uint32_t(hi);
  const uint32_t w3 = uint32_t(hi >> 32);
  // Output column c takes row r from input column c + r (ShiftRows).
  const uint32_t c0 = t[0][w0 & 0xFF] ^ t[1][(w1 >> 8) & 0xFF] ^ t[2][(w2 >> 16) & 0xFF] ^ t[3][w3 >> 24];
  const uint32_t c1 = t[0][w1 & 0xFF] ^ t[1][(w2 >> 8) & 0xFF] ^ t[2][(w3 >> 16) & 0xFF] ^ t[3][w0 >> 24];
  const uint32_t c2 = t[0][w2 & 0xFF] ^ t[1][(w3 >> 8) & 0xFF] ^ t[2][(w0 >> 16) & 0xFF] ^ t[3][w1 >> 24];
  const uint32_t c3 = t[0][w3 & 0xFF] ^ t[1][(w0 >> 8) & 0xFF] ^ t[2][(w1 >> 16) & 0xFF] ^ t[3][w2 >> 24];
  outLo = (uint64_t(c0) | uint64_t(c1) << 32) ^ keyLo;
  outHi = (uint64_t(c2) | uint64_t(c3) << 32) ^ keyHi;
}

} // namespace Aes
} // namespace Crypto
