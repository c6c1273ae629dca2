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
  // The blocks of the chain after load: the database's, and the storage's beyond its top
  // when they continue it.
  uint32_t loadedCount;
  Logging::LogLevel level;
  std::vector<const char*> expectedLines;
  std::vector<const char*> absentLines;
};

// Each case starts a core whose root holds databaseCount blocks and whose storage holds
// storageCount blocks, and checks the log and the chain after load. The database's blocks are
// never cut: the storage is repaired from them.
inline const ReconciliationCase reconciliationCases[] = {
    {"firstStart",
     1,
     1,
     UINT32_MAX,
     1,
     Logging::DEBUG,
     {"Blockchain storage and root segment are on the same height and chain"},
     {"Cutting", "Import", "Restor"}},
    {"sameChainSameHeight",
     40,
     40,
     UINT32_MAX,
     40,
     Logging::DEBUG,
     {"Blockchain storage and root segment are on the same height and chain"},
     {"Cutting", "Import", "Restor"}},
    {"storageAhead",
     100,
     150,
     UINT32_MAX,
     150,
     Logging::INFO,
     {"Importing blocks from blockchain storage"},
     {"Imported block with index", "Cutting", "Restor"}},
    {"storageAheadPastAThousand",
     10,
     1100,
     UINT32_MAX,
     1100,
     Logging::INFO,
     {"Importing blocks from blockchain storage", "Imported block with index 1000 / 1099"},
     {"Imported block with index 1099", "Cutting"}},
    {"databaseAhead",
     100,
     60,
     UINT32_MAX,
     100,
     Logging::WARNING,
     {"blocks.bin and blockindexes.bin hold 60 blocks, the database 100; restoring blocks 60 to 99 from the database"},
     {"Import", "Cutting"}},
    {"databaseAheadOnAnotherChain",
     100,
     60,
     50,
     100,
     Logging::WARNING,
     {"Block with index 50 of blocks.bin differs from the database's; rewriting blocks.bin and blockindexes.bin from "
      "block index 50 with the database's blocks"},
     {"Import", "Cutting", "dropping"}},
    {"differentTopsAtSameHeight",
     100,
     100,
     97,
     100,
     Logging::WARNING,
     {"Block with index 97 of blocks.bin differs from the database's; rewriting blocks.bin and blockindexes.bin from "
      "block index 97 with the database's blocks"},
     {"Import", "Cutting", "dropping"}},
    {"storageAheadOnAnotherChain",
     50,
     80,
     30,
     50,
     Logging::WARNING,
     {"Block with index 30 of blocks.bin differs from the database's; rewriting blocks.bin and blockindexes.bin from "
      "block index 30 with the database's blocks and dropping its 30 blocks above the database's top"},
     {"Import", "Cutting"}},
};

} // namespace Testing
} // namespace Quorvane
