/*
 * Checks three next-difficulty calculations (windowed, short-window and weighted) against numbers
 * worked out by hand. Most tests are tables: a case carries timestamps, cumulative difficulties
 * and the expected result, and a parameterised test passes them to the function and compares.
 * Small builders turn a list of solve times into the two parallel lists the functions take. The
 * last table feeds the same malformed chains to all three functions and holds them to their floors
 * or bounds. The tests share no mutable state, so their order does not matter.
 */
#include "chain/Difficulty.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

using namespace Quorvane;

namespace {

constexpr uint64_t MAX64 = std::numeric_limits<uint64_t>::max();

// A chain of blocks of equal difficulty whose timestamps follow the given solve times.
struct Window {
  // Index i in both lists means the same block, oldest first, so the lists must stay equal in
  // length.
  std::vector<uint64_t> timestamps;
  std::vector<uint64_t> cumulativeDifficulties;
};

// Returns one entry more than solveTimes, since the first block has no solve time: {10, 10} at
// difficulty 5 gives start, start + 10, start + 20 and 5, 10, 15. The default start leaves room
// for falling timestamps: sixty steps of -100 end at 994000 instead of wrapping below zero.
Window steadyChain(const std::vector<int64_t>& solveTimes, uint64_t blockDifficulty, uint64_t start = 1000000) {
  Window window;
  uint64_t time = start;
  uint64_t cumulative = blockDifficulty;
  window.timestamps.push_back(time);
  window.cumulativeDifficulties.push_back(cumulative);
  for (int64_t solveTime : solveTimes) {
    // A negative solve time wraps to a huge unsigned value, and the modular addition then moves
    // time back: 1000000 with -10 gives 999990.
    time += static_cast<uint64_t>(solveTime);
    cumulative += blockDifficulty;
    window.timestamps.push_back(time);
    window.cumulativeDifficulties.push_back(cumulative);
  }
  return window;
}

std::vector<int64_t> repeated(size_t count, int64_t solveTime) {
  return std::vector<int64_t>(count, solveTime);
}

struct WindowedCase {
  std::string name;
  std::vector<uint64_t> timestamps;
  std::vector<uint64_t> cumulativeDifficulties;
  uint64_t window;
  uint64_t cut;
  uint64_t target;
  // Zero in both expected fields stands for a result that overflowed; otherwise even the
  // rounded-down result is at least 1.
  uint64_t roundedUp;
  uint64_t roundedDown;
};

class WindowedDifficulty : public ::testing::TestWithParam<WindowedCase> {};

// Runs the same input through both rounding modes, so a case where they differ, such as 84 / 30
// giving 3 and 2, pins the rounding itself.
TEST_P(WindowedDifficulty, averagesTheCutWindow) {
  const WindowedCase& c = GetParam();
  EXPECT_EQ(c.roundedUp, nextDifficultyWindowed(c.timestamps, c.cumulativeDifficulties, c.window, c.cut, c.target,
                                                DifficultyRounding::Up));
  EXPECT_EQ(c.roundedDown, nextDifficultyWindowed(c.timestamps, c.cumulativeDifficulties, c.window, c.cut, c.target,
                                                  DifficultyRounding::DownAtLeastOne));
}

// A zero time span counts as 1, so equalTimestamps gives 30 × 2 / 1 = 60. In tinyWorkRoundsToOne,
// 1 / 1000 rounds up to 1, and rounding down is lifted from 0 to 1. productOverflow needs 2^63 × 2
// = 2^64, one more than 64 bits hold. In roundingSumBeyond64Bits, (MAX64 + 1) / 2 is 2^63, which
// fits. oversizedCut has work 250 - 100 = 150 over 10 seconds, hence 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowedDifficulty,
    ::testing::Values(
        WindowedCase{"empty", {}, {}, 360, 60, 240, 1, 1}, WindowedCase{"single", {100}, {5}, 360, 60, 240, 1, 1},
        // Sorted timestamps 5..100, middle four from 10 to 40; work 15 - 3 in list order: 12 × 7 / 30.
        WindowedCase{"cutUnsorted", {10, 5, 30, 20, 40, 100}, {1, 3, 6, 10, 15, 21}, 6, 1, 7, 3, 2},
        // Entries beyond the window are the newest and are left out.
        WindowedCase{
            "beyondWindow", {10, 5, 30, 20, 40, 100, 1, 99999}, {1, 3, 6, 10, 15, 21, 22, 1000000}, 6, 1, 7, 3, 2},
        WindowedCase{"equalTimestamps", {100, 100, 100, 100}, {0, 10, 20, 30}, 4, 0, 2, 60, 60},
        WindowedCase{"decreasingTimestamps", {40, 30, 20, 10}, {0, 10, 20, 30}, 4, 0, 3, 3, 3},
        WindowedCase{"tinyWorkRoundsToOne", {0, 1000}, {0, 1}, 4, 0, 1, 1, 1},
        WindowedCase{"productOverflow", {0, 10}, {0, uint64_t(1) << 63}, 4, 0, 2, 0, 0},
        // The rounding sum leaves 64 bits but the quotient does not: no overflow.
        WindowedCase{
            "roundingSumBeyond64Bits", {0, 2}, {0, MAX64}, 4, 0, 1, uint64_t(1) << 63, (uint64_t(1) << 63) - 1},
        // A cut that would leave less than two blocks keeps two: sorted[1]..sorted[2] = 20..30.
        WindowedCase{"oversizedCut", {10, 20, 30, 40}, {0, 100, 250, 300}, 4, 5, 1, 15, 15}),
    [](const ::testing::TestParamInfo<WindowedCase>& info) { return info.param.name; });

