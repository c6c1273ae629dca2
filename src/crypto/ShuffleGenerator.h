#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

namespace Crypto {

class SequenceEnded : public std::runtime_error {
public:
  SequenceEnded() : std::runtime_error("shuffle sequence ended") {}
};

// A random permutation of the positions 0 to size - 1, drawn lazily: each draw returns a
// position not returned before, uniformly among the remaining ones, and costs one hash-map
// step of a Fisher-Yates shuffle rather than a shuffle of the whole range. The draw after
// the last throws SequenceEnded. By default the random words come from the process-wide
// generator, taken under its mutex (so callers must not hold it), a batch of draws' worth at
// a time. One thread at a time.
class ShuffleGenerator {
public:
  // Fills count words with uniformly random bits.
  using RandomWordSource = void (*)(uint64_t* words, size_t count);

  explicit ShuffleGenerator(uint32_t size);
  ShuffleGenerator(uint32_t size, RandomWordSource randomWords);

  uint32_t operator()();
  // Positions still to be drawn.
  uint32_t remaining() const { return remainingCount; }

private:
  // Uniform in [0, bound) without modulo bias: words from the biased tail are drawn again.
  uint32_t uniformBelow(uint32_t bound);
  uint64_t nextWord();

  // 128 bytes: one permutation of the process-wide generator.
  static constexpr size_t WORD_BATCH = 16;

  uint32_t remainingCount;
  RandomWordSource randomWords;
  uint64_t words[WORD_BATCH];
  size_t wordCount = 0;
  size_t wordPosition = 0;
  // Position -> the value a swap left there; positions absent hold themselves.
  std::unordered_map<uint32_t, uint32_t> swapped;
};

} // namespace Crypto
