/*
 * Computes a 32-byte BLAKE-256 digest of a whole message in one call. Full 64-byte blocks are
 * compressed straight from the caller's buffer, then the tail is padded in a local block and takes
 * one or two more compressions. The eight chaining words are the only state carried from block to
 * block, so blocks must go in message order, each with its own bit count.
 */
#include "crypto/FinalHash.h"

#include <cstring>

namespace Crypto {

namespace {

constexpr size_t BLOCK_SIZE = 64;
constexpr int ROUNDS = 14;

const uint32_t INITIAL_VALUE[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                   0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// The leading fractional digits of pi.
const uint32_t CONSTANTS[16] = {0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0,
                                0x082EFA98, 0xEC4E6C89, 0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C,
                                0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917};

// Row r gives the order of the message words in round r; rounds 10 to 13 use rows 0 to 3 again.
const uint8_t SIGMA[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0}};

inline uint32_t rotr(uint32_t word, int bits) {
  // bits must be 1 to 31, since a shift by 32 is undefined.
  return (word >> bits) | (word << (32 - bits));
}

inline uint32_t load32be(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

inline void store32be(uint8_t* bytes, uint32_t word) {
  bytes[0] = uint8_t(word >> 24);
  bytes[1] = uint8_t(word >> 16);
  bytes[2] = uint8_t(word >> 8);
  bytes[3] = uint8_t(word);
}

// counter is the number of message bits up to the end of this block, or 0 for a block
// that holds only padding.
void compress(uint32_t h[8], const uint8_t block[BLOCK_SIZE], uint64_t counter) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = load32be(block + 4 * i);
  }
  uint32_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h[i];
  }
  // The salt is zero, so v8..v11 are the constants themselves.
  v[8] = CONSTANTS[0];
  v[9] = CONSTANTS[1];
  v[10] = CONSTANTS[2];
  v[11] = CONSTANTS[3];
  v[12] = uint32_t(counter) ^ CONSTANTS[4];
  v[13] = uint32_t(counter) ^ CONSTANTS[5];
  v[14] = uint32_t(counter >> 32) ^ CONSTANTS[6];
  v[15] = uint32_t(counter >> 32) ^ CONSTANTS[7];

  // Mixes one column or diagonal of v. Each message word is XORed with the other one's constant:
  // step 0 of round 0 adds m[0] ^ CONSTANTS[1], then m[1] ^ CONSTANTS[0].
  auto g = [&](const uint8_t* sigma, int i, int a, int b, int c, int d) {
    uint8_t x = sigma[2 * i];
    uint8_t y = sigma[2 * i + 1];
    v[a] += v[b] + (m[x] ^ CONSTANTS[y]);
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] += v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] += v[b] + (m[y] ^ CONSTANTS[x]);
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] += v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
  };

  for (int round = 0; round < ROUNDS; ++round) {
    const uint8_t* sigma = SIGMA[round % 10];
    g(sigma, 0, 0, 4, 8, 12);
    g(sigma, 1, 1, 5, 9, 13);
    g(sigma, 2, 2, 6, 10, 14);
    g(sigma, 3, 3, 7, 11, 15);
    g(sigma, 4, 0, 5, 10, 15);
    g(sigma, 5, 1, 6, 11, 12);
    g(sigma, 6, 2, 7, 8, 13);
    g(sigma, 7, 3, 4, 9, 14);
  }
  for (int i = 0; i < 8; ++i) {
    h[i] ^= v[i] ^ v[i + 8];
  }
}

} // namespace

void finalHashBlake256(const void* data, size_t length, uint8_t* hash) {
  const uint8_t* message = static_cast<const uint8_t*>(data);
  // Taken before the loop below counts length down to the tail.
  const uint64_t bitLength = uint64_t(length) * 8;
  uint32_t h[8];
  std::memcpy(h, INITIAL_VALUE, sizeof(h));

  uint64_t bitsDone = 0;
  while (length >= BLOCK_SIZE) {
    bitsDone += BLOCK_SIZE * 8;
    compress(h, message, bitsDone);
    message += BLOCK_SIZE;
    length -= BLOCK_SIZE;
  }

  // Padding: a 1 bit, zeros, a closing 1 bit at bit 447 of the block, then the 64-bit
  // big-endian bit count. A block without message bits is compressed with counter 0.
  uint8_t block[BLOCK_SIZE] = {};
  if (length > 0) {
    std::memcpy(block, message, length);
  }
  block[length] = 0x80;
  // From 56 tail bytes on, the 0x80 byte falls into the length field, so the length moves to a
  // second block. A 60-byte message compresses with counter 480, then with 0.
  if (length >= 56) {
    compress(h, block, bitLength);
    std::memset(block, 0, sizeof(block));
    block[55] = 0x01;
    for (int i = 0; i < 8; ++i) {
      block[56 + i] = uint8_t(bitLength >> (56 - 8 * i));
    }
    compress(h, block, 0);
  } else {
    // ORed in because a 55-byte tail has its 0x80 in this same byte, which then becomes 0x81.
    block[55] |= 0x01;
    for (int i = 0; i < 8; ++i) {
      block[56 + i] = uint8_t(bitLength >> (56 - 8 * i));
    }
    // A 64-byte message gets here with length 0: its data went in with counter 512, and this block
    // is padding alone.
    compress(h, block, length == 0 ? 0 : bitLength);
  }

  for (int i = 0; i < 8; ++i) {
    store32be(hash + 4 * i, h[i]);
  }
}

} // namespace Crypto
