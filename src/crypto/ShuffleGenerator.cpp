#include "crypto/ShuffleGenerator.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "crypto/Random.h"

namespace Crypto {

namespace {

void lockedRandomWords(uint64_t* words, size_t count) {
  std::lock_guard<std::mutex> lock(randomMutex);
  generateRandomBytes(count * sizeof(uint64_t), words);
}

} // namespace

ShuffleGenerator::ShuffleGenerator(uint32_t size) : ShuffleGenerator(size, &lockedRandomWords) {
}

ShuffleGenerator::ShuffleGenerator(uint32_t size, RandomWordSource randomWords)
    : remainingCount(size), randomWords(randomWords) {
}

uint32_t ShuffleGenerator::operator()() {
  if (remainingCount == 0) {
    throw SequenceEnded();
  }

  uint32_t drawn = uniformBelow(remainingCount);
  uint32_t last = remainingCount - 1;

  auto drawnEntry = swapped.find(drawn);
  uint32_t result = drawnEntry == swapped.end() ? drawn : drawnEntry->second;

  // The last position leaves the range; what it held moves into the drawn slot.
  uint32_t lastValue = last;
  auto lastEntry = swapped.find(last);
  if (lastEntry != swapped.end()) {
    lastValue = lastEntry->second;
    swapped.erase(lastEntry);
  }
  if (drawn != last) {
    swapped[drawn] = lastValue;
  }

  --remainingCount;
  return result;
}

uint32_t ShuffleGenerator::uniformBelow(uint32_t bound) {
  // 2^64 mod bound words at the top of the range would favour the low results.
  const uint64_t tail = (std::numeric_limits<uint64_t>::max() % bound + 1) % bound;
  const uint64_t limit = std::numeric_limits<uint64_t>::max() - tail;
  for (;;) {
    uint64_t word = nextWord();
    if (word <= limit) {
      return static_cast<uint32_t>(word % bound);
    }
  }
}

uint64_t ShuffleGenerator::nextWord() {
  if (wordPosition == wordCount) {
    // As many words as draws remain, up to a batch; rejected words are rare enough not to
    // count.
    wordCount = std::min<size_t>(WORD_BATCH, std::max<uint32_t>(remainingCount, 1));
    randomWords(words, wordCount);
    wordPosition = 0;
  }
  return words[wordPosition++];
}

} // namespace Crypto
