#include "crypto/FinalHash.h"

#include <cstring>

#include "crypto/AesSoftware.h"

namespace Crypto {

namespace {

constexpr size_t BLOCK_SIZE = 64;
constexpr int ROUNDS = 10;

// The state is 8 columns of 8 bytes; column j is bytes 8j..8j+7 of the block, row i its
// byte i. A column is held as a little-endian 64-bit word, so row i is bits 8i..8i+7.
using State = uint64_t[8];

// TABLE[i][x]: the column that byte x in row i contributes after SubBytes and MixBytes
// with the circulant matrix (02 02 03 04 05 03 05 07).
struct MixTables {
  uint64_t table[8][256];
};

constexpr MixTables makeMixTables() {
  MixTables tables{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = Aes::SBOX[x];
    const uint8_t s2 = Aes::Detail::multiplyByX(s);
    const uint8_t s4 = Aes::Detail::multiplyByX(s2);
    // s times each entry of the circulant (02 02 03 04 05 03 05 07).
    const uint8_t products[8] = {
        s2, s2, uint8_t(s2 ^ s), s4, uint8_t(s4 ^ s), uint8_t(s2 ^ s), uint8_t(s4 ^ s), uint8_t(s4 ^ s2 ^ s)};
    for (int row = 0; row < 8; ++row) {
      uint64_t column = 0;
      for (int out = 0; out < 8; ++out) {
        column |= uint64_t(products[(row - out + 8) % 8]) << (8 * out);
      }
      tables.table[row][x] = column;
    }
  }
  return tables;
}

constexpr MixTables MIX_TABLES = makeMixTables();

// Row i moves left by SHIFT[i] columns: the new column j takes row i from column j + SHIFT[i].
constexpr int SHIFT_P[8] = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr int SHIFT_Q[8] = {1, 3, 5, 7, 0, 2, 4, 6};

inline void roundBody(const uint64_t in[8], uint64_t out[8], const int shift[8]) {
  const auto& t = MIX_TABLES.table;
  for (int j = 0; j < 8; ++j) {
    uint64_t column = 0;
    for (int i = 0; i < 8; ++i) {
      column ^= t[i][(in[(j + shift[i]) & 7] >> (8 * i)) & 0xFF];
    }
    out[j] = column;
  }
}

void permutationP(State state) {
  uint64_t temp[8];
  for (int round = 0; round < ROUNDS; ++round) {
    for (int j = 0; j < 8; ++j) {
      state[j] ^= uint64_t((j << 4) ^ round);
    }
    roundBody(state, temp, SHIFT_P);
    std::memcpy(state, temp, sizeof(temp));
  }
}

// The final-round Q: every byte is complemented, and row 7 also takes (j << 4) XOR round.
void permutationQ(State state) {
  uint64_t temp[8];
  for (int round = 0; round < ROUNDS; ++round) {
    for (int j = 0; j < 8; ++j) {
      state[j] ^= ~uint64_t(0) ^ (uint64_t((j << 4) ^ round) << 56);
    }
    roundBody(state, temp, SHIFT_Q);
    std::memcpy(state, temp, sizeof(temp));
  }
}

void compress(State h, const uint8_t block[BLOCK_SIZE]) {
  uint64_t m[8];
  uint64_t p[8];
  std::memcpy(m, block, BLOCK_SIZE);
  for (int j = 0; j < 8; ++j) {
    p[j] = h[j] ^ m[j];
  }
  permutationP(p);
  permutationQ(m);
  for (int j = 0; j < 8; ++j) {
    h[j] ^= p[j] ^ m[j];
  }
}

} // namespace

void finalHashGroestl256(const void* data, size_t length, uint8_t* hash) {
  const uint8_t* message = static_cast<const uint8_t*>(data);
  // The initial value holds the output size in bits (256) in its last two bytes.
  State h = {};
  h[7] = uint64_t(0x01) << 48;

  const uint64_t fullBlocks = length / BLOCK_SIZE;
  for (uint64_t i = 0; i < fullBlocks; ++i) {
    compress(h, message + i * BLOCK_SIZE);
  }
  const size_t tail = length % BLOCK_SIZE;

  // Padding: a 1 bit, zeros, then the 64-bit big-endian count of blocks after padding.
  uint8_t padding[2 * BLOCK_SIZE] = {};
  if (tail > 0) {
    std::memcpy(padding, message + fullBlocks * BLOCK_SIZE, tail);
  }
  padding[tail] = 0x80;
  const size_t paddingBlocks = tail < BLOCK_SIZE - 8 ? 1 : 2;
  const uint64_t blockCount = fullBlocks + paddingBlocks;
  uint8_t* lengthField = padding + paddingBlocks * BLOCK_SIZE - 8;
  for (int i = 0; i < 8; ++i) {
    lengthField[i] = uint8_t(blockCount >> (56 - 8 * i));
  }
  for (size_t i = 0; i < paddingBlocks; ++i) {
    compress(h, padding + i * BLOCK_SIZE);
  }

  // Output transformation: P(h) XOR h, truncated to its last 256 bits.
  uint64_t p[8];
  std::memcpy(p, h, sizeof(p));
  permutationP(p);
  for (int j = 0; j < 8; ++j) {
    p[j] ^= h[j];
  }
  std::memcpy(hash, reinterpret_cast<const uint8_t*>(p) + 32, 32);
}

} // namespace Crypto
