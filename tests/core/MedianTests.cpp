/*
 * Checks the median over a table of unsorted inputs, from an empty one to values at the top of the
 * 64-bit range.
 */
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/Median.h"

namespace {

struct MedianCase {
  std::vector<uint64_t> values;
  uint64_t expected;
};

class MedianTest : public testing::TestWithParam<MedianCase> {};

TEST_P(MedianTest, takesTheMiddleOrTheMeanOfTheTwoMiddleValues) {
  EXPECT_EQ(GetParam().expected, Quorvane::median(GetParam().values));
}

constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();

// 5, 1, 3, 2 has the middle values 2 and 3, whose mean rounds down to 2. MAX + (MAX - 2) would
// overflow a plain sum.
INSTANTIATE_TEST_SUITE_P(Core, MedianTest,
                         testing::Values(MedianCase{{}, 0}, MedianCase{{7}, 7}, MedianCase{{5, 1, 3, 2}, 2},
                                         MedianCase{{9, 1, 5}, 5}, MedianCase{{4, 4, 1, 9, 4}, 4},
                                         MedianCase{{MAX, MAX - 2}, MAX - 1}, MedianCase{{MAX, MAX}, MAX},
                                         MedianCase{{3, 4}, 3}));

} // namespace
