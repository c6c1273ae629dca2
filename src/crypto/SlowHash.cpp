/*
 * Computes a memory-hard hash. Keccak absorbs the input into a state, AES rounds expand part of
 * that state into a large scratchpad, a long chain of dependent reads and writes mixes the pad,
 * and a second AES pass folds it back into the state for a final hash. slowHash picks between an
 * AES-NI and a portable implementation, which must agree on every result; the portable one is
 * here. The stages run strictly in this order, each consuming what the previous one left in the
 * state or the pad.
 */
#include "crypto/SlowHash.h"

#include <cpuid.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/AesSoftware.h"
#include "crypto/FinalHash.h"
#include "crypto/SlowHashDetail.h"

namespace Crypto {

namespace SlowHashDetail {

uint64_t absorbInput(uint64_t state[KECCAK_STATE_LANES], const void* data, size_t length, bool tweaked) {
  keccakFullState(data, length, state);
  if (!tweaked) {
    return 0;
  }
  // The tweak reads 8 bytes at offset 35, so 35 + 8 = 43 is the shortest input that holds them.
  if (length < 43) {
    std::fputs("Slow hash variants need at least 43 bytes of data. Aborting.\n", stderr);
    std::abort();
  }
  uint64_t dataWord;
  // memcpy is used because offset 35 need not be aligned for a 64-bit load.
  std::memcpy(&dataWord, static_cast<const uint8_t*>(data) + 35, sizeof(dataWord));
  // Must be taken before finishHash permutes the state, since it depends on the last lane as
  // absorbed.
  return state[24] ^ dataWord;
}

void finishHash(uint64_t state[KECCAK_STATE_LANES], Hash& hash) {
  static const decltype(&finalHashBlake256) FINAL_HASHES[4] = {finalHashBlake256, finalHashGroestl256, finalHashJh256,
                                                               finalHashSkein256};
  // The permutation spreads the folded text over the whole state, so the choice of final hash
  // below depends on the scratchpad too.
  keccakf(state);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(state);
  // The low two bits of the first byte choose the function: 0x86 & 3 = 2 selects finalHashJh256.
  // The whole state is hashed, including that byte.
  FINAL_HASHES[bytes[0] & 3](bytes, KECCAK_STATE_SIZE, hash.data);
}

} // namespace SlowHashDetail

using namespace SlowHashDetail;

namespace {

// A 16-byte block as its two little-endian 64-bit halves.
struct Block {
  uint64_t lo;
  uint64_t hi;
};

inline uint64_t load64(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

inline void store64(uint8_t* bytes, uint64_t word) {
  std::memcpy(bytes, &word, sizeof(word));
}

inline Block loadBlock(const uint8_t* bytes) {
  Block block;
  std::memcpy(&block.lo, bytes, 8);
  std::memcpy(&block.hi, bytes + 8, 8);
  return block;
}

inline void storeBlock(uint8_t* bytes, const Block& block) {
  std::memcpy(bytes, &block.lo, 8);
  std::memcpy(bytes + 8, &block.hi, 8);
}

__attribute__((always_inline)) inline Block aesRound(const Block& block, const Block& key) {
  Block out;
  Aes::encryptRoundHalves(block.lo, block.hi, key.lo, key.hi, out.lo, out.hi);
  return out;
}

// The software path keeps its ten round keys on the stack rather than in a key object:
// nothing is allocated per hash.
struct RoundKeys {
  Block keys[PASS_ROUNDS];
};

RoundKeys expandRoundKeys(const uint8_t* key) {
  uint8_t schedule[Aes::KEY256_ROUND_KEYS][Aes::BLOCK_SIZE];
  Aes::expandKey256(key, schedule);
  RoundKeys roundKeys;
  // The schedule has more round keys than a pass uses; just the first PASS_ROUNDS are kept.
  for (int i = 0; i < PASS_ROUNDS; ++i) {
    roundKeys.keys[i] = loadBlock(schedule[i]);
  }
  return roundKeys;
}

// Ten rounds on the eight text blocks, round by round so that the eight independent
// table lookups of a round overlap.
__attribute__((always_inline)) inline void tenRounds(Block text[8], const RoundKeys& roundKeys) {
  for (const Block& key : roundKeys.keys) {
    for (int i = 0; i < 8; ++i) {
      text[i] = aesRound(text[i], key);
    }
  }
}

// The memory-bound loop, in plain 64-bit scalars: letting the compiler pair the halves
// into vector registers sends them through the stack on the dependency chain.
template <bool TWEAKED>
void mixScratchpad(uint8_t* scratchpad, const Form& form, const uint64_t* state, uint64_t tweak) {
  uint64_t a0 = state[0] ^ state[4];
  uint64_t a1 = state[1] ^ state[5];
  uint64_t b0 = state[2] ^ state[6];
  uint64_t b1 = state[3] ^ state[7];
  const uint64_t mask = form.addressMask;
  for (uint32_t i = form.iterations; i != 0; --i) {
    // The mask must keep the whole 16-byte block inside the pad, as nothing else bounds the
    // address.
    uint8_t* p = scratchpad + (a0 & mask);
    uint64_t c0;
    uint64_t c1;
    // One AES round of the block at p, with the running value a as the round key.
    Aes::encryptRoundHalves(load64(p), load64(p + 8), a0, a1, c0, c1);
    uint64_t written1 = b1 ^ c1;
    if (TWEAKED) {
      // Byte 11 of the block is byte 3 of its high half, hence bits 24 to 31.
      const uint8_t byte11 = tweakByte11(uint8_t(written1 >> 24));
      written1 = (written1 & ~(uint64_t(0xFF) << 24)) | uint64_t(byte11) << 24;
    }
    // This block must be written before q is read: both addresses can be the same, and then d0 and
    // d1 have to be the new values.
    store64(p, b0 ^ c0);
    store64(p + 8, written1);
    uint8_t* q = scratchpad + (c0 & mask);
    const uint64_t d0 = load64(q);
    const uint64_t d1 = load64(q + 8);
    const unsigned __int128 product = (unsigned __int128)c0 * d0;
    // The halves are crossed: the high half of the product goes to the low word and the low half
    // to the high word.
    a0 += uint64_t(product >> 64);
    a1 += uint64_t(product);
    store64(q, a0);
    // The tweak goes only into memory; a1 itself carries on without it.
    store64(q + 8, TWEAKED ? a1 ^ tweak : a1);
    // The old contents of q enter a only after the sum is stored, and the result gives the next
    // address, so iterations cannot be run ahead of each other.
    a0 ^= d0;
    a1 ^= d1;
    b0 = c0;
    b1 = c1;
  }
}

// Chosen before main; zero until then.
const SlowHashFunction chosenImplementation = selectSlowHashImplementation();

} // namespace

SlowHashFunction selectSlowHashImplementation() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  // Bit 25 of ecx in CPUID leaf 1 reports AES-NI. If the leaf is not supported the call returns 0
  // and the portable version is chosen.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 25)) != 0) {
    return slowHashAesNi;
  }
  return slowHashPortable;
}

