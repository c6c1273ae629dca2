// Raw block storage as a node finds it at start: the blocks of a small chain, damaged in any
// way, over a database holding the first of them. The load keeps the database's blocks and
// takes stored ones beyond them, or refuses with a std::system_error; afterwards the storage
// holds exactly the chain.

#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include "FuzzRecords.h"
#include "chain/BinaryConversions.h"
#include "chain/BinaryInputStreamSerializer.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/CheckpointTable.h"
#include "common/MemoryInputStream.h"
#include "core/Core.h"
#include "core/TestBlockchainCacheFactory.h"
#include "core/TestBlocks.h"
#include "core/TestCoinParameters.h"
#include "core/TestMainChainStorage.h"
#include "logging/LoggerGroup.h"
#include "system/Dispatcher.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;
using namespace Quorvane::Testing;

namespace {

constexpr uint32_t DATABASE_BLOCKS = 3;

// The root over the database: the first blocks of the chain the seeds were made from.
class GivenRootFactory : public TestBlockchainCacheFactory {
public:
  GivenRootFactory(Logging::ILogger& logger, std::unique_ptr<IBlockchainCache> root)
      : TestBlockchainCacheFactory(logger), root(std::move(root)) {}

  std::unique_ptr<IBlockchainCache> createRootBlockchainCache(const CoinParameters&) override {
    return std::move(root);
  }

private:
  std::unique_ptr<IBlockchainCache> root;
};

void pushChain(IBlockchainCache& root, const CoinParameters& parameters, uint32_t count) {
  for (uint32_t index = 1; index < count; ++index) {
    TestBlockPlan plan;
    plan.timestamp = uint64_t{index} * parameters.difficultyTarget();
    if (index % 2 == 0) {
      plan.transactions = {testTransaction({index}, {5}), testTransaction({100 + index}, {6, 7})};
    }
    pushTestBlock(root, plan);
  }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Logging::LoggerGroup logger(Logging::FATAL);
  static const CoinParameters parameters = makeTestCoinParameters(logger);
  static System::Dispatcher dispatcher;

  // The input is the stored blocks, in the binary form of a list of raw blocks.
  std::vector<RawBlock> stored;
  Common::MemoryInputStream stream(data, size);
  BinaryInputStreamSerializer serializer(stream, size);
  if (!completes([&] { serialize(stored, "blocks", serializer); }) || stored.empty() || stored.size() > 64) {
    return 0;
  }

  auto root = std::make_unique<TestRootBlockchainCache>(parameters, logger);
  pushChain(*root, parameters, DATABASE_BLOCKS);
  const std::vector<Crypto::Hash> databaseHashes = root->getBlockHashes(0, DATABASE_BLOCKS);
  auto storage = std::make_unique<TestMainChainStorage>(parameters);
  TestMainChainStorage* storageView = storage.get();
  storage->clear();
  for (const RawBlock& block : stored) {
    storage->pushBlock(block);
  }

  Core core(parameters, logger, CheckpointTable(logger), dispatcher,
            std::make_unique<GivenRootFactory>(logger, std::move(root)), std::move(storage));
  try {
    core.load();
  } catch (const std::system_error&) {
    return 0;
  }

  check(core.getTopBlockIndex() + 1 == storageView->getBlockCount(), "the chain is as long as the storage");
  for (uint32_t index = 0; index < DATABASE_BLOCKS; ++index) {
    check(core.getBlockHashByIndex(index) == databaseHashes[index], "the database's blocks are kept");
  }
  for (uint32_t index = 0; index < storageView->getBlockCount(); ++index) {
    BlockTemplate block;
    check(tryParseBinaryArray(storageView->getBlockByIndex(index).block, block), "a taken block parses");
    check(CachedBlock(block).getBlockHash() == core.getBlockHashByIndex(index), "the chain is the stored one");
  }
  return 0;
}
