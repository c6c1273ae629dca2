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
  if (length < 43) {
    std::fputs("Slow hash variants need at least 43 bytes of data. Aborting.\n", stderr);
    std::abort();
  }
  uint64_t dataWord;
  std::memcpy(&dataWord, static_cast<const uint8_t*>(data) + 35, sizeof(dataWord));
  return state[24] ^ dataWord;
}

void finishHash(uint64_t state[KECCAK_STATE_LANES], Hash& hash) {
  static const decltype(&finalHashBlake256) FINAL_HASHES[4] = {
    finalHashBlake256, finalHashGroestl256, finalHashJh256, finalHashSkein256};
  keccakf(state);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(state);
  FINAL_HASHES[bytes[0] & 3](bytes, KECCAK_STATE_SIZE, hash.data);
}

} // namespace SlowHashDetail

using namespace SlowHashDetail;

namespace {

// A 16-byte block as four little-endian column words, the form the table round uses.
struct Block {
  uint32_t words[4];
};

inline Block loadBlock(const uint8_t* bytes) {
  Block block;
  std::memcpy(block.words, bytes, BLOCK_SIZE);
  return block;
}

inline void storeBlock(uint8_t* bytes, const Block& block) {
  std::memcpy(bytes, block.words, BLOCK_SIZE);
}

inline uint64_t low(const Block& block) {
  return uint64_t(block.words[0]) | uint64_t(block.words[1]) << 32;
}

inline uint64_t high(const Block& block) {
  return uint64_t(block.words[2]) | uint64_t(block.words[3]) << 32;
}

inline Block fromHalves(uint64_t lo, uint64_t hi) {
  return Block{{uint32_t(lo), uint32_t(lo >> 32), uint32_t(hi), uint32_t(hi >> 32)}};
}

inline Block operator^(const Block& left, const Block& right) {
  return Block{{left.words[0] ^ right.words[0], left.words[1] ^ right.words[1], left.words[2] ^ right.words[2],
                left.words[3] ^ right.words[3]}};
}

struct RoundKeys {
  Block keys[PASS_ROUNDS];
};

RoundKeys expandRoundKeys(const uint8_t* key) {
  uint8_t schedule[Aes::KEY256_ROUND_KEYS][Aes::BLOCK_SIZE];
  Aes::expandKey256(key, schedule);
  RoundKeys roundKeys;
  for (int i = 0; i < PASS_ROUNDS; ++i) {
    roundKeys.keys[i] = loadBlock(schedule[i]);
  }
  return roundKeys;
}

inline Block aesRound(const Block& block, const Block& key) {
  Block out;
  Aes::encryptRoundWords(block.words, key.words, out.words);
  return out;
}

inline Block tenRounds(Block block, const RoundKeys& roundKeys) {
  for (const Block& key : roundKeys.keys) {
    block = aesRound(block, key);
  }
  return block;
}

// Chosen before main; zero until then.
const SlowHashFunction chosenImplementation = selectSlowHashImplementation();

} // namespace

SlowHashFunction selectSlowHashImplementation() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 25)) != 0) {
    return slowHashAesNi;
  }
  return slowHashPortable;
}

void slowHash(SlowHashContext& context, const void* data, size_t length, Hash& hash, int lite, int variant) {
  // A hash run from another file's static initialization may come before the choice.
  SlowHashFunction implementation = chosenImplementation != nullptr ? chosenImplementation : selectSlowHashImplementation();
  implementation(context, data, length, hash, lite, variant);
}

void slowHashPortable(SlowHashContext& context, const void* data, size_t length, Hash& hash, int lite, int variant) {
  const Form& form = lite != 0 ? LITE_FORM : NORMAL_FORM;
  uint8_t* scratchpad = context.memory();
  WorkingArea& work = *reinterpret_cast<WorkingArea*>(scratchpad + SlowHashContext::SCRATCHPAD_SIZE);
  const bool tweaked = variant > 0;
  const uint64_t tweak = absorbInput(work.state, data, length, tweaked);
  const uint8_t* stateBytes = reinterpret_cast<const uint8_t*>(work.state);

  RoundKeys roundKeys = expandRoundKeys(stateBytes);
  Block text[8];
  for (int i = 0; i < 8; ++i) {
    text[i] = loadBlock(stateBytes + TEXT_OFFSET + BLOCK_SIZE * i);
  }
  for (size_t offset = 0; offset < form.scratchpadSize; offset += CHUNK_SIZE) {
    for (int i = 0; i < 8; ++i) {
      text[i] = tenRounds(text[i], roundKeys);
      storeBlock(scratchpad + offset + BLOCK_SIZE * i, text[i]);
    }
  }

  Block a = loadBlock(stateBytes) ^ loadBlock(stateBytes + 32);
  Block b = loadBlock(stateBytes + 16) ^ loadBlock(stateBytes + 48);
  for (uint32_t i = 0; i < form.iterations; ++i) {
    uint8_t* p = scratchpad + (low(a) & form.addressMask);
    const Block c = aesRound(loadBlock(p), a);
    storeBlock(p, b ^ c);
    if (tweaked) {
      p[11] = tweakByte11(p[11]);
    }
    uint8_t* q = scratchpad + (low(c) & form.addressMask);
    const Block d = loadBlock(q);
    const unsigned __int128 product = (unsigned __int128)low(c) * low(d);
    const uint64_t aLow = low(a) + uint64_t(product >> 64);
    const uint64_t aHigh = high(a) + uint64_t(product);
    storeBlock(q, fromHalves(aLow, aHigh ^ tweak));
    a = fromHalves(aLow ^ low(d), aHigh ^ high(d));
    b = c;
  }

  roundKeys = expandRoundKeys(stateBytes + KEY_OFFSET_SECOND);
  for (int i = 0; i < 8; ++i) {
    text[i] = loadBlock(stateBytes + TEXT_OFFSET + BLOCK_SIZE * i);
  }
  for (size_t offset = 0; offset < form.scratchpadSize; offset += CHUNK_SIZE) {
    for (int i = 0; i < 8; ++i) {
      text[i] = tenRounds(text[i] ^ loadBlock(scratchpad + offset + BLOCK_SIZE * i), roundKeys);
    }
  }
  for (int i = 0; i < 8; ++i) {
    storeBlock(reinterpret_cast<uint8_t*>(work.state) + TEXT_OFFSET + BLOCK_SIZE * i, text[i]);
  }
  finishHash(work.state, hash);
}

} // namespace Crypto
