#include "core/ShuffleGenerator.h"

#include <limits>
#include <mutex>

#include "crypto/Random.h"

namespace Quorvane {

namespace {

uint64_t lockedRandomWord() {
  uint64_t word = 0;
  std::lock_guard<std::mutex> lock(Crypto::randomMutex);
  Crypto::generateRandomBytes(sizeof(word), &word);
  return word;
}

} // namespace

ShuffleGenerator::ShuffleGenerator(uint32_t size) : ShuffleGenerator(size, &lockedRandomWord) {
}

ShuffleGenerator::ShuffleGenerator(uint32_t size, RandomWordSource randomWord)
    : remainingCount(size), randomWord(randomWord) {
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
    uint64_t word = randomWord();
    if (word <= limit) {
      return static_cast<uint32_t>(word % bound);
    }
  }
}

} // namespace Quorvane
