/*
 * Checks shiftPeerTimes, which moves the last-seen times of a peer's list from the peer's clock to
 * ours. Each table row gives the peer's time and its list; the test passes NOW as our time and
 * compares the result code, the delta and the times left in the list. A shift adds NOW minus the
 * peer's time to each entry and stops at zero, while a refusal leaves the list as it was and
 * reports a delta of zero.
 */
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "p2p/P2pPeerTimes.h"

using namespace Quorvane;

namespace {

constexpr uint64_t NOW = 1800000000;
constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
constexpr uint64_t DAY = static_cast<uint64_t>(P2P_MAX_PEER_CLOCK_OFFSET);

struct ShiftCase {
  std::string name;
  uint64_t remoteTime;
  std::vector<uint64_t> lastSeen;
  PeerTimesResult result;
  int64_t delta;
  // The times after the call; the list is unchanged on a fault.
  std::vector<uint64_t> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes, so it has to stay in the namespace of ShiftCase.
void PrintTo(const ShiftCase& test, std::ostream* stream) {
  *stream << test.name;
}

class PeerTimesShift : public testing::TestWithParam<ShiftCase> {};

TEST_P(PeerTimesShift, landsOnOurClockOrRefuses) {
  const ShiftCase& test = GetParam();
  std::vector<PeerEntry> list;
  for (size_t i = 0; i < test.lastSeen.size(); ++i) {
    list.push_back(PeerEntry{{0x05020132 + static_cast<uint32_t>(i), 34902}, i + 1, test.lastSeen[i]});
  }
  // No row expects 12345, so the call has to write the delta even when it refuses.
  int64_t delta = 12345;
  size_t faultIndex = 99;
  EXPECT_EQ(test.result, shiftPeerTimes(list, test.remoteTime, NOW, delta, faultIndex));
  EXPECT_EQ(test.delta, delta);
  std::vector<uint64_t> times;
  for (const PeerEntry& entry : list) {
    times.push_back(entry.last_seen);
    if (test.result == PeerTimesResult::SHIFTED) {
      EXPECT_LE(entry.last_seen, NOW);
    }
  }
  EXPECT_EQ(test.expected, times);
  // In the futureEntry row the second time, NOW - 9, is one second past the peer's own NOW - 10. A
  // further row with this result needs its fault at index 1 too.
  if (test.result == PeerTimesResult::FUTURE_ENTRY) {
    EXPECT_EQ(1u, faultIndex);
  }
}

// A row's name becomes its test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, PeerTimesShift,
    testing::Values(
        // A peer 40 s ahead: entries it never saw stay never seen instead of wrapping to
        // 2^64 - 40, and one it saw at 10 would fall before the epoch.
        ShiftCase{
            "ahead", NOW + 40, {0, 10, NOW + 40, NOW - 60}, PeerTimesResult::SHIFTED, -40, {0, 0, NOW, NOW - 100}},
        ShiftCase{
            "behind", NOW - 1000, {NOW - 1100, NOW - 1000, 0}, PeerTimesResult::SHIFTED, 1000, {NOW - 100, NOW, 1000}},
        ShiftCase{"inStep", NOW, {NOW, 1}, PeerTimesResult::SHIFTED, 0, {NOW, 1}},
        ShiftCase{
            "aDayAhead", NOW + DAY, {NOW + DAY, 5}, PeerTimesResult::SHIFTED, -P2P_MAX_PEER_CLOCK_OFFSET, {NOW, 0}},
        ShiftCase{"aDayBehind", NOW - DAY, {NOW - DAY}, PeerTimesResult::SHIFTED, P2P_MAX_PEER_CLOCK_OFFSET, {NOW}},
        ShiftCase{"moreThanADayAhead", NOW + DAY + 1, {0}, PeerTimesResult::ABSURD_TIME, 0, {0}},
        ShiftCase{"moreThanADayBehind", NOW - DAY - 1, {0}, PeerTimesResult::ABSURD_TIME, 0, {0}},
        ShiftCase{"aHundredThousandSecondsAhead",
                  NOW + 100000,
                  {NOW + 100000},
                  PeerTimesResult::ABSURD_TIME,
                  0,
                  {NOW + 100000}},
        // With its clock near 2^64 a peer could choose any date through the wrap.
        ShiftCase{"nearTwoToThe64", MAX, {MAX, 0}, PeerTimesResult::ABSURD_TIME, 0, {MAX, 0}},
        ShiftCase{"pastTheSignedRange", uint64_t{1} << 63, {0}, PeerTimesResult::ABSURD_TIME, 0, {0}},
        ShiftCase{"zero", 0, {0}, PeerTimesResult::ABSURD_TIME, 0, {0}},
        ShiftCase{"futureEntry", NOW - 10, {NOW - 20, NOW - 9}, PeerTimesResult::FUTURE_ENTRY, 0, {NOW - 20, NOW - 9}},
        ShiftCase{"emptyList", NOW + 5, {}, PeerTimesResult::SHIFTED, -5, {}}),
    [](const testing::TestParamInfo<ShiftCase>& info) { return info.param.name; });

TEST(PeerTimesTest, anAbsurdOwnClockShiftsNothing) {
  std::vector<PeerEntry> list{PeerEntry{{0x05020132, 34902}, 1, 10}};
  int64_t delta = 0;
  size_t faultIndex = 0;
  // In wrapping arithmetic 20 - MAX is 21, a small offset, so a plain unsigned difference would
  // let this pair through.
  EXPECT_EQ(PeerTimesResult::ABSURD_TIME, shiftPeerTimes(list, 20, MAX, delta, faultIndex));
  EXPECT_EQ(10u, list[0].last_seen);
}

} // namespace