// Of the 375 entries, indexes 0 to 359 form the window, and cutting 60 at each end leaves 60 to
// 299.
TEST(WindowedDifficulty, classicWindowKeepsOldest360AndAveragesMiddle240) {
  // 375 blocks 250 s apart of difficulty 1000; the last 15 are far off and must not count.
  Window chain = steadyChain(repeated(374, 250), 1000);
  for (size_t i = 360; i < 375; ++i) {
    chain.timestamps[i] += 1000000;
  }

  // Middle 240 blocks: span 239 × 250, work 239 × 1000, target 240 → 960 exactly.
  EXPECT_EQ(960u, nextDifficultyWindowed(chain.timestamps, chain.cumulativeDifficulties, 360, 60, 240,
                                         DifficultyRounding::Up));
}

struct ShortWindowCase {
  std::string name;
  Window chain;
  uint64_t target;
  uint64_t expected;
};

class ShortWindowDifficulty : public ::testing::TestWithParam<ShortWindowCase> {};

TEST_P(ShortWindowDifficulty, averagesLast17) {
  const ShortWindowCase& c = GetParam();
  EXPECT_EQ(c.expected, nextDifficultyShortWindow(c.chain.timestamps, c.chain.cumulativeDifficulties, c.target));
}

// Takes the chain by value, so the caller's copy is untouched. The chain needs at least 19
// entries, or an outlier would fall among the newest 17; with 20 entries those start at index 3.
Window withOldOutliers(Window chain) {
  // Blocks older than the last 17 never count.
  chain.timestamps[0] = 0;
  chain.timestamps[1] = MAX64;
  return chain;
}

// floor100 works out as 16 × 1 / 160, which is below 1 and is raised to 100. equalTimestamps has a
// zero span counted as 1, so work 3000 stays 3000. overflow has work 2 × 2^62 = 2^63, and
// multiplying by 240 leaves 64 bits, which is reported as 0 and not as the floor.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortWindowDifficulty,
    ::testing::Values(ShortWindowCase{"empty", {}, 240, 1}, ShortWindowCase{"single", steadyChain({}, 5), 240, 1},
                      // 17 newest of 20: span 16 × 10, work 16 × 1000, target 240.
                      ShortWindowCase{"last17", withOldOutliers(steadyChain(repeated(19, 10), 1000)), 240, 24000},
                      ShortWindowCase{"floor100", steadyChain(repeated(19, 10), 1), 1, 100},
                      ShortWindowCase{"equalTimestamps", steadyChain(repeated(3, 0), 1000), 1, 3000},
                      ShortWindowCase{"decreasingTimestamps", steadyChain(repeated(4, -10), 1000), 1, 100},
                      ShortWindowCase{"overflow", steadyChain(repeated(2, 10), uint64_t(1) << 62), 240, 0}),
    [](const ::testing::TestParamInfo<ShortWindowCase>& info) { return info.param.name; });

struct WeightedCase {
  std::string name;
  Window chain;
  uint64_t expected;
};

class WeightedDifficulty : public ::testing::TestWithParam<WeightedCase> {};

// Unlike the other two functions, this one takes no target; the expected values fit a fixed target
// of 240 seconds.
TEST_P(WeightedDifficulty, followsWeightedSolveTimes) {
  const WeightedCase& c = GetParam();
  EXPECT_EQ(c.expected, nextDifficultyWeighted(c.chain.timestamps, c.chain.cumulativeDifficulties));
}

// Replaces the oldest solve time, so solveTimes must not be empty. The oldest one carries the
// least weight, which is why even extreme values move the result only slightly.
std::vector<int64_t> withFirst(int64_t first, std::vector<int64_t> solveTimes) {
  solveTimes[0] = first;
  return solveTimes;
}

// The slow blocks pull the average down while the last three, 180 seconds together, are fast
// enough to trigger the forced rise.
std::vector<int64_t> slowThenFast() {
  std::vector<int64_t> solveTimes = repeated(60, 300);
  solveTimes[57] = solveTimes[58] = solveTimes[59] = 60;
  return solveTimes;
}

