/*
 * Expands a 256-bit AES key into its round keys and runs one encryption round on byte arrays, the
 * round by loading block and key as 64-bit halves for the inline table version.
 */
#include "crypto/AesSoftware.h"

#include <cstring>

namespace Crypto {
namespace Aes {

namespace {

inline uint64_t load64(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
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
    // Words 8, 16, ..., 56 take the rotated, substituted word and a constant that doubles each
    // time: 1 at word 8, 2 at word 16, 64 at word 56.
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

void encryptRound(const uint8_t in[BLOCK_SIZE], const uint8_t roundKey[BLOCK_SIZE], uint8_t out[BLOCK_SIZE]) {
  uint64_t outLo;
  uint64_t outHi;
  encryptRoundHalves(load64(in), load64(in + 8), load64(roundKey), load64(roundKey + 8), outLo, outHi);
  // Both inputs are already loaded here, so out may overwrite in.
  std::memcpy(out, &outLo, 8);
  std::memcpy(out + 8, &outHi, 8);
}

} // namespace Aes
} // namespace Crypto
