#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/BlockchainCache.h"
#include "core/IBlockchainCacheFactory.h"

namespace Quorvane {
namespace Testing {

// A memory segment as the root of the tree, standing in for the database root: like it,
// its save and load do nothing, and its count-only window queries count the genesis block.
class TestRootBlockchainCache : public BlockchainCache {
public:
  TestRootBlockchainCache(const CoinParameters& currency, Logging::ILogger& logger);

  using BlockchainCache::getLastBlocksSizes;
  using BlockchainCache::getLastCumulativeDifficulties;
  using BlockchainCache::getLastTimestamps;
  std::vector<uint64_t> getLastTimestamps(size_t count) const override;
  std::vector<uint64_t> getLastBlocksSizes(size_t count) const override;
  std::vector<uint64_t> getLastCumulativeDifficulties(size_t count) const override;

  void save() override {}
  void load() override {}
};

// A root whose pushes can be made to fail after a number of successful ones, as a database
// whose writes fail.
class RefusingRoot : public TestRootBlockchainCache {
public:
  using TestRootBlockchainCache::TestRootBlockchainCache;

  void pushBlock(const CachedBlock& cachedBlock, std::vector<CachedTransaction>&& cachedTransactions,
                 const TransactionValidatorState& validatorState, uint32_t blockSize, uint64_t generatedCoins,
                 uint64_t blockDifficulty, RawBlock&& rawBlock) override {
    if (pushesBeforeFailure) {
      if (*pushesBeforeFailure == 0) {
        throw std::runtime_error("segment write failed");
      }
      --*pushesBeforeFailure;
    }
    TestRootBlockchainCache::pushBlock(cachedBlock, std::move(cachedTransactions), validatorState, blockSize,
                                       generatedCoins, blockDifficulty, std::move(rawBlock));
  }

  // Pushes left before the next one fails; none fails while empty.
  std::optional<uint32_t> pushesBeforeFailure;
};

// Makes a TestRootBlockchainCache root and plain memory segments without a file. The
// logger must outlive the factory and its segments.
class TestBlockchainCacheFactory : public IBlockchainCacheFactory {
public:
  explicit TestBlockchainCacheFactory(Logging::ILogger& logger);

  std::unique_ptr<IBlockchainCache> createRootBlockchainCache(const CoinParameters& currency) override;
  std::unique_ptr<IBlockchainCache> createBlockchainCache(const CoinParameters& currency, IBlockchainCache* parent,
                                                          uint32_t startIndex) override;

private:
  Logging::ILogger& logger;
};

} // namespace Testing
} // namespace Quorvane
