#include <memory>

#include "core/SegmentContractTest.h"
#include "core/TestBlockchainCacheFactory.h"

namespace Quorvane {
namespace Testing {
namespace {

// The test factory with a plain memory segment as its root.
class MemoryRootFactory : public TestBlockchainCacheFactory {
public:
  explicit MemoryRootFactory(Logging::ILogger& logger) : TestBlockchainCacheFactory(logger), logger(logger) {}

  std::unique_ptr<IBlockchainCache> createRootBlockchainCache(const CoinParameters& currency) override {
    return std::make_unique<BlockchainCache>("", currency, logger, nullptr);
  }

private:
  Logging::ILogger& logger;
};

template <class Factory> RootSegmentKind rootKind(const char* name, bool countOnlyWindowsIncludeGenesis) {
  RootSegmentKind kind;
  kind.name = name;
  kind.makeFactory = [](Logging::ILogger& logger) { return std::make_unique<Factory>(logger); };
  kind.countOnlyWindowsIncludeGenesis = countOnlyWindowsIncludeGenesis;
  return kind;
}

INSTANTIATE_SEGMENT_CONTRACT_TESTS(MemoryRoot, rootKind<MemoryRootFactory>("MemoryRoot", false));
// The root the core's tests run on, standing in for the database root.
INSTANTIATE_SEGMENT_CONTRACT_TESTS(TestRoot, rootKind<TestBlockchainCacheFactory>("TestRoot", true));

} // namespace
} // namespace Testing
} // namespace Quorvane
