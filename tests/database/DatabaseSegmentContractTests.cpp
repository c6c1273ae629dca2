// The shared segment suites, run with the database root under the memory segments.

#include <memory>

#include "core/SegmentContractTest.h"
#include "database/DatabaseBlockchainCacheFactory.h"
#include "database/DatabaseTestSupport.h"
#include "database/RocksDBWrapper.h"

namespace Quorvane {
namespace Testing {
namespace {

// Owns a fresh database in a temporary directory for as long as its segments live.
class TemporaryDatabaseFactory : public IBlockchainCacheFactory {
public:
  explicit TemporaryDatabaseFactory(Logging::ILogger& logger) : database(logger), factory(database, logger) {
    database.init(makeTestDataBaseConfig(directory.path()));
  }

  ~TemporaryDatabaseFactory() override { database.shutdown(); }

  std::unique_ptr<IBlockchainCache> createRootBlockchainCache(const CoinParameters& currency) override {
    return factory.createRootBlockchainCache(currency);
  }

  std::unique_ptr<IBlockchainCache> createBlockchainCache(const CoinParameters& currency, IBlockchainCache* parent,
                                                          uint32_t startIndex) override {
    return factory.createBlockchainCache(currency, parent, startIndex);
  }

private:
  TemporaryDirectory directory;
  RocksDBWrapper database;
  DatabaseBlockchainCacheFactory factory;
};

RootSegmentKind databaseRoot() {
  RootSegmentKind kind;
  kind.name = "DatabaseRoot";
  kind.makeFactory = [](Logging::ILogger& logger) { return std::make_unique<TemporaryDatabaseFactory>(logger); };
  kind.countOnlyWindowsIncludeGenesis = true;
  kind.timestampLowerBoundByDay = true;
  return kind;
}

INSTANTIATE_SEGMENT_CONTRACT_TESTS(DatabaseRoot, databaseRoot());

} // namespace
} // namespace Testing
} // namespace Quorvane
