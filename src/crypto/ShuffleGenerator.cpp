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

  const uint32_t* drawnValue = findSwapped(drawn);
  uint32_t result = drawnValue == nullptr ? drawn : *drawnValue;

  // The last position leaves the range; what it held moves into the drawn slot.
  if (drawn != last) {
    const uint32_t* lastValue = findSwapped(last);
    setSwapped(drawn, lastValue == nullptr ? last : *lastValue);
  }

  --remainingCount;
  return result;
}

namespace {

size_t slotOf(uint32_t position, unsigned bits) {
  return static_cast<size_t>(static_cast<uint32_t>(position * 0x9E3779B1u) >> (32 - bits));
}

} // namespace

const uint32_t* ShuffleGenerator::findSwapped(uint32_t position) const {
  if (swappedCount == 0) {
    return nullptr;
  }
  const size_t mask = swapped.size() - 1;
  for (size_t slot = slotOf(position, swappedBits);; slot = (slot + 1) & mask) {
    if (swapped[slot].first == position) {
      return &swapped[slot].second;
    }
    if (swapped[slot].first == FREE_SLOT) {
      return nullptr;
    }
  }
}

void ShuffleGenerator::setSwapped(uint32_t position, uint32_t value) {
  // At most half full, so that every probe meets a free slot soon.
  if ((swappedCount + 1) * 2 > swapped.size()) {
    std::vector<std::pair<uint32_t, uint32_t>> old = std::move(swapped);
    swappedBits = std::max(4u, swappedBits + 1);
    swapped.assign(size_t{1} << swappedBits, {FREE_SLOT, 0});
    swappedCount = 0;
    for (const auto& entry : old) {
      if (entry.first != FREE_SLOT) {
        setSwapped(entry.first, entry.second);
      }
    }
  }
  const size_t mask = swapped.size() - 1;
  size_t slot = slotOf(position, swappedBits);
  while (swapped[slot].first != FREE_SLOT && swapped[slot].first != position) {
    slot = (slot + 1) & mask;
  }
  if (swapped[slot].first == FREE_SLOT) {
    swapped[slot].first = position;
    ++swappedCount;
  }
  swapped[slot].second = value;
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
