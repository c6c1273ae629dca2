#pragma once

// How a load reconciles the raw block storage with the root segment, as cases shared by the
// core's tests (memory root and storage) and the database's (RocksDB root, block files).

#include <cstdint>
#include <memory>
#include <vector>

#include "chain/CoinParameters.h"
#include "core/TestBlockchainCacheFactory.h"
#include "core/TestBlocks.h"
#include "logging/ILogger.h"

namespace Quorvane {
namespace Testing {

// Blocks of an earlier run: a chain of pushed test blocks whose nonce changes from a given
// index on, so two such chains agree exactly below it. One block per target time keeps the
// difficulty the import computes at 1, as the blocks were pushed.
inline std::unique_ptr<TestRootBlockchainCache> storedChain(const CoinParameters& parameters, Logging::ILogger& logger,
                                                     uint32_t count, uint32_t forkIndex = UINT32_MAX) {
  auto root = std::make_unique<TestRootBlockchainCache>(parameters, logger);
  for (uint32_t index = 1; index < count; ++index) {
    TestBlockPlan plan;
    plan.timestamp = uint64_t{index} * parameters.difficultyTarget();
    plan.nonce = index >= forkIndex ? 1 : 0;
    pushTestBlock(*root, plan);
  }
  return root;
}

inline std::vector<RawBlock> rawBlocksOf(const IBlockchainCache& segment) {
  std::vector<RawBlock> blocks;
  for (uint32_t index = 0; index <= segment.getTopBlockIndex(); ++index) {
    blocks.push_back(segment.getBlockByIndex(index));
  }
  return blocks;
}

struct ReconciliationCase {
  const char* name;
  uint32_t databaseCount;
  uint32_t storageCount;
  // The storage's chain leaves the database's from here on.
  uint32_t storageForkIndex;
  Logging::LogLevel level;
  std::vector<const char*> expectedLines;
  std::vector<const char*> absentLines;
};

// Each case starts a core whose root holds databaseCount blocks and whose storage holds
// storageCount blocks, and checks the log and the chain after load.
inline const ReconciliationCase reconciliationCases[] = {
    {"firstStart", 1, 1, UINT32_MAX, Logging::DEBUG,
     {"Blockchain storage and root segment are on the same height and chain"}, {"Cutting", "Import"}},
    {"sameChainSameHeight", 40, 40, UINT32_MAX, Logging::DEBUG,
     {"Blockchain storage and root segment are on the same height and chain"}, {"Cutting", "Import"}},
    {"storageAhead", 100, 150, UINT32_MAX, Logging::INFO, {"Importing blocks from blockchain storage"},
     {"Imported block with index", "Cutting"}},
    {"storageAheadPastAThousand", 10, 1100, UINT32_MAX, Logging::INFO,
     {"Importing blocks from blockchain storage", "Imported block with index 1000 / 1099"},
     {"Imported block with index 1099", "Cutting"}},
    {"databaseAhead", 100, 60, UINT32_MAX, Logging::INFO,
     {"DB has more blocks than blockchain storage, cutting from block index: 60", "Cutting root segment from index 60"},
     {"Import"}},
    {"databaseAheadOnAnotherChain", 100, 60, 50, Logging::INFO,
     {"DB has more blocks than blockchain storage, cutting from block index: 50", "Cutting root segment from index 50"},
     {}},
    {"differentTopsAtSameHeight", 100, 100, 97, Logging::INFO,
     {"Blockchain storage and root segment are on different chains. Cutting root segment to common block index 96 "
      "and reimporting blocks",
      "Cutting root segment from index 97"},
     {}},
    {"storageAheadOnAnotherChain", 50, 80, 30, Logging::INFO,
     {"Importing blocks from blockchain storage", "Cutting root segment from index 30"}, {}},
};

} // namespace Testing
} // namespace Quorvane
