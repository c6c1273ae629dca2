// Compiled with the AES and SSE4.1 instruction sets enabled; only reached through
// selectSlowHashImplementation on a processor that has them.

#include <immintrin.h>

#include "crypto/SlowHash.h"
#include "crypto/SlowHashDetail.h"

namespace Crypto {

using namespace SlowHashDetail;

namespace {

struct RoundKeys {
  __m128i keys[PASS_ROUNDS];
};

// One step of the AES-256 schedule: spread the previous key of the same parity along
// its words and fold in the selected word of the assist result.
inline __m128i expandStep(__m128i key, __m128i assist) {
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

// The first ten round keys of the AES-256 schedule; the round constants 1, 2, 4 and 8
// are all that they need.
__attribute__((always_inline)) inline RoundKeys expandRoundKeys(const uint8_t* key) {
  RoundKeys r;
  r.keys[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  r.keys[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
#define VASTRELON_EXPAND_PAIR(i, rcon)                                                                                 \
  r.keys[i] = expandStep(r.keys[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(r.keys[i - 1], rcon), 0xFF));      \
  r.keys[i + 1] = expandStep(r.keys[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(r.keys[i], 0), 0xAA));
  VASTRELON_EXPAND_PAIR(2, 0x01)
  VASTRELON_EXPAND_PAIR(4, 0x02)
  VASTRELON_EXPAND_PAIR(6, 0x04)
  VASTRELON_EXPAND_PAIR(8, 0x08)
#undef VASTRELON_EXPAND_PAIR
  return r;
}

// Ten rounds on eight independent blocks, interleaved so that the AES unit stays busy.
// Fully unrolled so that the text and most round keys stay in registers: through the
// stack every round would wait on a store and a reload.
__attribute__((always_inline)) inline void tenRounds(__m128i text[8], const RoundKeys& r) {
#pragma GCC unroll 10
  for (int round = 0; round < PASS_ROUNDS; ++round) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      text[i] = _mm_aesenc_si128(text[i], r.keys[round]);
    }
  }
}

// The offset passed through an empty asm statement: the compiler no longer sees it as the
// address it just loaded from, so the load keeps base plus index in its addressing mode
// instead of an addition on the dependency chain.
inline uint64_t storeOffset(uint64_t offset) {
  asm("" : "+r"(offset));
  return offset;
}

// The memory-bound loop. a stays in general registers: its low half is the next address
// and takes part in the multiplication, so keeping it out of the vector unit saves a
// transfer on the dependency chain; the AES round takes it as a key built beside the load.
template <bool TWEAKED>
void mixScratchpad(uint8_t* scratchpad, const Form& form, const uint64_t* state, uint64_t tweak) {
  uint64_t a0 = state[0] ^ state[4];
  uint64_t a1 = state[1] ^ state[5];
  __m128i b = _mm_set_epi64x(int64_t(state[3] ^ state[7]), int64_t(state[2] ^ state[6]));
  const uint64_t mask = form.addressMask;
  for (uint32_t i = form.iterations; i != 0; --i) {
    const uint64_t pOffset = a0 & mask;
    const __m128i c = _mm_aesenc_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(scratchpad + pOffset)),
                                       _mm_set_epi64x(int64_t(a1), int64_t(a0)));
    const __m128i written = _mm_xor_si128(b, c);
    __m128i* p = reinterpret_cast<__m128i*>(scratchpad + storeOffset(pOffset));
    if (TWEAKED) {
      uint64_t high = uint64_t(_mm_extract_epi64(written, 1));
      const uint8_t byte11 = tweakByte11(uint8_t(high >> 24));
      high = (high & ~(uint64_t(0xFF) << 24)) | uint64_t(byte11) << 24;
      _mm_store_si128(p, _mm_insert_epi64(written, int64_t(high), 1));
    } else {
      _mm_store_si128(p, written);
    }
    const uint64_t cLow = uint64_t(_mm_cvtsi128_si64(c));
    const uint64_t qOffset = cLow & mask;
    // The compiler reads d as two 8-byte loads, which suits the chain: d0 reaches the
    // multiplication without a vector transfer (a 16-byte load and extracting measured
    // slower). The store stays one 16-byte access; two 8-byte stores measured slower.
    const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(scratchpad + qOffset));
    const uint64_t d0 = uint64_t(_mm_cvtsi128_si64(d));
    const uint64_t d1 = uint64_t(_mm_extract_epi64(d, 1));
    uint64_t productLow;
    uint64_t productHigh;
    // The compiler sends a 128-bit product through the stack here; one mul leaves the
    // halves where they are used.
    asm("mulq %3" : "=a"(productLow), "=d"(productHigh) : "0"(cLow), "rm"(d0) : "cc");
    a0 += productHigh;
    a1 += productLow;
    _mm_store_si128(reinterpret_cast<__m128i*>(scratchpad + storeOffset(qOffset)),
                    _mm_set_epi64x(int64_t(TWEAKED ? a1 ^ tweak : a1), int64_t(a0)));
    a0 ^= d0;
    a1 ^= d1;
    b = c;
  }
}

} // namespace

void slowHashAesNi(SlowHashContext& context, const void* data, size_t length, Hash& hash, int lite, int variant) {
  const Form& form = lite != 0 ? LITE_FORM : NORMAL_FORM;
  uint8_t* scratchpad = context.memory();
  WorkingArea& work = *reinterpret_cast<WorkingArea*>(scratchpad + SlowHashContext::SCRATCHPAD_SIZE);
  const bool tweaked = variant > 0;
  const uint64_t tweak = absorbInput(work.state, data, length, tweaked);
  uint8_t* stateBytes = reinterpret_cast<uint8_t*>(work.state);
  __m128i* textInState = reinterpret_cast<__m128i*>(stateBytes + TEXT_OFFSET);

  RoundKeys roundKeys = expandRoundKeys(stateBytes);
  __m128i text[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    text[i] = _mm_load_si128(textInState + i);
  }
  for (size_t offset = 0; offset < form.scratchpadSize; offset += CHUNK_SIZE) {
    tenRounds(text, roundKeys);
    __m128i* chunk = reinterpret_cast<__m128i*>(scratchpad + offset);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      _mm_store_si128(chunk + i, text[i]);
    }
  }

  if (tweaked) {
    mixScratchpad<true>(scratchpad, form, work.state, tweak);
  } else {
    mixScratchpad<false>(scratchpad, form, work.state, 0);
  }

  roundKeys = expandRoundKeys(stateBytes + KEY_OFFSET_SECOND);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    text[i] = _mm_load_si128(textInState + i);
  }
  for (size_t offset = 0; offset < form.scratchpadSize; offset += CHUNK_SIZE) {
    const __m128i* chunk = reinterpret_cast<const __m128i*>(scratchpad + offset);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      text[i] = _mm_xor_si128(text[i], _mm_load_si128(chunk + i));
    }
    tenRounds(text, roundKeys);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    _mm_store_si128(textInState + i, text[i]);
  }
  finishHash(work.state, hash);
}

} // namespace Crypto
