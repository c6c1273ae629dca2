#pragma once

#include <cstddef>
#include <cstdint>

#include "chain/ChainRecords.h"
#include "logging/LogChannel.h"

namespace Quorvane {

class CoinParameters;
class IBlockchainCache;
class ITransactionPool;
class IUpgradeManager;

// The block a miner works on next: a header on a chain's top, the pool transactions that fit
// and a miner transaction sized so that the reward inside it is the reward for the block's
// exact size. It reads the chain and the pool and changes neither.
//
// Not thread-safe: used on the core's dispatcher thread, like the segments and the pool it
// reads.
class BlockTemplateBuilder {
public:
  // Everything given must outlive the builder.
  BlockTemplateBuilder(const CoinParameters& coinParameters, const IUpgradeManager& upgradeManager,
                       const ITransactionPool& pool, Logging::ILogger& logger);

  // A template on the top of the leaf's chain, the clock reading now (seconds since the
  // epoch). The height and the difficulty are written first; false, with one ERROR line, when
  // no template can be made, the template then being unusable.
  bool build(const IBlockchainCache& leaf, uint64_t now, BlockTemplate& block, const AccountAddress& minerAddress,
             const BinaryArray& extraNonce, uint64_t& difficulty, uint32_t& height) const;

private:
  // The earliest timestamp that validation accepts for a block at height; false, logged,
  // when that lies beyond the future limit, so that no template can be accepted yet.
  bool templateTimestamp(const IBlockchainCache& leaf, uint32_t height, uint64_t now, uint64_t& timestamp) const;
  // Appends the pool transactions that fit to the template's hashes.
  void selectTransactions(BlockTemplate& block, uint64_t medianSize, uint64_t maxCumulativeSize,
                          size_t& transactionsSize, uint64_t& fee) const;

  const CoinParameters& coinParameters;
  const IUpgradeManager& upgradeManager;
  const ITransactionPool& pool;
  Logging::LogChannel logger;
};

} // namespace Quorvane
