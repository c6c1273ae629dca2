#include "crypto/ShuffleGenerator.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace Crypto {
namespace {

std::vector<uint32_t> drawAll(ShuffleGenerator& shuffle) {
  std::vector<uint32_t> drawn;
  while (shuffle.remaining() != 0) {
    drawn.push_back(shuffle());
  }
  return drawn;
}

TEST(ShuffleGeneratorTest, DrawsEveryPositionOnceThenEnds) {
  for (uint32_t size : {0u, 1u, 2u, 7u, 1000u}) {
    SCOPED_TRACE(size);
    ShuffleGenerator shuffle(size);
    std::vector<uint32_t> drawn = drawAll(shuffle);
    std::sort(drawn.begin(), drawn.end());
    std::vector<uint32_t> expected(size);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(expected, drawn);

    try {
      shuffle();
      ADD_FAILURE() << "drew past the end";
    } catch (const SequenceEnded& error) {
      EXPECT_STREQ("shuffle sequence ended", error.what());
    }
    EXPECT_THROW(shuffle(), std::runtime_error);
  }
}

// Scripted random words for the tests below; each test sets them first.
std::vector<uint64_t> scriptedWords;
size_t scriptedPosition = 0;

void scriptedWord(uint64_t* words, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    words[i] = scriptedPosition < scriptedWords.size() ? scriptedWords[scriptedPosition++] : 0;
  }
}

void script(std::vector<uint64_t> words) {
  scriptedWords = std::move(words);
  scriptedPosition = 0;
}

TEST(ShuffleGeneratorTest, EachDrawSwapsTheLastRemainingPositionIntoTheDrawnOne) {
  // Always drawing the first remaining slot: 0, then what the swaps left there.
  script({});
  ShuffleGenerator first(5, &scriptedWord);
  EXPECT_EQ((std::vector<uint32_t>{0, 4, 3, 2, 1}), drawAll(first));

  // Slots 2, 2, 0, 1, 0 of the remaining range.
  script({2, 2, 0, 1, 0});
  ShuffleGenerator mixed(5, &scriptedWord);
  EXPECT_EQ((std::vector<uint32_t>{2, 4, 0, 1, 3}), drawAll(mixed));

  // The last slot itself.
  script({4, 3, 2, 1, 0});
  ShuffleGenerator backwards(5, &scriptedWord);
  EXPECT_EQ((std::vector<uint32_t>{4, 3, 2, 1, 0}), drawAll(backwards));
}

TEST(ShuffleGeneratorTest, DrawsAsAWholeFisherYatesShuffleWould) {
  // Long enough for the swap table to grow many times, with words far below any biased tail.
  const uint32_t size = 5000;
  std::vector<uint64_t> words;
  uint64_t state = 12345;
  for (uint32_t i = 0; i < size; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    words.push_back(state >> 33);
  }
  std::vector<uint32_t> expected;
  std::vector<uint32_t> positions(size);
  std::iota(positions.begin(), positions.end(), 0);
  for (uint32_t remaining = size; remaining > 0; --remaining) {
    const uint32_t slot = static_cast<uint32_t>(words[size - remaining] % remaining);
    expected.push_back(positions[slot]);
    positions[slot] = positions[remaining - 1];
  }
  script(words);
  ShuffleGenerator shuffle(size, &scriptedWord);
  EXPECT_EQ(expected, drawAll(shuffle));
}

TEST(ShuffleGeneratorTest, WordsOfTheBiasedTailAreDrawnAgain) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint32_t size;
    std::vector<uint64_t> words;
    // Taken modulo the size, the first word would give another position.
    uint32_t first;
    uint32_t second;
  };
  // 2^64 mod 3 = 1: only the very last word is biased. 2^64 mod 10 = 6: the last six are.
  const Case cases[] = {
      {3, {max, 5, 1}, 2, 1},
      {3, {max - 1, 1}, 2, 1},
      {10, {max, max - 5, 13, 4}, 3, 4},
      {10, {max - 6, 4}, 9, 4},
      // A power of two has no biased tail.
      {8, {max, 4}, 7, 4},
      {1, {max}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    script(c.words);
    ShuffleGenerator shuffle(c.size, &scriptedWord);
    EXPECT_EQ(c.first, shuffle());
    if (c.size > 1) {
      EXPECT_EQ(c.second, shuffle());
    }
  }
}

TEST(ShuffleGeneratorTest, FirstDrawIsUniform) {
  const uint32_t size = 6;
  const int rounds = 12000;
  std::vector<int> hits(size);
  for (int round = 0; round < rounds; ++round) {
    ShuffleGenerator shuffle(size);
    ++hits[shuffle()];
  }
  // 2000 expected per position, sigma about 41: six sigma is a one-in-a-billion miss.
  for (uint32_t position = 0; position < size; ++position) {
    SCOPED_TRACE(position);
    EXPECT_NEAR(2000, hits[position], 250);
  }
}

} // namespace
} // namespace Crypto
