/*
 * Checks the rules of SegmentRules at the exact values where their answers flip. The fixture
 * builds coin parameters for each test, and the cases derive their limits from those, so they
 * follow a change of the test coin. No chain or segment is built: indexes, times and one hand-made
 * transaction record go straight into the rules. Several cases sit at the top of an integer type,
 * where a plain sum or difference would wrap and give the opposite answer.
 */
#include "core/SegmentRules.h"

#include <limits>

#include <gtest/gtest.h>

#include "core/TestCoinParameters.h"
#include "logging/LoggerGroup.h"

namespace Quorvane {
namespace {

constexpr uint64_t MAX_TIME = std::numeric_limits<uint64_t>::max();

class SegmentRulesTest : public testing::Test {
protected:
  // Must stay above currency: members are initialised in declaration order, and currency is made
  // with this logger.
  Logging::LoggerGroup logger{Logging::ERROR};
  CoinParameters currency = Testing::makeTestCoinParameters(logger);
};

TEST_F(SegmentRulesTest, SpendTimeUnlockReadsHeightsAndTimesWithTheirSlack) {
  const uint64_t heights = currency.maxBlockNumber();
  const uint64_t blockDelta = currency.lockedTransactionBlockDelta();
  const uint64_t timeDelta = currency.lockedTransactionTimeDelta();
  // Must be at least maxBlockNumber, or the rows built from now would be read as heights.
  const uint64_t now = 1700000000;
  struct Case {
    uint64_t unlockTime;
    uint32_t blockIndex;
    uint64_t now;
    bool unlocked;
  };
  // The slack is added to the height: at index 100 the unlock times up to 100 + blockDelta are
  // open and the next is locked. With a slack above zero, the row at the largest 32-bit index also
  // needs that sum made in more than 32 bits, since a wrapped sum would be a small height and read
  // as locked.
  const Case cases[] = {
      {0, 0, now, true},
      {100 + blockDelta, 100, now, true},
      {100 + blockDelta + 1, 100, now, false},
      {heights - 1, 0, now, false},
      {heights - 1, std::numeric_limits<uint32_t>::max(), now, true},
      // From maxBlockNumber on an unlock time is a Unix time, whatever the height.
      {heights, std::numeric_limits<uint32_t>::max(), 0, false},
      {now + timeDelta, 0, now, true},
      {now + timeDelta + 1, 0, now, false},
      // A clock near the end of time saturates rather than wrapping to locked.
      {MAX_TIME, 0, MAX_TIME - timeDelta + 1, true},
      {MAX_TIME, 0, MAX_TIME - timeDelta - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.unlockTime << " at " << c.blockIndex << ", now " << c.now);
    EXPECT_EQ(c.unlocked, SegmentRules::isSpendTimeUnlocked(currency, c.unlockTime, c.blockIndex, c.now));
  }
}

TEST_F(SegmentRulesTest, DecoyCandidatesAreAWindowOld) {
  const uint32_t window = static_cast<uint32_t>(currency.minedMoneyUnlockWindow());
  EXPECT_TRUE(SegmentRules::isDecoyCandidate(currency, 0, window));
  EXPECT_FALSE(SegmentRules::isDecoyCandidate(currency, 0, window - 1));
  // Subtracting the window from 0 would wrap to a huge index and let the output through.
  EXPECT_FALSE(SegmentRules::isDecoyCandidate(currency, 0, 0));
  EXPECT_TRUE(SegmentRules::isDecoyCandidate(currency, 7, 7 + window));
  EXPECT_FALSE(SegmentRules::isDecoyCandidate(currency, 8, 7 + window));
  // Here a 32-bit sum of index and window would wrap to window - 1, which lies below the top and
  // would pass.
  EXPECT_FALSE(SegmentRules::isDecoyCandidate(currency, std::numeric_limits<uint32_t>::max(),
                                              std::numeric_limits<uint32_t>::max()));
}

TEST_F(SegmentRulesTest, OutputKeyIsRefusedWhenLockedOrMissing) {
  CachedTransactionInfo transaction;
  transaction.blockIndex = 3;
  transaction.unlockTime = 10;
  Crypto::PublicKey key{};
  key.data[0] = 7;
  transaction.outputs = {KeyOutput{Crypto::PublicKey{}}, KeyOutput{key}};
  // The unlock time 10 is read as a height, so this is the first index that opens it: with a slack
  // of 1, index 9 opens and 8 is locked. The slack must be below 10, or unlockedAt - 1 wraps.
  const uint32_t unlockedAt = static_cast<uint32_t>(10 - currency.lockedTransactionBlockDelta());
  struct Case {
    uint16_t outputIndex;
    uint32_t blockIndex;
    ExtractOutputKeysResult result;
  };
  const Case cases[] = {
      {1, unlockedAt, ExtractOutputKeysResult::SUCCESS},
      {1, unlockedAt - 1, ExtractOutputKeysResult::OUTPUT_LOCKED},
      {2, unlockedAt, ExtractOutputKeysResult::INVALID_GLOBAL_INDEX},
      // The lock is judged first.
      {2, unlockedAt - 1, ExtractOutputKeysResult::OUTPUT_LOCKED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outputIndex << " at " << c.blockIndex);
    std::vector<Crypto::PublicKey> keys;
    EXPECT_EQ(c.result, SegmentRules::takeOutputKey(currency, transaction, PackedOutIndex(3, 0, c.outputIndex),
                                                    c.blockIndex, 0, keys));
    // A refusal must leave the list empty, not merely return its code.
    EXPECT_EQ(c.result == ExtractOutputKeysResult::SUCCESS ? 1u : 0u, keys.size());
  }
}

TEST_F(SegmentRulesTest, SpentAndReferenceBoundsIncludeTheirOwnBlock) {
  EXPECT_TRUE(SegmentRules::isSpentAt(5, 5));
  EXPECT_TRUE(SegmentRules::isSpentAt(5, 6));
  EXPECT_FALSE(SegmentRules::isSpentAt(5, 4));
  EXPECT_FALSE(SegmentRules::liesAboveReference(PackedOutIndex(5, 0, 0), 5));
  EXPECT_TRUE(SegmentRules::liesAboveReference(PackedOutIndex(6, 0, 0), 5));
  EXPECT_EQ(30u, SegmentRules::timestampIntervalEnd(10, 20));
  // The plain sum would wrap to 14, putting the end before the start.
  EXPECT_EQ(MAX_TIME, SegmentRules::timestampIntervalEnd(MAX_TIME - 5, 20));
}

} // namespace
} // namespace Quorvane
