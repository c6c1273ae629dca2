/*
 * Builds both kinds of chain segment: the root, which gets the database, and branch segments,
 * which get a parent and a start index but no database.
 */
#include "database/DatabaseBlockchainCacheFactory.h"

#include "core/BlockchainCache.h"
#include "database/DatabaseBlockchainCache.h"

namespace Quorvane {

DatabaseBlockchainCacheFactory::DatabaseBlockchainCacheFactory(IDataBase& database, Logging::ILogger& logger)
    : database(database), logger(logger) {
}

DatabaseBlockchainCacheFactory::~DatabaseBlockchainCacheFactory() = default;

std::unique_ptr<IBlockchainCache>
DatabaseBlockchainCacheFactory::createRootBlockchainCache(const CoinParameters& currency) {
  // The root stores `*this` as a reference, so the factory must stay alive at the same address for
  // as long as the root it made.
  return std::make_unique<DatabaseBlockchainCache>(currency, database, *this, logger);
}

std::unique_ptr<IBlockchainCache> DatabaseBlockchainCacheFactory::createBlockchainCache(const CoinParameters& currency,
                                                                                        IBlockchainCache* parent,
                                                                                        uint32_t startIndex) {
  return std::make_unique<BlockchainCache>("", currency, logger, parent, startIndex);
}

} // namespace Quorvane
