/*
 * Builds segment trees in memory for tests: a root without a parent and ordinary segments above
 * it, all reporting to the factory's one logger. The root answers its count-only queries by
 * passing its current top block to the longer overloads.
 */
#include "core/TestBlockchainCacheFactory.h"

namespace Quorvane {
namespace Testing {

TestRootBlockchainCache::TestRootBlockchainCache(const CoinParameters& currency, Logging::ILogger& logger)
    : BlockchainCache("", currency, logger, nullptr) {
}

std::vector<uint64_t> TestRootBlockchainCache::getLastTimestamps(size_t count) const {
  // Overriding the short form hides the base's longer overloads, so this call compiles only
  // through the using-declarations in the class.
  return getLastTimestamps(count, getTopBlockIndex(), true);
}

std::vector<uint64_t> TestRootBlockchainCache::getLastBlocksSizes(size_t count) const {
  return getLastBlocksSizes(count, getTopBlockIndex(), true);
}

std::vector<uint64_t> TestRootBlockchainCache::getLastCumulativeDifficulties(size_t count) const {
  return getLastCumulativeDifficulties(count, getTopBlockIndex(), true);
}

TestBlockchainCacheFactory::TestBlockchainCacheFactory(Logging::ILogger& logger) : logger(logger) {
}

std::unique_ptr<IBlockchainCache>
TestBlockchainCacheFactory::createRootBlockchainCache(const CoinParameters& currency) {
  return std::make_unique<TestRootBlockchainCache>(currency, logger);
}

std::unique_ptr<IBlockchainCache> TestBlockchainCacheFactory::createBlockchainCache(const CoinParameters& currency,
                                                                                    IBlockchainCache* parent,
                                                                                    uint32_t startIndex) {
  // Not the test root's class, so count-only queries on these segments keep the base behaviour.
  return std::make_unique<BlockchainCache>("", currency, logger, parent, startIndex);
}

} // namespace Testing
} // namespace Quorvane
