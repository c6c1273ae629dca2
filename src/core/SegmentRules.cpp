/*
 * Works out the difficulty of the block that would follow a given one, from the timestamps and
 * cumulative difficulties the segment holds and the coin's rules for that height.
 */
#include "core/SegmentRules.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "chain/ChainSerialization.h"
#include "chain/UpgradeManager.h"
#include "core/IBlockchainCache.h"

namespace Quorvane {
namespace SegmentRules {

uint64_t nextBlockDifficulty(const CoinParameters& coinParameters, const IBlockchainCache& segment,
                             uint32_t blockIndex) {
  UpgradeManager upgradeManager;
  upgradeManager.addMajorBlockVersion(BLOCK_MAJOR_VERSION_2, coinParameters.upgradeHeight(BLOCK_MAJOR_VERSION_2));
  upgradeManager.addMajorBlockVersion(BLOCK_MAJOR_VERSION_3, coinParameters.upgradeHeight(BLOCK_MAJOR_VERSION_3));
  // The version is that of the next block, while both series end at blockIndex: for blockIndex 99
  // the rules of block 100 are applied to data up to block 99.
  const uint8_t majorVersion = upgradeManager.getBlockMajorVersion(blockIndex + 1);

  const size_t blockCount = static_cast<size_t>(coinParameters.difficultyBlockCount(majorVersion, blockIndex));
  // Both series use the same count and end, so their entries describe the same blocks.
  std::vector<uint64_t> timestamps = segment.getLastTimestamps(blockCount, blockIndex, false);
  std::vector<uint64_t> cumulativeDifficulties = segment.getLastCumulativeDifficulties(blockCount, blockIndex, false);
  return coinParameters.nextDifficulty(majorVersion, blockIndex, std::move(timestamps),
                                       std::move(cumulativeDifficulties));
}

} // namespace SegmentRules
} // namespace Quorvane