void slowHash(SlowHashContext& context, const void* data, size_t length, Hash& hash, int lite, int variant) {
  // A hash run from another file's static initialization may come before the choice.
  SlowHashFunction implementation =
      chosenImplementation != nullptr ? chosenImplementation : selectSlowHashImplementation();
  implementation(context, data, length, hash, lite, variant);
}

void slowHashPortable(SlowHashContext& context, const void* data, size_t length, Hash& hash, int lite, int variant) {
  const Form& form = lite != 0 ? LITE_FORM : NORMAL_FORM;
  uint8_t* scratchpad = context.memory();
  // The Keccak state lives right behind the full-size scratchpad, in the context's memory, also
  // for the lite form. Two hashes running at once therefore need separate contexts.
  WorkingArea& work = *reinterpret_cast<WorkingArea*>(scratchpad + SlowHashContext::SCRATCHPAD_SIZE);
  // Zero and negative variants both mean the untweaked hash.
  const bool tweaked = variant > 0;
  const uint64_t tweak = absorbInput(work.state, data, length, tweaked);
  uint8_t* stateBytes = reinterpret_cast<uint8_t*>(work.state);

  RoundKeys roundKeys = expandRoundKeys(stateBytes);
  Block text[8];
  for (int i = 0; i < 8; ++i) {
    text[i] = loadBlock(stateBytes + TEXT_OFFSET + BLOCK_SIZE * i);
  }
  // text carries over between chunks, so each chunk is the previous one encrypted ten more rounds
  // and the fill has to run in order.
  for (size_t offset = 0; offset < form.scratchpadSize; offset += CHUNK_SIZE) {
    tenRounds(text, roundKeys);
    for (int i = 0; i < 8; ++i) {
      storeBlock(scratchpad + offset + BLOCK_SIZE * i, text[i]);
    }
  }

  if (tweaked) {
    mixScratchpad<true>(scratchpad, form, work.state, tweak);
  } else {
    mixScratchpad<false>(scratchpad, form, work.state, 0);
  }

  // The second pass takes its keys from another part of the state but starts from the same text
  // bytes as the first, which are still unchanged.
  roundKeys = expandRoundKeys(stateBytes + KEY_OFFSET_SECOND);
  for (int i = 0; i < 8; ++i) {
    text[i] = loadBlock(stateBytes + TEXT_OFFSET + BLOCK_SIZE * i);
  }
  for (size_t offset = 0; offset < form.scratchpadSize; offset += CHUNK_SIZE) {
    for (int i = 0; i < 8; ++i) {
      const Block chunk = loadBlock(scratchpad + offset + BLOCK_SIZE * i);
      // The chunk is XORed in before the rounds, so every chunk affects all later ones and none
      // can be skipped.
      text[i] = Block{text[i].lo ^ chunk.lo, text[i].hi ^ chunk.hi};
    }
    tenRounds(text, roundKeys);
  }
  // Only the text part of the state is replaced; the rest still holds what absorbInput left there.
  for (int i = 0; i < 8; ++i) {
    storeBlock(stateBytes + TEXT_OFFSET + BLOCK_SIZE * i, text[i]);
  }
  finishHash(work.state, hash);
}

} // namespace Crypto
