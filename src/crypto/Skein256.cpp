#include "crypto/FinalHash.h"

#include <cstring>

namespace Crypto {

namespace {

constexpr size_t BLOCK_SIZE = 64;
constexpr int WORDS = 8;
constexpr int ROUNDS = 72;
constexpr uint64_t KEY_SCHEDULE_PARITY = 0x1BD11BDAA9FC1A22;
constexpr uint64_t OUTPUT_BITS = 256;

// Block types and flags in the high word of the tweak.
constexpr uint64_t TYPE_CONFIG = uint64_t(4) << 56;
constexpr uint64_t TYPE_MESSAGE = uint64_t(48) << 56;
constexpr uint64_t TYPE_OUTPUT = uint64_t(63) << 56;
constexpr uint64_t FLAG_FIRST = uint64_t(1) << 62;
constexpr uint64_t FLAG_FINAL = uint64_t(1) << 63;

constexpr int ROTATION[8][4] = {{46, 36, 19, 37}, {33, 27, 14, 42}, {17, 49, 36, 39}, {44, 9, 54, 56},
                                {39, 30, 34, 24}, {13, 50, 10, 17}, {25, 29, 39, 43}, {8, 35, 56, 22}};

constexpr int PERMUTATION[8] = {2, 1, 4, 7, 6, 5, 0, 3};

inline uint64_t rotl(uint64_t word, int bits) {
  return (word << bits) | (word >> (64 - bits));
}

inline uint64_t load64(const uint8_t* bytes) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) {
    word = (word << 8) | bytes[i];
  }
  return word;
}

// Threefish-512 encryption of plain under key and tweak.
void threefish(const uint64_t key[WORDS], const uint64_t tweak[2], const uint64_t plain[WORDS], uint64_t out[WORDS]) {
  uint64_t k[WORDS + 1];
  k[WORDS] = KEY_SCHEDULE_PARITY;
  for (int i = 0; i < WORDS; ++i) {
    k[i] = key[i];
    k[WORDS] ^= key[i];
  }
  const uint64_t t[3] = {tweak[0], tweak[1], tweak[0] ^ tweak[1]};

  auto addSubkey = [&](uint64_t v[WORDS], int s) {
    for (int i = 0; i < WORDS; ++i) {
      v[i] += k[(s + i) % (WORDS + 1)];
    }
    v[5] += t[s % 3];
    v[6] += t[(s + 1) % 3];
    v[7] += uint64_t(s);
  };

  uint64_t v[WORDS];
  std::memcpy(v, plain, sizeof(v));
  for (int d = 0; d < ROUNDS; ++d) {
    if (d % 4 == 0) {
      addSubkey(v, d / 4);
    }
    uint64_t f[WORDS];
    for (int j = 0; j < 4; ++j) {
      f[2 * j] = v[2 * j] + v[2 * j + 1];
      f[2 * j + 1] = rotl(v[2 * j + 1], ROTATION[d % 8][j]) ^ f[2 * j];
    }
    for (int i = 0; i < WORDS; ++i) {
      v[i] = f[PERMUTATION[i]];
    }
  }
  addSubkey(v, ROUNDS / 4);
  std::memcpy(out, v, sizeof(v));
}

// One block of the chained UBI mode: chain = E(chain, tweak, block) XOR block.
// position is the count of input bytes up to the end of this block.
void ubiBlock(uint64_t chain[WORDS], const uint8_t block[BLOCK_SIZE], uint64_t position, uint64_t flags) {
  uint64_t m[WORDS];
  for (int i = 0; i < WORDS; ++i) {
    m[i] = load64(block + 8 * i);
  }
  const uint64_t tweak[2] = {position, flags};
  threefish(chain, tweak, m, chain);
  for (int i = 0; i < WORDS; ++i) {
    chain[i] ^= m[i];
  }
}

struct InitialChain {
  uint64_t words[WORDS];
};

// The chaining value after the configuration block: schema "SHA3", version 1, output
// length 256 bits, sequential (no tree) hashing.
InitialChain makeInitialChain() {
  InitialChain chain{};
  uint8_t config[BLOCK_SIZE] = {'S', 'H', 'A', '3', 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    config[8 + i] = uint8_t(OUTPUT_BITS >> (8 * i));
  }
  ubiBlock(chain.words, config, 32, TYPE_CONFIG | FLAG_FIRST | FLAG_FINAL);
  return chain;
}

} // namespace

void finalHashSkein256(const void* data, size_t length, uint8_t* hash) {
  static const InitialChain INITIAL_CHAIN = makeInitialChain();
  const uint8_t* message = static_cast<const uint8_t*>(data);
  uint64_t chain[WORDS];
  std::memcpy(chain, INITIAL_CHAIN.words, sizeof(chain));

  // Every block but the last is full; the last (zero-padded, possibly empty) carries
  // the final flag and the count of real bytes.
  uint64_t position = 0;
  uint64_t flags = TYPE_MESSAGE | FLAG_FIRST;
  while (length > BLOCK_SIZE) {
    position += BLOCK_SIZE;
    ubiBlock(chain, message, position, flags);
    flags = TYPE_MESSAGE;
    message += BLOCK_SIZE;
    length -= BLOCK_SIZE;
  }
  uint8_t last[BLOCK_SIZE] = {};
  if (length > 0) {
    std::memcpy(last, message, length);
  }
  ubiBlock(chain, last, position + length, flags | FLAG_FINAL);

  // Output stage: counter 0 as an 8-byte block.
  uint8_t counter[BLOCK_SIZE] = {};
  ubiBlock(chain, counter, 8, TYPE_OUTPUT | FLAG_FIRST | FLAG_FINAL);
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 8; ++b) {
      hash[8 * i + b] = uint8_t(chain[i] >> (8 * b));
    }
  }
}

} // namespace Crypto
