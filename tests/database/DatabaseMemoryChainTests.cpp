// After a chain switch the main chain goes back into the RocksDB root while the node runs, so
// a node stopped without saving finds its database within the bound of its block files.

#include <regex>

#include <gtest/gtest.h>

#include "core/AddBlockErrorCategory.h"
#include "core/TestChain.h"
#include "core/TestCoinParameters.h"
#include "database/DatabaseNode.h"
#include "support/RecordingLogger.h"

namespace Quorvane {
namespace Testing {
namespace {

using error::AddBlockErrorCode;

constexpr uint32_t BOUND = 4;

void offer(Core& core, TestChain& chain, AddBlockErrorCode expected) {
  TestBlock block = chain.nextBlock();
  ASSERT_EQ(make_error_code(expected), core.addBlock(block.raw()));
  chain.append(block);
}

TEST(DatabaseMemoryChain, aNodeStoppedWithoutSavingAfterASwitchFindsItsDatabaseWithinTheBound) {
  Tests::RecordingLogger logger;
  CoinParameters currency = makeTestCoinParameters(logger);
  TemporaryDirectory directory;
  TestChain chain(currency);
  {
    DatabaseNode node(directory.path(), currency, logger);
    node.core->setMemoryChainDepth(BOUND);
    for (int block = 0; block < 3; ++block) {
      offer(*node.core, chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN);
    }
    TestChain branch = chain.forkAt(chain.topIndex());
    offer(*node.core, chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN);
    offer(*node.core, branch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN);
    offer(*node.core, branch, AddBlockErrorCode::CHAIN_SWITCHED);
    for (uint32_t block = 0; block < 3 * BOUND; ++block) {
      offer(*node.core, branch, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN);
    }
    chain = branch;
    // Destroyed without save, as a node that is killed.
  }

  logger.messages.clear();
  DatabaseNode node(directory.path(), currency, logger);
  const std::regex countsLine("Blockchain storage blocks count: (\\d+), DB blocks count: (\\d+)");
  std::smatch counts;
  bool found = false;
  for (const Tests::LoggedMessage& message : logger.messages) {
    found = found || std::regex_search(message.body, counts, countsLine);
  }
  ASSERT_TRUE(found);
  const uint32_t storageCount = static_cast<uint32_t>(std::stoul(counts[1]));
  const uint32_t databaseCount = static_cast<uint32_t>(std::stoul(counts[2]));
  EXPECT_EQ(chain.topIndex() + 1, storageCount);
  EXPECT_LE(storageCount - databaseCount, BOUND);
  ASSERT_EQ(chain.topIndex(), node.core->getTopBlockIndex());
  for (uint32_t index = 0; index <= chain.topIndex(); ++index) {
    EXPECT_EQ(chain.hashAt(index), node.core->getBlockHashByIndex(index));
  }
}

} // namespace
} // namespace Testing
} // namespace Quorvane
