#include "crypto/Chacha8.h"

#include <cstring>

#include "crypto/Chacha8Detail.h"

// The key-stream vectors are 64 bytes wide on every build; the functions that take or
// return them are all inlined into one build each, so no call ever crosses an ABI
// boundary with them and the compiler's ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace Crypto {

namespace {

constexpr size_t BLOCK_SIZE = 64;
constexpr int GROUP_BLOCKS = 4; // blocks side by side in one set of row vectors
constexpr size_t GROUP_SIZE = BLOCK_SIZE * GROUP_BLOCKS;
// Long data goes four groups at a time, interleaved for instruction parallelism; the
// rest one group at a time, so that short records do not pay for sixteen blocks.
constexpr int WIDE_GROUPS = 4;
constexpr int DOUBLE_ROUNDS = 4;

// One row of the 4x4 state (four words) for each of four blocks: lanes 4j..4j+3 belong to
// block j. Each build below lowers the 64-byte vectors to what its target has.
typedef uint32_t Row __attribute__((vector_size(64)));

inline uint32_t load32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

template <int BITS> __attribute__((always_inline)) inline Row rotl(Row row) {
  return (row << BITS) | (row >> (32 - BITS));
}

struct Group {
  Row a, b, c, d;
};

__attribute__((always_inline)) inline void quarterRounds(Group& g) {
  g.a += g.b; g.d = rotl<16>(g.d ^ g.a);
  g.c += g.d; g.b = rotl<12>(g.b ^ g.c);
  g.a += g.b; g.d = rotl<8>(g.d ^ g.a);
  g.c += g.d; g.b = rotl<7>(g.b ^ g.c);
}

// Turns the rows so that the columns of the next quarter-rounds are the diagonals
// (ROTATE = 1, 2, 3 for rows b, c, d) and back (3, 2, 1).
template <int ROTATE> __attribute__((always_inline)) inline Row turn(Row row) {
  constexpr int R0 = ROTATE & 3;
  constexpr int R1 = (1 + ROTATE) & 3;
  constexpr int R2 = (2 + ROTATE) & 3;
  constexpr int R3 = (3 + ROTATE) & 3;
  return __builtin_shufflevector(row, row, R0, R1, R2, R3, 4 + R0, 4 + R1, 4 + R2, 4 + R3, 8 + R0, 8 + R1, 8 + R2,
                                 8 + R3, 12 + R0, 12 + R1, 12 + R2, 12 + R3);
}

// Quarter-rounds on every group, then each row turned by its amount.
template <int TURN_B, int TURN_C, int TURN_D, int GROUPS>
__attribute__((always_inline)) inline void quarterRoundsThenTurn(Group (&work)[GROUPS]) {
#pragma GCC unroll 4
  for (int g = 0; g < GROUPS; ++g) {
    quarterRounds(work[g]);
    work[g].b = turn<TURN_B>(work[g].b);
    work[g].c = turn<TURN_C>(work[g].c);
    work[g].d = turn<TURN_D>(work[g].d);
  }
}

// XORs length bytes of source with the key stream from block counter on into target;
// target may equal source. WHOLE: length is exactly GROUPS * GROUP_SIZE, otherwise less.
template <int GROUPS, bool WHOLE>
__attribute__((always_inline)) inline void xorKeyStream(const uint32_t input[16], uint64_t counter,
                                                        const uint8_t* source, uint8_t* target, size_t length) {
  Row inputRow;
  std::memcpy(&inputRow, input, sizeof(inputRow));
  // Lanes 4j and 4j+1 of row d hold block j's counter (low, high); the counter words of
  // input are zero.
  const Row counterLanes = {~0u, ~0u, 0, 0, ~0u, ~0u, 0, 0, ~0u, ~0u, 0, 0, ~0u, ~0u, 0, 0};
  const Row counterLow = Row{} + uint32_t(counter);
  const Row counterHigh = Row{} + uint32_t(counter >> 32);
  Group start[GROUPS];
  Group work[GROUPS];
  for (int g = 0; g < GROUPS; ++g) {
    const uint32_t first = uint32_t(g * GROUP_BLOCKS);
    const Row offsets = {first, 0, 0, 0, first + 1, 0, 0, 0, first + 2, 0, 0, 0, first + 3, 0, 0, 0};
    const Row low = counterLow + offsets;
    const Row high = counterHigh - Row(low < counterLow); // a true comparison is all ones
    start[g].a = __builtin_shufflevector(inputRow, inputRow, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    start[g].b = __builtin_shufflevector(inputRow, inputRow, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7);
    start[g].c = __builtin_shufflevector(inputRow, inputRow, 8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11);
    const Row counters = __builtin_shufflevector(low, high, 0, 16, 0, 0, 4, 20, 0, 0, 8, 24, 0, 0, 12, 28, 0, 0);
    start[g].d = __builtin_shufflevector(inputRow, inputRow, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13,
                                         14, 15) |
                 (counters & counterLanes);
    work[g] = start[g];
  }
#pragma GCC unroll 4
  for (int round = 0; round < DOUBLE_ROUNDS; ++round) {
    quarterRoundsThenTurn<1, 2, 3>(work); // columns, then rows turned onto the diagonals
    quarterRoundsThenTurn<3, 2, 1>(work); // diagonals, then rows turned back
  }

  // Block j of a group is lane quarter j of rows a, b, c and d: a 4x4 transpose of
  // 16-byte quarters gives the blocks in order.
  uint8_t stream[WHOLE ? 1 : GROUPS * GROUP_SIZE];
  for (int g = 0; g < GROUPS; ++g) {
    const Row a = work[g].a + start[g].a;
    const Row b = work[g].b + start[g].b;
    const Row c = work[g].c + start[g].c;
    const Row d = work[g].d + start[g].d;
    // ab_low = a0 b0 a1 b1, ab_high = a2 b2 a3 b3 (in 16-byte quarters), and so on.
    const Row abLow = __builtin_shufflevector(a, b, 0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    const Row abHigh = __builtin_shufflevector(a, b, 8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
    const Row cdLow = __builtin_shufflevector(c, d, 0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    const Row cdHigh = __builtin_shufflevector(c, d, 8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
    const Row blocks[GROUP_BLOCKS] = {
      __builtin_shufflevector(abLow, cdLow, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23),
      __builtin_shufflevector(abLow, cdLow, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31),
      __builtin_shufflevector(abHigh, cdHigh, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23),
      __builtin_shufflevector(abHigh, cdHigh, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31)};
    for (int j = 0; j < GROUP_BLOCKS; ++j) {
      const size_t offset = BLOCK_SIZE * size_t(g * GROUP_BLOCKS + j);
      if (WHOLE) {
        Row text;
        std::memcpy(&text, source + offset, sizeof(text));
        text ^= blocks[j];
        std::memcpy(target + offset, &text, sizeof(text));
      } else {
        std::memcpy(stream + offset, &blocks[j], sizeof(blocks[j]));
      }
    }
  }
  if (!WHOLE) {
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      uint64_t text;
      uint64_t key;
      std::memcpy(&text, source + i, 8);
      std::memcpy(&key, stream + i, 8);
      text ^= key;
      std::memcpy(target + i, &text, 8);
    }
    for (; i < length; ++i) {
      target[i] = source[i] ^ stream[i];
    }
  }
}

__attribute__((always_inline)) inline void xorAll(const uint32_t input[16], uint64_t firstBlock, const uint8_t* source,
                                                  uint8_t* target, size_t length) {
  uint64_t counter = firstBlock;
  while (length >= WIDE_GROUPS * GROUP_SIZE) {
    xorKeyStream<WIDE_GROUPS, true>(input, counter, source, target, WIDE_GROUPS * GROUP_SIZE);
    source += WIDE_GROUPS * GROUP_SIZE;
    target += WIDE_GROUPS * GROUP_SIZE;
    length -= WIDE_GROUPS * GROUP_SIZE;
    counter += WIDE_GROUPS * GROUP_BLOCKS;
  }
  while (length > 0) {
    const size_t take = length < GROUP_SIZE ? length : GROUP_SIZE;
    if (take == GROUP_SIZE) {
      xorKeyStream<1, true>(input, counter, source, target, take);
    } else {
      xorKeyStream<1, false>(input, counter, source, target, take);
    }
    source += take;
    target += take;
    length -= take;
    counter += GROUP_BLOCKS;
  }
}

} // namespace

namespace Chacha8Detail {

__attribute__((target("avx512f"))) void xorAvx512(const uint32_t input[16], uint64_t firstBlock, const uint8_t* source,
                                                   uint8_t* target, size_t length) {
  xorAll(input, firstBlock, source, target, length);
}

__attribute__((target("avx2"))) void xorAvx2(const uint32_t input[16], uint64_t firstBlock, const uint8_t* source,
                                             uint8_t* target, size_t length) {
  xorAll(input, firstBlock, source, target, length);
}

void xorBaseline(const uint32_t input[16], uint64_t firstBlock, const uint8_t* source, uint8_t* target, size_t length) {
  xorAll(input, firstBlock, source, target, length);
}

} // namespace Chacha8Detail

namespace {

Chacha8Detail::XorFunction chooseImplementation() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) {
    return Chacha8Detail::xorAvx512;
  }
  if (__builtin_cpu_supports("avx2")) {
    return Chacha8Detail::xorAvx2;
  }
  return Chacha8Detail::xorBaseline;
}

} // namespace

void chacha8(const void* data, size_t length, const ChachaKey& key, const ChachaIv& iv, void* out) {
  static const Chacha8Detail::XorFunction implementation = chooseImplementation();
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
  implementation(input, 0, static_cast<const uint8_t*>(data), static_cast<uint8_t*>(out), length);
}

} // namespace Crypto
