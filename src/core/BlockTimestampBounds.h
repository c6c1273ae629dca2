#pragma once

#include <cstdint>

namespace Quorvane {

class CoinParameters;
class IBlockchainCache;

// The timestamps accepted for a new block.
struct TimestampBounds {
  uint64_t lowest;
  uint64_t highest;
};

// The timestamps accepted for a new block at blockIndex on top of the segment's chain, the
// clock reading now: not below the median of the last timestamps, genesis counted (no lower
// bound while the window is not full), not above now plus the future limit of that index.
// Block validation and block templates both take their bounds from here, so that a template
// passes validation as it is.
TimestampBounds acceptedTimestamps(const CoinParameters& coinParameters, const IBlockchainCache& segment,
                                   uint32_t blockIndex, uint64_t now);

} // namespace Quorvane
