#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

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
  // The value a swap left at a position, or null when the position holds itself.
  const uint32_t* findSwapped(uint32_t position) const;
  void setSwapped(uint32_t position, uint32_t value);

  // Position -> the value a swap left there; positions absent hold themselves. Open
  // addressing over a power-of-two table, free slots keyed FREE_SLOT (no position reaches it,
  // since positions lie below a 32-bit size). A position that has left the range is never
  // looked up again, so no entry is ever removed: at most one per draw is added.
  static constexpr uint32_t FREE_SLOT = 0xFFFFFFFF;
  std::vector<std::pair<uint32_t, uint32_t>> swapped;
  size_t swappedCount = 0;
  unsigned swappedBits = 0;
};

} // namespace Crypto
