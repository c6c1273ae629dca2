#pragma once

// The behaviour every root segment shares with the memory segments above it, as
// parameterized suites. A root implementation joins them with
//   INSTANTIATE_SEGMENT_CONTRACT_TESTS(Name, RootSegmentKind{...});
// in a file of its own; children are always memory segments from the kind's factory.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/CoinParameters.h"
#include "core/IBlockchainCache.h"
#include "core/IBlockchainCacheFactory.h"
#include "logging/LoggerGroup.h"

namespace Quorvane {
namespace Testing {

struct RootSegmentKind {
  std::string name;
  // A factory whose root starts with only the genesis block. The logger outlives it.
  std::function<std::unique_ptr<IBlockchainCacheFactory>(Logging::ILogger& logger)> makeFactory;
  // The database root counts the genesis block in its count-only window queries; a memory
  // root leaves it out.
  bool countOnlyWindowsIncludeGenesis = false;
  // The database root answers a timestamp's lower bound with the first block of the
  // nearest day with blocks at or before the timestamp's day, and never refuses a large
  // one; a memory root finds the first block stamped at or after it.
  bool timestampLowerBoundByDay = false;
};

inline void PrintTo(const RootSegmentKind& kind, std::ostream* out) {
  *out << kind.name;
}

inline std::string rootSegmentKindName(const testing::TestParamInfo<RootSegmentKind>& info) {
  return info.param.name;
}

class SegmentContractTest : public testing::TestWithParam<RootSegmentKind> {
protected:
  SegmentContractTest();
  ~SegmentContractTest() override;

  // An empty memory segment continuing the parent after its top, linked as its child.
  IBlockchainCache& addChild(IBlockchainCache& parent);

  uint64_t genesisTimestamp() const;

  Logging::LoggerGroup logger{Logging::ERROR};
  CoinParameters currency;
  std::unique_ptr<IBlockchainCacheFactory> factory;
  std::unique_ptr<IBlockchainCache> root;
  std::vector<std::unique_ptr<IBlockchainCache>> children;
};

// Root blocks 1 to 4 and child blocks 5 and 6: block i is stamped genesis + 10 i, has size
// 10 + i and difficulty i.
class WindowTest : public SegmentContractTest {
protected:
  void SetUp() override;

  uint64_t timestamp(uint32_t blockIndex) const;
  std::vector<uint64_t> timestamps(const std::vector<uint32_t>& blockIndexes) const;
};

// Amount 500 in the miner transactions of root blocks 1 to 10: global indexes 0 to 9.
class RandomOutputsTest : public SegmentContractTest {
protected:
  void SetUp() override;

  static std::set<uint32_t> range(uint32_t first, uint32_t end);
};

} // namespace Testing
} // namespace Quorvane

#define INSTANTIATE_SEGMENT_CONTRACT_TESTS(name, kind)                                                                 \
  INSTANTIATE_TEST_SUITE_P(name, SegmentContractTest, testing::Values(kind), rootSegmentKindName);                     \
  INSTANTIATE_TEST_SUITE_P(name, WindowTest, testing::Values(kind), rootSegmentKindName);                              \
  INSTANTIATE_TEST_SUITE_P(name, RandomOutputsTest, testing::Values(kind), rootSegmentKindName)
