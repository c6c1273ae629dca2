#include "crypto/Chacha8.h"

#include <cstring>

namespace Crypto {

namespace {

constexpr size_t BLOCK_SIZE = 64;
constexpr int DOUBLE_ROUNDS = 4;

inline uint32_t load32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

inline void store32(uint8_t* bytes, uint32_t word) {
  bytes[0] = uint8_t(word);
  bytes[1] = uint8_t(word >> 8);
  bytes[2] = uint8_t(word >> 16);
  bytes[3] = uint8_t(word >> 24);
}

inline uint32_t rotl(uint32_t word, int bits) {
  return (word << bits) | (word >> (32 - bits));
}

inline void quarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b; d = rotl(d ^ a, 16);
  c += d; b = rotl(b ^ c, 12);
  a += b; d = rotl(d ^ a, 8);
  c += d; b = rotl(b ^ c, 7);
}

void keyStreamBlock(const uint32_t input[16], uint8_t stream[BLOCK_SIZE]) {
  uint32_t x[16];
  std::memcpy(x, input, sizeof(x));
  for (int i = 0; i < DOUBLE_ROUNDS; ++i) {
    quarterRound(x[0], x[4], x[8], x[12]);
    quarterRound(x[1], x[5], x[9], x[13]);
    quarterRound(x[2], x[6], x[10], x[14]);
    quarterRound(x[3], x[7], x[11], x[15]);
    quarterRound(x[0], x[5], x[10], x[15]);
    quarterRound(x[1], x[6], x[11], x[12]);
    quarterRound(x[2], x[7], x[8], x[13]);
    quarterRound(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) {
    store32(stream + 4 * i, x[i] + input[i]);
  }
}

} // namespace

void chacha8(const void* data, size_t length, const ChachaKey& key, const ChachaIv& iv, void* out) {
  static const uint8_t SIGMA[16] = {'e', 'x', 'p', 'a', 'n', 'd', ' ', '3', '2', '-', 'b', 'y', 't', 'e', ' ', 'k'};
  uint32_t input[16];
  for (int i = 0; i < 4; ++i) {
    input[i] = load32(SIGMA + 4 * i);
  }
  for (int i = 0; i < 8; ++i) {
    input[4 + i] = load32(key.data + 4 * i);
  }
  input[12] = 0;
  input[13] = 0;
  input[14] = load32(iv.data);
  input[15] = load32(iv.data + 4);

  const uint8_t* source = static_cast<const uint8_t*>(data);
  uint8_t* target = static_cast<uint8_t*>(out);
  uint8_t stream[BLOCK_SIZE];
  while (length > 0) {
    keyStreamBlock(input, stream);
    size_t blockLength = length < BLOCK_SIZE ? length : BLOCK_SIZE;
    for (size_t i = 0; i < blockLength; ++i) {
      target[i] = source[i] ^ stream[i];
    }
    source += blockLength;
    target += blockLength;
    length -= blockLength;
    if (++input[12] == 0) {
      ++input[13];
    }
  }
}

} // namespace Crypto
