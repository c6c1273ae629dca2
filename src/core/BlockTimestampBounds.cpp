/*
 * Derives the range of timestamps a new block may carry from the median of the blocks below it and
 * the clock.
 */
#include "core/BlockTimestampBounds.h"

#include <utility>
#include <vector>

#include "chain/CoinParameters.h"
#include "core/IBlockchainCache.h"
#include "core/Median.h"

namespace Quorvane {

namespace {

// From this index of the new block on the shorter future limit applies.
constexpr uint32_t FUTURE_TIME_LIMIT_SWITCH_INDEX = 90000;

} // namespace

TimestampBounds acceptedTimestamps(const CoinParameters& coinParameters, const IBlockchainCache& segment,
                                   uint32_t blockIndex, uint64_t now) {
  const uint64_t futureLimit = blockIndex < FUTURE_TIME_LIMIT_SWITCH_INDEX ? coinParameters.blockFutureTimeLimit()
                                                                           : coinParameters.blockFutureTimeLimitV5();
  const size_t window = coinParameters.timestampCheckWindow();
  // blockIndex - 1 is the parent block, so blockIndex must be at least 1. With a window of 60 and
  // 59 timestamps found, the lower bound is 0.
  std::vector<uint64_t> timestamps = segment.getLastTimestamps(window, blockIndex - 1, true);
  const uint64_t lowest = timestamps.size() >= window ? median(std::move(timestamps)) : 0;
  return {lowest, now + futureLimit};
}

} // namespace Quorvane
