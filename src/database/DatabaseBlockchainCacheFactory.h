#pragma once

#include <memory>

#include "core/IBlockchainCacheFactory.h"
#include "database/IDataBase.h"
#include "logging/ILogger.h"

namespace Quorvane {

// The node's segment factory: the root over the database, memory segments for branches.
// The database and the logger must outlive the factory and every segment it made.
class DatabaseBlockchainCacheFactory : public IBlockchainCacheFactory {
public:
  DatabaseBlockchainCacheFactory(IDataBase& database, Logging::ILogger& logger);
  ~DatabaseBlockchainCacheFactory() override;

  // Prepares an empty database first (scheme version and genesis block).
  std::unique_ptr<IBlockchainCache> createRootBlockchainCache(const CoinParameters& currency) override;
  std::unique_ptr<IBlockchainCache> createBlockchainCache(const CoinParameters& currency, IBlockchainCache* parent,
                                                          uint32_t startIndex) override;

private:
  IDataBase& database;
  Logging::ILogger& logger;
};

} // namespace Quorvane
