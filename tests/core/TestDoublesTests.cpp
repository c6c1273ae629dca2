// The stand-ins the core's tests build on must behave like the parts they replace.

#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/UpgradeManager.h"
#include "core/TestBlockchainCacheFactory.h"
#include "core/TestBlocks.h"
#include "core/TestCoinParameters.h"
#include "core/TestMainChainStorage.h"
#include "logging/LoggerGroup.h"

namespace Quorvane {
namespace Testing {
namespace {

// The logger is declared before the parameters because their initializer already uses it; members
// are constructed in declaration order.
class TestDoublesTest : public testing::Test {
protected:
  Logging::LoggerGroup logger{Logging::ERROR};
  CoinParameters currency = makeTestCoinParameters(logger);
};

TEST_F(TestDoublesTest, ParametersKeepEveryBlockAtVersionOne) {
  for (uint8_t version = 2; version <= 5; ++version) {
    EXPECT_EQ(std::numeric_limits<uint32_t>::max(), currency.upgradeHeight(version));
  }
  // The heights are also run through the upgrade manager, since it is the manager that turns them
  // into a block version.
  UpgradeManager upgrades;
  for (uint8_t version = 2; version <= 5; ++version) {
    upgrades.addMajorBlockVersion(version, currency.upgradeHeight(version));
  }
  // The last index equals the upgrade height itself, so this also pins that the block at an
  // upgrade height still has the old version.
  for (uint32_t blockIndex : {0u, 1u, 2u, 90000u, std::numeric_limits<uint32_t>::max()}) {
    EXPECT_EQ(1, upgrades.getBlockMajorVersion(blockIndex));
  }
}

TEST_F(TestDoublesTest, MainChainStorageStartsWithTheGenesisBlock) {
  TestMainChainStorage storage(currency);
  ASSERT_EQ(1u, storage.getBlockCount());
  RawBlock genesis = storage.getBlockByIndex(0);
  EXPECT_EQ(makeBinaryArray(currency.genesisBlock()), genesis.block);
  EXPECT_TRUE(genesis.transactions.empty());

  RawBlock block{BinaryArray{1, 2, 3}, {BinaryArray{4}}};
  storage.pushBlock(block);
  EXPECT_EQ(2u, storage.getBlockCount());
  EXPECT_EQ(block.block, storage.getBlockByIndex(1).block);
  // With two blocks the valid indexes are 0 and 1, so index 2 is the first one past the end.
  EXPECT_THROW(storage.getBlockByIndex(2), std::out_of_range);

  // The first pop takes the pushed block and the second takes genesis, which has no special
  // protection; the third pop below finds nothing and throws.
  storage.popBlock();
  storage.popBlock();
  EXPECT_EQ(0u, storage.getBlockCount());
  EXPECT_THROW(storage.popBlock(), std::out_of_range);
}

TEST_F(TestDoublesTest, FactoryMakesAGenesisRootAndEmptyChildren) {
  TestBlockchainCacheFactory factory(logger);
  std::unique_ptr<IBlockchainCache> root = factory.createRootBlockchainCache(currency);
  ASSERT_EQ(0u, root->getTopBlockIndex());
  EXPECT_EQ(currency.genesisBlockHash(), root->getTopBlockHash());
  // Loading and saving must be harmless on a fresh root: the top index is still 0 afterwards.
  EXPECT_NO_THROW(root->load());
  EXPECT_NO_THROW(root->save());
  EXPECT_EQ(0u, root->getTopBlockIndex());

  // Three blocks on top of genesis give the root indexes 0 to 3, so a child starting at 2 begins
  // inside the root's range.
  pushTestBlocks(*root, 3);
  std::unique_ptr<IBlockchainCache> child = factory.createBlockchainCache(currency, root.get(), 2);
  EXPECT_EQ(root.get(), child->getParent());
  EXPECT_EQ(2u, child->getStartBlockIndex());
  EXPECT_EQ(0u, child->getBlockCount());
  // Linking is the caller's.
  EXPECT_EQ(0u, root->getChildCount());
}

// The database root counts the genesis block in the count-only windows that the core reads
// from its main-chain leaf (the block size median among them).
TEST_F(TestDoublesTest, RootWindowsOfACountCountTheGenesisBlock) {
  TestBlockchainCacheFactory factory(logger);
  std::unique_ptr<IBlockchainCache> root = factory.createRootBlockchainCache(currency);
  TestBlockPlan plan;
  plan.timestamp = currency.genesisBlock().timestamp + 60;
  plan.blockSize = 500;
  plan.difficulty = 4;
  pushTestBlock(*root, plan);

  // The explicit form names block 1 as the upper end and asks for genesis to be included. Ten
  // sizes are requested but two blocks exist, so two come back, and the count-only form must give
  // the same.
  const std::vector<uint64_t> genesisAndOne = root->getLastBlocksSizes(10, 1, true);
  ASSERT_EQ(2u, genesisAndOne.size());
  EXPECT_EQ(genesisAndOne, root->getLastBlocksSizes(10));
  EXPECT_EQ(root->getLastTimestamps(10, 1, true), root->getLastTimestamps(10));
  // Genesis counts with difficulty 1 and the pushed block adds 4, giving 1 and then 5. A window of
  // one keeps the newest value, 5.
  EXPECT_EQ((std::vector<uint64_t>{1, 5}), root->getLastCumulativeDifficulties(10));
  EXPECT_EQ((std::vector<uint64_t>{5}), root->getLastCumulativeDifficulties(1));
}

} // namespace
} // namespace Testing
} // namespace Quorvane
