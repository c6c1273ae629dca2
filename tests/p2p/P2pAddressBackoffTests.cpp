#include <gtest/gtest.h>

#include "p2p/P2pAddressBackoff.h"

using namespace Quorvane;

namespace {

const uint64_t MINUTE = 60 * 1000;
const uint64_t FIRST = P2pAddressBackoff::FIRST_BACKOFF_MS;
const uint64_t DAY = P2pAddressBackoff::LONGEST_BACKOFF_MS;

TEST(P2pAddressBackoffTest, growsWithEachRepeatUpToADay) {
  P2pAddressBackoff backoff;
  const uint32_t liar = 0x04030201;
  EXPECT_EQ(0u, backoff.remaining(liar, 0));
  EXPECT_EQ(10 * MINUTE, FIRST);

  // Each drop comes right after the back-off before it has ended: 10, 20, 40 … minutes.
  uint64_t now = 1000;
  uint64_t expected = FIRST;
  for (int repeat = 0; repeat < 12; ++repeat) {
    EXPECT_EQ(expected, backoff.noteDrop(liar, now)) << "repeat " << repeat;
    EXPECT_EQ(expected, backoff.remaining(liar, now));
    EXPECT_EQ(1u, backoff.remaining(liar, now + expected - 1));
    EXPECT_EQ(0u, backoff.remaining(liar, now + expected));
    now += expected;
    expected = std::min(2 * expected, DAY);
  }
  EXPECT_EQ(DAY, backoff.noteDrop(liar, now));
  // Others are not affected.
  EXPECT_EQ(0u, backoff.remaining(liar + 1, now));
}

TEST(P2pAddressBackoffTest, aDropDuringTheBackoffDoesNotLengthenIt) {
  P2pAddressBackoff backoff;
  const uint32_t liar = 7;
  backoff.noteDrop(liar, 0);
  // Its other connections go a moment later: the same offence.
  EXPECT_EQ(FIRST - 5, backoff.noteDrop(liar, 5));
  EXPECT_EQ(FIRST - 5, backoff.remaining(liar, 5));
  EXPECT_EQ(2 * FIRST, backoff.noteDrop(liar, FIRST));
}

TEST(P2pAddressBackoffTest, aDayWithoutRepeatStartsAfresh) {
  P2pAddressBackoff backoff;
  const uint32_t liar = 7;
  backoff.noteDrop(liar, 0);
  EXPECT_EQ(2 * FIRST, backoff.noteDrop(liar, FIRST + DAY));
  uint64_t end = FIRST + DAY + 2 * FIRST;
  EXPECT_EQ(FIRST, backoff.noteDrop(liar, end + DAY + 1));
}

TEST(P2pAddressBackoffTest, holdsABoundedNumberOfAddresses) {
  P2pAddressBackoff backoff;
  const size_t limit = P2pAddressBackoff::ADDRESS_LIMIT;
  for (uint32_t ip = 0; ip < limit; ++ip) {
    backoff.noteDrop(ip, ip);
  }
  ASSERT_EQ(limit, backoff.size());
  // Full of recent liars: the one whose back-off ends first makes room.
  backoff.noteDrop(0xFFFFFFFF, limit);
  EXPECT_EQ(limit, backoff.size());
  EXPECT_EQ(0u, backoff.remaining(0, limit));
  EXPECT_NE(0u, backoff.remaining(1, limit));
  EXPECT_NE(0u, backoff.remaining(0xFFFFFFFF, limit));

  // Once the records are forgotten they all make room, at once.
  uint64_t later = limit + FIRST + DAY + 1;
  backoff.noteDrop(0xFFFFFFFE, later);
  EXPECT_EQ(1u, backoff.size());
}

} // namespace
