#include "crypto/AesSoftware.h"

#include <cstring>

namespace Crypto {
namespace Aes {

namespace {

// TABLE[r][x]: the column that an input byte x in row r contributes after SubBytes and
// MixColumns, packed little-endian (row 0 in the low byte).
struct RoundTables {
  uint32_t table[4][256];
};

constexpr RoundTables makeRoundTables() {
  RoundTables tables{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = SBOX[x];
    uint8_t s2 = Detail::multiplyByX(s);
    uint8_t s3 = uint8_t(s2 ^ s);
    uint32_t column = uint32_t(s2) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(s3) << 24;
    for (int row = 0; row < 4; ++row) {
      tables.table[row][x] = row == 0 ? column : (column << (8 * row)) | (column >> (32 - 8 * row));
    }
  }
  return tables;
}

constexpr RoundTables ROUND_TABLES = makeRoundTables();

inline uint32_t load32(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  return word;
}

} // namespace

void expandKey256(const uint8_t key[KEY256_SIZE], uint8_t roundKeys[KEY256_ROUND_KEYS][BLOCK_SIZE]) {
  constexpr int WORDS = 4 * KEY256_ROUND_KEYS;
  uint8_t words[WORDS][4];
  std::memcpy(words, key, KEY256_SIZE);
  uint8_t roundConstant = 1;
  for (int i = 8; i < WORDS; ++i) {
    uint8_t temp[4] = {words[i - 1][0], words[i - 1][1], words[i - 1][2], words[i - 1][3]};
    if (i % 8 == 0) {
      uint8_t first = temp[0];
      temp[0] = uint8_t(SBOX[temp[1]] ^ roundConstant);
      temp[1] = SBOX[temp[2]];
      temp[2] = SBOX[temp[3]];
      temp[3] = SBOX[first];
      roundConstant = Detail::multiplyByX(roundConstant);
    } else if (i % 8 == 4) {
      for (uint8_t& byte : temp) {
        byte = SBOX[byte];
      }
    }
    for (int j = 0; j < 4; ++j) {
      words[i][j] = uint8_t(words[i - 8][j] ^ temp[j]);
    }
  }
  std::memcpy(roundKeys, words, sizeof(words));
}

void encryptRoundWords(const uint32_t in[4], const uint32_t roundKey[4], uint32_t out[4]) {
  const auto& t = ROUND_TABLES.table;
  // Output column c takes row r from input column c + r (ShiftRows).
  uint32_t c0 = t[0][in[0] & 0xFF] ^ t[1][(in[1] >> 8) & 0xFF] ^ t[2][(in[2] >> 16) & 0xFF] ^ t[3][in[3] >> 24];
  uint32_t c1 = t[0][in[1] & 0xFF] ^ t[1][(in[2] >> 8) & 0xFF] ^ t[2][(in[3] >> 16) & 0xFF] ^ t[3][in[0] >> 24];
  uint32_t c2 = t[0][in[2] & 0xFF] ^ t[1][(in[3] >> 8) & 0xFF] ^ t[2][(in[0] >> 16) & 0xFF] ^ t[3][in[1] >> 24];
  uint32_t c3 = t[0][in[3] & 0xFF] ^ t[1][(in[0] >> 8) & 0xFF] ^ t[2][(in[1] >> 16) & 0xFF] ^ t[3][in[2] >> 24];
  out[0] = c0 ^ roundKey[0];
  out[1] = c1 ^ roundKey[1];
  out[2] = c2 ^ roundKey[2];
  out[3] = c3 ^ roundKey[3];
}

void encryptRound(const uint8_t in[BLOCK_SIZE], const uint8_t roundKey[BLOCK_SIZE], uint8_t out[BLOCK_SIZE]) {
  uint32_t state[4] = {load32(in), load32(in + 4), load32(in + 8), load32(in + 12)};
  uint32_t key[4] = {load32(roundKey), load32(roundKey + 4), load32(roundKey + 8), load32(roundKey + 12)};
  encryptRoundWords(state, key, state);
  std::memcpy(out, state, BLOCK_SIZE);
}

} // namespace Aes
} // namespace Crypto
