#include <memory>

#include "core/SegmentContractTest.h"
#include "core/TestBlockchainCacheFactory.h"

namespace Quorvane {
namespace Testing {
namespace {

RootSegmentKind memoryRoot() {
  RootSegmentKind kind;
  kind.name = "MemoryRoot";
  kind.makeFactory = [](Logging::ILogger& logger) { return std::make_unique<TestBlockchainCacheFactory>(logger); };
  kind.countOnlyWindowsIncludeGenesis = false;
  return kind;
}

INSTANTIATE_SEGMENT_CONTRACT_TESTS(MemoryRoot, memoryRoot());

} // namespace
} // namespace Testing
} // namespace Quorvane
