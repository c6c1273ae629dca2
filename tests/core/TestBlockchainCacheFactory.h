#pragma once

#include "core/BlockchainCache.h"
#include "core/IBlockchainCacheFactory.h"

namespace Quorvane {
namespace Testing {

// A memory segment as the root of the tree, standing in for the database root: like it,
// its save and load do nothing.
class TestRootBlockchainCache : public BlockchainCache {
public:
  TestRootBlockchainCache(const CoinParameters& currency, Logging::ILogger& logger);

  void save() override {}
  void load() override {}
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
