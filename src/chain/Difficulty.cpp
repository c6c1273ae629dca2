#include "chain/Difficulty.h"

#include <algorithm>
#include <limits>

namespace Quorvane {

namespace {

using Uint128 = unsigned __int128;
using Int128 = __int128;

constexpr uint64_t UINT64_MAXIMUM = std::numeric_limits<uint64_t>::max();

// Work × target, or false when the product leaves 64 bits. The rounding sum that follows is
// formed in 128 bits: a huge time span (timestamps far apart) is no overflow of the result.
bool scaledWork(uint64_t totalWork, uint64_t target, uint64_t& low) {
  Uint128 product = static_cast<Uint128>(totalWork) * target;
  if ((product >> 64) != 0) {
    return false;
  }

  low = static_cast<uint64_t>(product);
  return true;
}

// The work between two cumulative difficulties; a later one below an earlier one (which a
// valid chain never holds) counts as no work rather than wrapping round to nearly 2^64.
uint64_t workBetween(uint64_t earlier, uint64_t later) {
  return later > earlier ? later - earlier : 0;
}

uint64_t saturate(Int128 value) {
  if (value < 0) {
    return 0;
  }

  return value > static_cast<Int128>(UINT64_MAXIMUM) ? UINT64_MAXIMUM : static_cast<uint64_t>(value);
}

} // namespace

uint64_t nextDifficultyWindowed(std::vector<uint64_t> timestamps, std::vector<uint64_t> cumulativeDifficulties,
                                uint64_t window, uint64_t cut, uint64_t target, DifficultyRounding rounding) {
  // The oldest `window` blocks are used; with a lag the newest ones are left out.
  size_t count = std::min(timestamps.size(), cumulativeDifficulties.size());
  if (count > window) {
    count = static_cast<size_t>(window);
  }

  if (count <= 1) {
    return 1;
  }

  timestamps.resize(count);
  cumulativeDifficulties.resize(count);
  std::sort(timestamps.begin(), timestamps.end());

  // A cut that would leave fewer than two blocks keeps two, so the span always has two ends.
  uint64_t kept = (window >= 2 && cut <= (window - 2) / 2) ? window - 2 * cut : 2;
  size_t begin = 0;
  size_t end = count;
  if (count > kept) {
    begin = static_cast<size_t>((count - kept + 1) / 2);
    end = begin + static_cast<size_t>(kept);
  }

  uint64_t timeSpan = timestamps[end - 1] - timestamps[begin];
  if (timeSpan == 0) {
    timeSpan = 1;
  }

  uint64_t totalWork = workBetween(cumulativeDifficulties[begin], cumulativeDifficulties[end - 1]);
  uint64_t low;
  if (!scaledWork(totalWork, target, low)) {
    return 0;
  }

  // No work in the window would give 0, which accepts every hash: 1 is the least difficulty.
  if (rounding == DifficultyRounding::Up) {
    return std::max<uint64_t>(static_cast<uint64_t>((static_cast<Uint128>(low) + timeSpan - 1) / timeSpan), 1);
  }

  return std::max<uint64_t>(low / timeSpan, 1);
}

uint64_t nextDifficultyShortWindow(std::vector<uint64_t> timestamps, std::vector<uint64_t> cumulativeDifficulties,
                                   uint64_t target) {
  constexpr size_t WINDOW = 17;
  constexpr uint64_t MINIMUM = 100;

  size_t length = std::min(timestamps.size(), cumulativeDifficulties.size());
  size_t count = std::min(length, WINDOW);
  if (count <= 1) {
    return 1;
  }

  // The most recent blocks are at the end of both lists.
  auto timestampBegin = timestamps.begin() + static_cast<std::ptrdiff_t>(length - count);
  auto timestampEnd = timestampBegin + static_cast<std::ptrdiff_t>(count);
  std::sort(timestampBegin, timestampEnd);

  uint64_t timeSpan = *(timestampEnd - 1) - *timestampBegin;
  if (timeSpan == 0) {
    timeSpan = 1;
  }

  uint64_t totalWork = workBetween(cumulativeDifficulties[length - count], cumulativeDifficulties[length - 1]);
  uint64_t low;
  if (!scaledWork(totalWork, target, low)) {
    return 0;
  }

  return std::max(low / timeSpan, MINIMUM);
}

uint64_t nextDifficultyWeighted(const std::vector<uint64_t>& timestamps,
                                const std::vector<uint64_t>& cumulativeDifficulties) {
  constexpr int64_t WINDOW = 60;
  constexpr int64_t MAXIMUM_SOLVE_TIME = 1440;
  constexpr int64_t MINIMUM_SOLVE_TIME = -720;
  constexpr int64_t WEIGHTED_TARGET = 23760;
  constexpr int64_t FAST_THREE_BLOCKS = 192;
  constexpr uint64_t INITIAL = 100;

  size_t length = std::min(timestamps.size(), cumulativeDifficulties.size());
  if (length <= 10) {
    return INITIAL;
  }

  int64_t n = length >= static_cast<size_t>(WINDOW + 1) ? WINDOW : static_cast<int64_t>(length) - 1;

  // Bounded by 60 × 61 / 2 × 1440 in magnitude, so 64 bits are plenty.
  int64_t weightedSolveTimes = 0;
  int64_t lastThreeSolveTimes = 0;
  for (int64_t i = 1; i <= n; ++i) {
    // Taken as a signed difference before the clamp, so timestamps far apart never wrap round
    // to a small solve time of the other sign.
    Int128 difference = static_cast<Int128>(timestamps[i]) - static_cast<Int128>(timestamps[i - 1]);
    int64_t solveTime = static_cast<int64_t>(std::clamp<Int128>(difference, MINIMUM_SOLVE_TIME, MAXIMUM_SOLVE_TIME));
    weightedSolveTimes += i * solveTime;
    if (i > n - 3) {
      lastThreeSolveTimes += solveTime;
    }
  }

  uint64_t sumDifficulty = workBetween(cumulativeDifficulties[0], cumulativeDifficulties[n]);
  uint64_t previousDifficulty = workBetween(cumulativeDifficulties[n - 1], cumulativeDifficulties[n]);

  // 128-bit arithmetic: sumDifficulty × 61 × 23760 cannot leave it, whatever the chain holds.
  Int128 previous = previousDifficulty;
  Int128 upperBound = previous * 150 / 100;
  Int128 lowerBound = previous * 67 / 100;
  Int128 next;
  if (weightedSolveTimes != 0) {
    // A negative weighted time (timestamps going backwards) gives a negative quotient, which the
    // lower bound below catches.
    next = static_cast<Int128>(sumDifficulty) * (n + 1) * WEIGHTED_TARGET /
           (200 * static_cast<Int128>(weightedSolveTimes));
  } else {
    // The weighted time vanishes only when the timestamps stand still: as fast as blocks get.
    next = upperBound;
  }

  Int128 result = std::max(std::min(next, upperBound), lowerBound);
  if (lastThreeSolveTimes < FAST_THREE_BLOCKS) {
    result = std::max(result, previous * 110 / 100);
  }

  // A zero difficulty would accept any hash and stall the chain behind it.
  return std::max<uint64_t>(saturate(result), 1);
}

} // namespace Quorvane
