#include "crypto/Chacha8.h"

#include <cstring>

#include <immintrin.h>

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
  g.a += g.b;
  g.d = rotl<16>(g.d ^ g.a);
  g.c += g.d;
  g.b = rotl<12>(g.b ^ g.c);
  g.a += g.b;
  g.d = rotl<8>(g.d ^ g.a);
  g.c += g.d;
  g.b = rotl<7>(g.b ^ g.c);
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
template <int GROUPS, bool WHOLE> __attribute__((always_inline)) inline void
xorKeyStream(const uint32_t input[16], uint64_t counter, const uint8_t* source, uint8_t* target, size_t length) {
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
    start[g].d =
        __builtin_shufflevector(inputRow, inputRow, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15) |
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

// The AVX2 build of long data. The row layout above needs twice the sixteen ymm registers
// for one group and spills on every quarter-round; here each register holds one word of eight
// blocks, so the whole state of eight blocks is the sixteen registers and a quarter-round is
// the same instruction on all of them.
constexpr int WORDWISE_BLOCKS = 8;
constexpr size_t WORDWISE_SIZE = BLOCK_SIZE * WORDWISE_BLOCKS;

template <int BITS> __attribute__((target("avx2"), always_inline)) inline __m256i rotlWords(__m256i words) {
  if constexpr (BITS == 16) {
    const __m256i bytes = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5,
                                           10, 11, 8, 9, 14, 15, 12, 13);
    return _mm256_shuffle_epi8(words, bytes);
  } else if constexpr (BITS == 8) {
    const __m256i bytes = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5, 6,
                                           11, 8, 9, 10, 15, 12, 13, 14);
    return _mm256_shuffle_epi8(words, bytes);
  } else {
    return _mm256_or_si256(_mm256_slli_epi32(words, BITS), _mm256_srli_epi32(words, 32 - BITS));
  }
}

__attribute__((target("avx2"), always_inline)) inline void quarterRoundWords(__m256i& a, __m256i& b, __m256i& c,
                                                                             __m256i& d) {
  a = _mm256_add_epi32(a, b);
  d = rotlWords<16>(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = rotlWords<12>(_mm256_xor_si256(b, c));
  a = _mm256_add_epi32(a, b);
  d = rotlWords<8>(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = rotlWords<7>(_mm256_xor_si256(b, c));
}

// Eight words of one block each (word i of blocks 0..7 in w[i]) become the 32 bytes of each
// block at these words: block j's in w[j] afterwards.
__attribute__((target("avx2"), always_inline)) inline void transposeWords(__m256i (&w)[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(w[0], w[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(w[0], w[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(w[2], w[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(w[2], w[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(w[4], w[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(w[4], w[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(w[6], w[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(w[6], w[7]);
  // Words 0-3 (u0..u3) and 4-7 (u4..u7) of blocks 0-3 in the low halves, of blocks 4-7 in the
  // high halves.
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  w[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  w[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  w[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  w[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  w[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  w[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  w[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  w[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// XORs length bytes of source with the key stream from block counter on into target; target
// may equal source. WHOLE: length is exactly eight blocks, otherwise less.
template <bool WHOLE> __attribute__((target("avx2"), always_inline)) inline void
xorWordwiseAvx2(const uint32_t input[16], uint64_t counter, const uint8_t* source, uint8_t* target, size_t length) {
  // Block j's counter is counter + j; the high word takes the carry of the low one, found by
  // an unsigned comparison (signed after flipping the top bits).
  const __m256i low =
      _mm256_add_epi32(_mm256_set1_epi32(int(uint32_t(counter))), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i top = _mm256_set1_epi32(int(0x80000000u));
  const __m256i carry =
      _mm256_cmpgt_epi32(_mm256_xor_si256(_mm256_set1_epi32(int(uint32_t(counter))), top), _mm256_xor_si256(low, top));
  const __m256i high = _mm256_sub_epi32(_mm256_set1_epi32(int(uint32_t(counter >> 32))), carry);
  // The input words are broadcast again for the final addition rather than kept: the state
  // alone fills the registers.
  __m256i x[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    x[i] = _mm256_set1_epi32(int(input[i]));
  }
  x[12] = low;
  x[13] = high;
#pragma GCC unroll 4
  for (int round = 0; round < DOUBLE_ROUNDS; ++round) {
    quarterRoundWords(x[0], x[4], x[8], x[12]);
    quarterRoundWords(x[1], x[5], x[9], x[13]);
    quarterRoundWords(x[2], x[6], x[10], x[14]);
    quarterRoundWords(x[3], x[7], x[11], x[15]);
    quarterRoundWords(x[0], x[5], x[10], x[15]);
    quarterRoundWords(x[1], x[6], x[11], x[12]);
    quarterRoundWords(x[2], x[7], x[8], x[13]);
    quarterRoundWords(x[3], x[4], x[9], x[14]);
  }
  x[12] = _mm256_add_epi32(x[12], low);
  x[13] = _mm256_add_epi32(x[13], high);
  // Short data: its whole blocks go straight to target, the key stream of the block it ends in
  // through one block of memory.
  const size_t wholeBlocks = WHOLE ? WORDWISE_BLOCKS : length / BLOCK_SIZE;
  uint8_t partial[WHOLE ? 1 : BLOCK_SIZE];
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    __m256i w[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      const int word = 8 * half + i;
      w[i] = word == 12 || word == 13 ? x[word] : _mm256_add_epi32(x[word], _mm256_set1_epi32(int(input[word])));
    }
    transposeWords(w);
#pragma GCC unroll 8
    for (int j = 0; j < WORDWISE_BLOCKS; ++j) {
      const size_t offset = BLOCK_SIZE * size_t(j) + 32 * size_t(half);
      if (WHOLE || size_t(j) < wholeBlocks) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + offset));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + offset), _mm256_xor_si256(text, w[j]));
      } else if (size_t(j) == wholeBlocks) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(partial + 32 * half), w[j]);
      }
    }
  }
  if (!WHOLE) {
    const size_t done = BLOCK_SIZE * wholeBlocks;
    for (size_t i = 0; done + i < length; ++i) {
      target[done + i] = source[done + i] ^ partial[i];
    }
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
  while (length >= WORDWISE_SIZE) {
    xorWordwiseAvx2<true>(input, firstBlock, source, target, WORDWISE_SIZE);
    source += WORDWISE_SIZE;
    target += WORDWISE_SIZE;
    length -= WORDWISE_SIZE;
    firstBlock += WORDWISE_BLOCKS;
  }
  if (length > 0) {
    xorWordwiseAvx2<false>(input, firstBlock, source, target, length);
  }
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
