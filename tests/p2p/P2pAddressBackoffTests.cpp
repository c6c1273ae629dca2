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

// PeerAddress order: the first octet in the least significant byte.
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) | (static_cast<uint32_t>(c) << 16) |
         (static_cast<uint32_t>(d) << 24);
}

TEST(P2pAddressBackoffTest, freshAddressesOfOneGroupBackOffTheGroup) {
  P2pAddressBackoff backoff;
  const size_t strikes = P2pAddressBackoff::GROUP_STRIKES;
  ASSERT_EQ(3u, strikes);
  // The same address again and again is not a group's doing.
  EXPECT_EQ(0u, backoff.noteUnbackedClaim(ip(50, 7, 0, 1), 0));
  EXPECT_EQ(0u, backoff.noteUnbackedClaim(ip(50, 7, 0, 1), 10));
  EXPECT_EQ(0u, backoff.noteUnbackedClaim(ip(50, 7, 0, 1), 20));
  EXPECT_EQ(0u, backoff.remaining(ip(50, 7, 9, 9), 20));
  // Addresses of other groups do not add up.
  EXPECT_EQ(0u, backoff.noteUnbackedClaim(ip(50, 8, 0, 2), 30));
  EXPECT_EQ(0u, backoff.noteUnbackedClaim(ip(51, 7, 0, 2), 40));
  // The third distinct address of 50.7/16 keeps every address of the group out.
  EXPECT_EQ(0u, backoff.noteUnbackedClaim(ip(50, 7, 0, 2), 50));
  EXPECT_EQ(FIRST, backoff.noteUnbackedClaim(ip(50, 7, 200, 3), 60));
  EXPECT_EQ(FIRST, backoff.remaining(ip(50, 7, 77, 77), 60));
  EXPECT_EQ(FIRST, backoff.groupRemaining(ip(50, 7, 0, 1), 60));
  EXPECT_EQ(0u, backoff.remaining(ip(50, 8, 0, 2), 60));
  EXPECT_EQ(0u, backoff.remaining(ip(51, 7, 0, 2), 60));
  // Claims during the back-off change nothing; the group's next back-off is twice as long.
  EXPECT_EQ(0u, backoff.noteUnbackedClaim(ip(50, 7, 1, 1), 100));
  EXPECT_EQ(FIRST, backoff.remaining(ip(50, 7, 1, 1), 60));
  uint64_t after = 60 + FIRST;
  EXPECT_EQ(0u, backoff.remaining(ip(50, 7, 1, 1), after));
  EXPECT_EQ(0u, backoff.noteUnbackedClaim(ip(50, 7, 1, 1), after));
  EXPECT_EQ(0u, backoff.noteUnbackedClaim(ip(50, 7, 1, 2), after + 1));
  EXPECT_EQ(2 * FIRST, backoff.noteUnbackedClaim(ip(50, 7, 1, 3), after + 2));
  // An address's own back-off and its group's: the longer one holds.
  backoff.noteDrop(ip(50, 7, 1, 3), after + 2);
  EXPECT_EQ(2 * FIRST, backoff.remaining(ip(50, 7, 1, 3), after + 2));
}

TEST(P2pAddressBackoffTest, groupStrikesAreForgottenAfterAWhile) {
  P2pAddressBackoff backoff;
  const uint64_t memory = P2pAddressBackoff::GROUP_STRIKE_MEMORY_MS;
  backoff.noteUnbackedClaim(ip(60, 1, 0, 1), 0);
  backoff.noteUnbackedClaim(ip(60, 1, 0, 2), 1);
  // The first two are too old by the third: no back-off, one slow liar per hour gains nothing
  // against honest peers of the group.
  EXPECT_EQ(0u, backoff.noteUnbackedClaim(ip(60, 1, 0, 3), memory + 2));
  EXPECT_EQ(0u, backoff.remaining(ip(60, 1, 0, 4), memory + 2));
  EXPECT_EQ(0u, backoff.noteUnbackedClaim(ip(60, 1, 0, 4), memory + 3));
  EXPECT_EQ(FIRST, backoff.noteUnbackedClaim(ip(60, 1, 0, 5), memory + 4));
}

TEST(P2pAddressBackoffTest, loopbackAndPrivateAddressesAreGroupsOfTheirOwn) {
  P2pAddressBackoff backoff;
  for (uint8_t last = 1; last < 20; ++last) {
    EXPECT_EQ(0u, backoff.noteUnbackedClaim(ip(127, 0, 0, last), last));
    EXPECT_EQ(0u, backoff.noteUnbackedClaim(ip(10, 0, 0, last), last));
  }
  EXPECT_EQ(0u, backoff.remaining(ip(127, 0, 0, 1), 20));
}

TEST(P2pAddressBackoffTest, holdsABoundedNumberOfGroups) {
  P2pAddressBackoff backoff;
  const uint32_t limit = static_cast<uint32_t>(P2pAddressBackoff::GROUP_LIMIT);
  // Groups each backed off, one after the other.
  auto groupAddress = [](uint32_t group, uint8_t last) {
    return ip(static_cast<uint8_t>(1 + group / 256), static_cast<uint8_t>(group % 256), 0, last);
  };
  for (uint32_t group = 0; group <= limit; ++group) {
    for (uint8_t last = 1; last <= 3; ++last) {
      backoff.noteUnbackedClaim(groupAddress(group, last), group);
    }
  }
  // The group heard of longest ago made room for the last.
  EXPECT_EQ(0u, backoff.remaining(groupAddress(0, 9), limit));
  EXPECT_NE(0u, backoff.remaining(groupAddress(1, 9), limit));
  EXPECT_NE(0u, backoff.remaining(groupAddress(limit, 9), limit));
}

} // namespace
