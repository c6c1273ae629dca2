#include "crypto/FinalHash.h"

#include <cstring>

namespace Crypto {

namespace {

constexpr size_t BLOCK_SIZE = 64;
constexpr size_t STATE_SIZE = 128;
constexpr int ROUNDS = 42;
constexpr int ELEMENTS = 256;         // 4-bit elements of the 1024-bit state
constexpr int CONSTANT_ELEMENTS = 64; // 4-bit elements of a 256-bit round constant

constexpr uint8_t SBOX[2][16] = {{9, 0, 4, 11, 13, 12, 3, 15, 1, 10, 2, 6, 7, 5, 8, 14},
                                 {3, 12, 6, 13, 5, 7, 1, 9, 15, 2, 0, 4, 11, 10, 14, 8}};

// Multiplication by x in GF(2^4) modulo x^4 + x + 1, the most significant bit first.
constexpr uint8_t timesX(uint8_t a) {
  return uint8_t(((a << 1) & 0xF) ^ ((a & 0x8) ? 0x3 : 0));
}

// The linear transform on a pair of elements: D = B + x*A, C = A + x*D.
constexpr void linear(uint8_t& a, uint8_t& b) {
  uint8_t d = uint8_t(b ^ timesX(a));
  uint8_t c = uint8_t(a ^ timesX(d));
  a = c;
  b = d;
}

// The permutation P of dimension d on 2^d elements: pi (swap the last two of every
// four), then P' (even elements to the first half, odd ones to the second), then phi
// (swap the pairs of the second half).
template <int COUNT> constexpr void permute(uint8_t (&elements)[COUNT]) {
  uint8_t a[COUNT]{};
  for (int i = 0; i < COUNT / 4; ++i) {
    a[4 * i] = elements[4 * i];
    a[4 * i + 1] = elements[4 * i + 1];
    a[4 * i + 2] = elements[4 * i + 3];
    a[4 * i + 3] = elements[4 * i + 2];
  }
  uint8_t b[COUNT]{};
  for (int i = 0; i < COUNT / 2; ++i) {
    b[i] = a[2 * i];
    b[i + COUNT / 2] = a[2 * i + 1];
  }
  for (int i = 0; i < COUNT / 2; ++i) {
    elements[i] = b[i];
  }
  for (int i = COUNT / 4; i < COUNT / 2; ++i) {
    elements[2 * i] = b[2 * i + 1];
    elements[2 * i + 1] = b[2 * i];
  }
}

// One round: each element through S0 or S1 as its constant bit says, the linear
// transform on each pair, then the permutation.
template <int COUNT> constexpr void round(uint8_t (&elements)[COUNT], const uint8_t* constantBits) {
  for (int i = 0; i < COUNT; ++i) {
    int bit = constantBits == nullptr ? 0 : (constantBits[i / 8] >> (7 - i % 8)) & 1;
    elements[i] = SBOX[bit][elements[i]];
  }
  for (int i = 0; i < COUNT / 2; ++i) {
    linear(elements[2 * i], elements[2 * i + 1]);
  }
  permute(elements);
}

struct RoundConstants {
  uint8_t bytes[ROUNDS][32];
};

// The first constant is the first 256 fractional bits of the square root of 2; each
// next one is the previous passed through a round of dimension 6 with an all-zero constant.
constexpr RoundConstants makeRoundConstants() {
  constexpr uint8_t SQRT2_FRACTION[32] = {0x6a, 0x09, 0xe6, 0x67, 0xf3, 0xbc, 0xc9, 0x08, 0xb2, 0xfb, 0x13,
                                          0x66, 0xea, 0x95, 0x7d, 0x3e, 0x3a, 0xde, 0xc1, 0x75, 0x12, 0x77,
                                          0x50, 0x99, 0xda, 0x2f, 0x59, 0x0b, 0x06, 0x67, 0x32, 0x2a};
  RoundConstants constants{};
  uint8_t elements[CONSTANT_ELEMENTS]{};
  for (int i = 0; i < CONSTANT_ELEMENTS; ++i) {
    elements[i] = uint8_t((SQRT2_FRACTION[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0xF);
  }
  for (int r = 0; r < ROUNDS; ++r) {
    for (int i = 0; i < 32; ++i) {
      constants.bytes[r][i] = uint8_t(elements[2 * i] << 4 | elements[2 * i + 1]);
    }
    round(elements, nullptr);
  }
  return constants;
}

constexpr RoundConstants ROUND_CONSTANTS = makeRoundConstants();

inline int stateBit(const uint8_t state[STATE_SIZE], int index) {
  return (state[index / 8] >> (7 - index % 8)) & 1;
}

// The bijective function E8. Element 2i gathers the state bits i, i+256, i+512 and i+768
// (most significant first), element 2i+1 the bits 128 further on.
void e8(uint8_t state[STATE_SIZE]) {
  uint8_t elements[ELEMENTS];
  for (int i = 0; i < ELEMENTS / 2; ++i) {
    for (int half = 0; half < 2; ++half) {
      int base = i + 128 * half;
      elements[2 * i + half] = uint8_t(stateBit(state, base) << 3 | stateBit(state, base + 256) << 2 |
                                       stateBit(state, base + 512) << 1 | stateBit(state, base + 768));
    }
  }
  for (int r = 0; r < ROUNDS; ++r) {
    round(elements, ROUND_CONSTANTS.bytes[r]);
  }
  std::memset(state, 0, STATE_SIZE);
  for (int i = 0; i < ELEMENTS / 2; ++i) {
    for (int half = 0; half < 2; ++half) {
      int base = i + 128 * half;
      uint8_t element = elements[2 * i + half];
      for (int k = 0; k < 4; ++k) {
        int index = base + 256 * k;
        state[index / 8] |= uint8_t(((element >> (3 - k)) & 1) << (7 - index % 8));
      }
    }
  }
}

// The compression function: the block enters the first half of the state before E8 and
// the second half after it.
void compress(uint8_t state[STATE_SIZE], const uint8_t block[BLOCK_SIZE]) {
  for (size_t i = 0; i < BLOCK_SIZE; ++i) {
    state[i] ^= block[i];
  }
  e8(state);
  for (size_t i = 0; i < BLOCK_SIZE; ++i) {
    state[BLOCK_SIZE + i] ^= block[i];
  }
}

struct InitialValue {
  uint8_t state[STATE_SIZE];
};

// The JH-256 initial value: the output size (256) as a 16-bit big-endian number at the
// start of a zero state, compressed with an all-zero block.
InitialValue makeInitialValue() {
  InitialValue value{};
  value.state[0] = 0x01;
  const uint8_t zeroBlock[BLOCK_SIZE] = {};
  compress(value.state, zeroBlock);
  return value;
}

} // namespace

void finalHashJh256(const void* data, size_t length, uint8_t* hash) {
  static const InitialValue INITIAL_VALUE = makeInitialValue();
  const uint8_t* message = static_cast<const uint8_t*>(data);
  const uint64_t bitLength = uint64_t(length) * 8;
  uint8_t state[STATE_SIZE];
  std::memcpy(state, INITIAL_VALUE.state, STATE_SIZE);

  const size_t fullBlocks = length / BLOCK_SIZE;
  for (size_t i = 0; i < fullBlocks; ++i) {
    compress(state, message + i * BLOCK_SIZE);
  }
  const size_t tail = length % BLOCK_SIZE;

  // Padding: a 1 bit and zeros up to a block boundary plus one further block, which
  // ends with the 128-bit big-endian bit count. A message of whole blocks gets one block.
  uint8_t padding[2 * BLOCK_SIZE] = {};
  if (tail > 0) {
    std::memcpy(padding, message + fullBlocks * BLOCK_SIZE, tail);
  }
  padding[tail] = 0x80;
  const size_t paddingBlocks = tail == 0 ? 1 : 2;
  uint8_t* lengthField = padding + paddingBlocks * BLOCK_SIZE - 8;
  for (int i = 0; i < 8; ++i) {
    lengthField[i] = uint8_t(bitLength >> (56 - 8 * i));
  }
  for (size_t i = 0; i < paddingBlocks; ++i) {
    compress(state, padding + i * BLOCK_SIZE);
  }
  std::memcpy(hash, state + STATE_SIZE - 32, 32);
}

} // namespace Crypto