// The numbers fit weights from 1 (oldest) to 60 (newest), which sum to 1830, and a factor of 0.99:
// on target, 1000 becomes 990. A first solve time of 1440 adds 1200 to 240 × 1830 = 439200, giving
// 434808000 / 440400 = 987; 5000 gives the same because it is clamped to 1440. A first time of
// -1000 gives 992, while counting it as 0 would give 990. For slowThenFast the average alone would
// be about 858, yet the result is 1100.
INSTANTIATE_TEST_SUITE_P(
    Cases, WeightedDifficulty,
    ::testing::Values(WeightedCase{"tenBlocks", steadyChain(repeated(9, 240), 1000), 100},
                      WeightedCase{"elevenBlocks", steadyChain(repeated(10, 240), 1000), 990},
                      WeightedCase{"onTarget", steadyChain(repeated(60, 240), 1000), 990},
                      // Only the first 61 entries count.
                      WeightedCase{"beyondWindow", steadyChain(withFirst(240, repeated(70, 240)), 1000), 990},
                      WeightedCase{"longSolveClamped", steadyChain(withFirst(5000, repeated(60, 240)), 1000), 987},
                      WeightedCase{"longSolveAtBound", steadyChain(withFirst(1440, repeated(60, 240)), 1000), 987},
                      WeightedCase{"negativeSolveClamped", steadyChain(withFirst(-1000, repeated(60, 240)), 1000), 992},
                      WeightedCase{"fastBlocksCappedAtOneAndHalf", steadyChain(repeated(60, 60), 1000), 1500},
                      WeightedCase{"slowBlocksFloorAt67Percent", steadyChain(repeated(60, 1440), 1000), 670},
                      WeightedCase{"threeFastBlocksForceTenPercentRise", steadyChain(slowThenFast(), 1000), 1100},
                      WeightedCase{"equalTimestamps", steadyChain(repeated(60, 0), 1000), 1500},
                      WeightedCase{"decreasingTimestamps", steadyChain(repeated(60, -100), 1000), 1100},
                      WeightedCase{"largeDifficultyNoOverflow", steadyChain(repeated(60, 240), uint64_t(1) << 57),
                                   142674036195097313u},
                      WeightedCase{"zeroWorkNeverZero", steadyChain(repeated(60, 240), 0), 1}),
    [](const ::testing::TestParamInfo<WeightedCase>& info) { return info.param.name; });

// Inputs no valid chain holds: every form gives its floor (or stays within its bounds), never 0
// and never a value from a difference that wrapped.
struct HostileCase {
  std::string name;
  Window chain;
  // Expected from all three windowed calls in the test, whatever their window, cut or rounding.
  uint64_t windowed;
  uint64_t shortWindow;
  // The weighted result is checked as a range, because its limits follow the previous block's
  // difficulty; equal bounds demand one exact value.
  uint64_t weightedAtLeast;
  uint64_t weightedAtMost;
};

// Timestamps jump between the two ends of the 64-bit range. A difficultyStep of -1 makes
// cumulative difficulty fall through unsigned wraparound: 1000000, 999000 and so on down to 940000
// at the last entry.
Window alternatingTimestamps(uint64_t blockDifficulty, int64_t difficultyStep) {
  Window window;
  uint64_t cumulative = 1000000;
  for (size_t i = 0; i < 61; ++i) {
    window.timestamps.push_back(i % 2 == 0 ? 0 : MAX64);
    window.cumulativeDifficulties.push_back(cumulative);
    cumulative += static_cast<uint64_t>(difficultyStep) * blockDifficulty;
  }
  return window;
}

class HostileDifficulty : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileDifficulty, givesTheFloorNeverZero) {
  const HostileCase& c = GetParam();
  const auto& t = c.chain.timestamps;
  const auto& d = c.chain.cumulativeDifficulties;
  EXPECT_EQ(c.windowed, nextDifficultyWindowed(t, d, 17, 0, 240, DifficultyRounding::Up));
  EXPECT_EQ(c.windowed, nextDifficultyWindowed(t, d, 17, 0, 240, DifficultyRounding::DownAtLeastOne));
  // With 61 entries this window is not full, unlike the 17-entry one above, so both situations
  // must reach the same floor.
  EXPECT_EQ(c.windowed, nextDifficultyWindowed(t, d, 360, 60, 240, DifficultyRounding::Up));
  EXPECT_EQ(c.shortWindow, nextDifficultyShortWindow(t, d, 240));
  uint64_t weighted = nextDifficultyWeighted(t, d);
  EXPECT_GE(weighted, c.weightedAtLeast);
  EXPECT_LE(weighted, c.weightedAtMost);
}

// MAX64 - 999 equals 2^64 - 1000, so adding it per block lowers the cumulative value by 1000 each
// time. An unsigned difference taken there without a check would look like enormous work. In
// alternatingTimestamps the span is about 2^64, so the windowed quotient falls below 1 and the
// short-window one is raised to 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileDifficulty,
    ::testing::Values(
        HostileCase{"cumulativeStandsStill", steadyChain(repeated(60, 240), 0, 5000), 1, 100, 1, 1},
        HostileCase{"cumulativeGoesDown", steadyChain(repeated(60, 240), MAX64 - 999, 5000), 1, 100, 1, 1},
        HostileCase{"alternatingTimestampsCumulativeGoesDown", alternatingTimestamps(1000, -1), 1, 100, 1, 1},
        // Far-apart timestamps are clamped solve times, so the bounds around the previous 1000 hold.
        HostileCase{"alternatingTimestamps", alternatingTimestamps(1000, 1), 1, 100, 670, 1500}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

} // namespace
