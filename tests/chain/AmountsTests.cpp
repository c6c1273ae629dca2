/*
 * Checks the arithmetic on coin amounts: the reduction by block size, the split into round pieces,
 * the decimal text and the table of round amounts. The first three are driven by tables of cases,
 * each passed through one parameterized test that compares the exact result. The expected numbers
 * are written out by hand rather than computed, so a change in rounding or overflow handling shows
 * up as a failure.
 */
#include "chain/Amounts.h"

#include <algorithm>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using namespace Quorvane;

namespace {

constexpr uint64_t MAX64 = std::numeric_limits<uint64_t>::max();

// The name becomes the suffix of the GoogleTest test name, so it must be unique in its list and
// consist of letters, digits or underscores.
struct PenaltyCase {
  std::string name;
  uint64_t amount;
  uint64_t medianSize;
  uint64_t currentBlockSize;
  uint64_t expected;
};

class Penalty : public ::testing::TestWithParam<PenaltyCase> {};

TEST_P(Penalty, scalesBySize) {
  const PenaltyCase& c = GetParam();
  EXPECT_EQ(c.expected, penalizeAmount(c.amount, c.medianSize, c.currentBlockSize));
}

// Above the median the result is amount * size * (2 * median - size) / median², rounded down: 1000
// * 15000 * 5000 / 10000² is 750. From twice the median on it is 0. With an amount of 2^63 the
// product exceeds 64 bits, yet the exact three quarters are expected. A median of 2^32, whose low
// 32 bits are zero, is expected to give 0 just as a zero median does.
INSTANTIATE_TEST_SUITE_P(
    Cases, Penalty,
    ::testing::Values(PenaltyCase{"zeroAmount", 0, 10000, 15000, 0},
                      PenaltyCase{"belowMedian", 1000, 10000, 9999, 1000},
                      PenaltyCase{"atMedian", 1000, 10000, 10000, 1000},
                      PenaltyCase{"oneAndHalfMedian", 1000, 10000, 15000, 750},
                      PenaltyCase{"oneOverMedian", 100000000, 10000, 10001, 99999999},
                      PenaltyCase{"twiceMedian", 1000, 10000, 20000, 0},
                      PenaltyCase{"beyondTwiceMedian", 1000, 10000, 20001, 0}, PenaltyCase{"zeroMedian", 1000, 0, 5, 0},
                      PenaltyCase{"medianLowBitsZero", 1000, uint64_t(1) << 32, (uint64_t(1) << 32) + 1, 0},
                      PenaltyCase{"largeAmountNoOverflow", uint64_t(1) << 63, 10000, 15000, 6917529027641081856u}),
    [](const ::testing::TestParamInfo<PenaltyCase>& info) { return info.param.name; });

struct DecompositionCase {
  std::string name;
  uint64_t amount;
  uint64_t dustThreshold;
  std::vector<uint64_t> pieces;
};

class Decomposition : public ::testing::TestWithParam<DecompositionCase> {};

TEST_P(Decomposition, splitsIntoRoundPieces) {
  const DecompositionCase& c = GetParam();
  std::vector<uint64_t> pieces;
  decomposeAmount(c.amount, c.dustThreshold, pieces);
  EXPECT_EQ(c.pieces, pieces);
}

// Digits are taken from the lowest up, and those whose sum stays within the threshold merge into
// one leading dust piece. For 1234 with threshold 40, 4 + 30 = 34 is dust, while adding 200 would
// pass 40, so 200 and 1000 stand alone. Zero digits yield no piece, which is why the 20 digits of
// the largest amount give 18 pieces.
INSTANTIATE_TEST_SUITE_P(Cases, Decomposition,
                         ::testing::Values(DecompositionCase{"zero", 0, 1, {}}, DecompositionCase{"one", 1, 1, {1}},
                                           DecompositionCase{"digits", 1234, 1, {4, 30, 200, 1000}},
                                           DecompositionCase{"dustFirst", 1231, 1, {1, 30, 200, 1000}},
                                           DecompositionCase{"zeroDigitsSkipped", 1001, 1, {1, 1000}},
                                           DecompositionCase{"dustAcrossDigits", 1234, 40, {34, 200, 1000}},
                                           DecompositionCase{"allDust", 999, 1000, {999}},
                                           DecompositionCase{"largest",
                                                             MAX64,
                                                             1,
                                                             {5, 10, 600, 1000, 50000, 500000, 9000000, 700000000,
                                                              3000000000, 70000000000, 4000000000000, 40000000000000,
                                                              700000000000000, 6000000000000000, 40000000000000000,
                                                              400000000000000000, 8000000000000000000u,
                                                              10000000000000000000u}}),
                         [](const ::testing::TestParamInfo<DecompositionCase>& info) { return info.param.name; });

struct FormatCase {
  uint64_t amount;
  size_t decimalPlaces;
  std::string text;
};

class AmountText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AmountText, insertsThePoint) {
  EXPECT_EQ(GetParam().text, formatAtomicAmount(GetParam().amount, GetParam().decimalPlaces));
}

// Short amounts are padded with zeros so that a digit precedes the point: 5 with two places is
// 0.05. With no decimal places the point is left out.
INSTANTIATE_TEST_SUITE_P(Cases, AmountText,
                         ::testing::Values(FormatCase{1234, 2, "12.34"}, FormatCase{5, 2, "0.05"},
                                           FormatCase{0, 2, "0.00"}, FormatCase{100, 2, "1.00"},
                                           FormatCase{MAX64, 2, "184467440737095516.15"}, FormatCase{7, 0, "7"},
                                           FormatCase{123, 5, "0.00123"}));

// Entry i is expected to hold (i % 9 + 1) * 10^(i / 9), so entry 10 is 2 * 10. Entry 171 is 10^19,
// the last such value within 64 bits, because 2 * 10^19 no longer fits.
TEST(RoundAmountTable, holdsDigitsTimesPowersOfTen) {
  const auto& table = roundAmountTable();
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
  EXPECT_EQ(1u, table[0]);
  EXPECT_EQ(9u, table[8]);
  EXPECT_EQ(10u, table[9]);
  EXPECT_EQ(20u, table[10]);
  EXPECT_EQ(9000000000000000000u, table[170]);
  EXPECT_EQ(10000000000000000000u, table[171]);
  for (size_t i = 0; i < table.size(); ++i) {
    uint64_t power = 1;
    for (size_t k = 0; k < i / 9; ++k) {
      power *= 10;
    }
    // Divisible by its power of ten and at most nine times it: the entry has a single nonzero
    // digit at the expected place.
    EXPECT_EQ(0u, table[i] % power) << i;
    EXPECT_LE(table[i] / power, 9u) << i;
  }
}

} // namespace
