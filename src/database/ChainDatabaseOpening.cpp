/*
 * Opens the store and keeps its contents only if the scheme check accepts them.
 */
#include "database/ChainDatabaseOpening.h"

#include "database/DataBaseConfig.h"
#include "database/DatabaseBlockchainCache.h"
#include "database/RocksDBWrapper.h"

namespace Quorvane {

void openChainDatabase(RocksDBWrapper& database, const DataBaseConfig& config, Logging::ILogger& logger) {
  database.init(config);
  bool current;
  try {
    current = DatabaseBlockchainCache::checkDBSchemeVersion(database, logger);
  } catch (...) {
    // The check throws with the database already open, so it is closed before the error goes on.
    database.shutdown();
    throw;
  }

  if (!current) {
    database.shutdown();
    database.destroy(config);
    database.init(config);
  }
}

} // namespace Quorvane
