// The block template builder on its own, over a segment and a pool the test lays out and a
// clock reading it chooses: the timestamp against the median and the future limit, the chain
// the template extends, and a miner transaction that pays the reward of the block's own size
// without touching the pool.

#include "core/BlockTemplateBuilder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/UpgradeManager.h"
#include "core/BlockchainCache.h"
#include "core/Median.h"
#include "core/QueryTestCore.h"
#include "core/TestBlockchainCacheFactory.h"
#include "core/TestBlocks.h"
#include "core/TestCoinParameters.h"
#include "core/TransactionPool.h"
#include "support/RecordingLogger.h"

namespace Quorvane {
namespace Testing {
namespace {

constexpr uint64_t NOW = 2000000000;

uint64_t outputsTotal(const Transaction& transaction) {
  uint64_t total = 0;
  for (const TransactionOutput& output : transaction.outputs) {
    total += output.amount;
  }
  return total;
}

class BlockTemplateBuilderTest : public testing::Test {
protected:
  BlockTemplateBuilderTest()
      : parameters(makeTestCoinParameters(logger)), root(parameters, logger), pool(logger),
        builder(parameters, upgrades, pool, logger) {
    for (uint8_t version = 2; version <= 5; ++version) {
      upgrades.addMajorBlockVersion(version, parameters.upgradeHeight(version));
    }
  }

  // count blocks above the genesis block, all stamped timestamp.
  void layOut(uint32_t count, uint64_t timestamp) { pushTestBlocks(root, count, timestamp, 0); }

  Crypto::Hash poolPush(const Transaction& transaction) {
    CachedTransaction cached{Transaction(transaction)};
    const Crypto::Hash hash = cached.getTransactionHash();
    TransactionValidatorState state;
    for (const TransactionInput& input : transaction.inputs) {
      state.spentKeyImages.insert(std::get<KeyInput>(input).keyImage);
    }
    EXPECT_TRUE(pool.pushTransaction(std::move(cached), std::move(state)));
    return hash;
  }

  struct Built {
    bool built = false;
    BlockTemplate block;
    uint64_t difficulty = 0;
    uint32_t height = 0;
  };

  Built build(const IBlockchainCache& leaf, uint64_t now = NOW) {
    Built result;
    result.built = builder.build(leaf, now, result.block, miner.keys.address, {}, result.difficulty, result.height);
    return result;
  }

  Tests::RecordingLogger logger;
  CoinParameters parameters;
  TestRootBlockchainCache root;
  TransactionPool pool;
  UpgradeManager upgrades;
  BlockTemplateBuilder builder;
  MinerKeys miner;
};

// The earliest timestamp validation accepts: the clock, or the median of the last 60
// timestamps (genesis counted) when that lies ahead of it, up to the clock plus the future
// limit.
struct TimestampCase {
  const char* name;
  uint32_t blocks;
  // Every block above the genesis block is stamped the clock plus this.
  int64_t stampAhead;
  // The template's timestamp less the clock; none when no template can be made.
  std::optional<int64_t> expectedAhead;
};

class BlockTemplateTimestampTest : public BlockTemplateBuilderTest,
                                   public testing::WithParamInterface<TimestampCase> {};

TEST_P(BlockTemplateTimestampTest, isTheEarliestThatValidationAccepts) {
  const TimestampCase& timestampCase = GetParam();
  layOut(timestampCase.blocks, static_cast<uint64_t>(static_cast<int64_t>(NOW) + timestampCase.stampAhead));
  const Built made = build(root);
  ASSERT_EQ(timestampCase.expectedAhead.has_value(), made.built);
  if (made.built) {
    EXPECT_EQ(static_cast<uint64_t>(static_cast<int64_t>(NOW) + *timestampCase.expectedAhead), made.block.timestamp);
  } else {
    const uint64_t limit = parameters.blockFutureTimeLimit();
    EXPECT_TRUE(logger.has(Logging::ERROR, "The median timestamp " + std::to_string(NOW + limit + 1) +
                                               " of the latest blocks is more than " + std::to_string(limit) +
                                               " seconds ahead of the clock; no block can be made yet"));
  }
  EXPECT_EQ(timestampCase.blocks + 1, made.height);
}

const TimestampCase TIMESTAMP_CASES[] = {
    // 59 timestamps with the genesis block: no median applies.
    {"fewerBlocksThanTheWindow", 58, 3000, 0},
    {"medianBehindTheClock", 70, -5000, 0},
    {"medianAtTheClock", 70, 0, 0},
    {"medianAheadOfTheClock", 70, 1000, 1000},
    // 7200 s is the coin's future limit below index 90000.
    {"medianAtTheFutureLimit", 70, 7200, 7200},
    {"medianBeyondTheFutureLimit", 70, 7201, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, BlockTemplateTimestampTest, testing::ValuesIn(TIMESTAMP_CASES),
                         [](const testing::TestParamInfo<TimestampCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(BlockTemplateBuilderTest, extendsTheChainOfTheLeafItIsGiven) {
  layOut(3, NOW - 10000);
  BlockchainCache branch("", parameters, logger, &root, root.getTopBlockIndex() + 1);
  TestBlockPlan plan;
  plan.timestamp = NOW - 5000;
  pushTestBlock(branch, plan);
  pushTestBlock(branch, plan);

  struct Case {
    const IBlockchainCache* leaf;
    uint32_t height;
  };
  for (const Case& onLeaf : {Case{&root, 4}, Case{&branch, 6}}) {
    SCOPED_TRACE(onLeaf.height);
    const Built made = build(*onLeaf.leaf);
    ASSERT_TRUE(made.built);
    EXPECT_EQ(onLeaf.height, made.height);
    EXPECT_EQ(onLeaf.leaf->getTopBlockHash(), made.block.previousBlockHash);
    EXPECT_EQ(onLeaf.leaf->getDifficultyForNextBlock(onLeaf.height - 1), made.difficulty);
    ASSERT_EQ(1u, made.block.baseTransaction.inputs.size());
    EXPECT_EQ(onLeaf.height, std::get<BaseInput>(made.block.baseTransaction.inputs[0]).blockIndex);
  }
}

TEST_F(BlockTemplateBuilderTest, theMinerTransactionPaysTheRewardOfTheBlocksOwnSizeAndThePoolStays) {
  layOut(10, NOW - 10000);
  std::vector<Crypto::Hash> pooled;
  for (uint32_t id = 1; id <= 5; ++id) {
    pooled.push_back(poolPush(spendingTransaction({id}, 10 * id, 300 + 100 * id)));
  }
  const std::vector<Crypto::Hash> poolBefore = pool.getTransactionHashes();

  const Built made = build(root);
  ASSERT_TRUE(made.built);
  EXPECT_EQ(pooled.size(), made.block.transactionHashes.size());
  EXPECT_EQ(poolBefore, pool.getTransactionHashes());

  size_t cumulativeSize = getObjectBinarySize(made.block.baseTransaction);
  uint64_t fee = 0;
  for (const Crypto::Hash& hash : made.block.transactionHashes) {
    const CachedTransaction& transaction = pool.getTransaction(hash);
    cumulativeSize += transaction.getTransactionBinaryArray().size();
    fee += transaction.getTransactionFee();
  }
  EXPECT_EQ(10u + 20 + 30 + 40 + 50, fee);

  const uint64_t medianSize =
      std::max(median(root.getLastBlocksSizes(parameters.rewardBlocksWindow(), root.getTopBlockIndex(), true)),
               parameters.fullRewardZone(made.block.majorVersion));
  uint64_t reward = 0;
  int64_t emissionChange = 0;
  ASSERT_TRUE(parameters.getBlockReward(made.block.majorVersion, medianSize, cumulativeSize,
                                        root.getAlreadyGeneratedCoins(), fee, reward, emissionChange));
  EXPECT_EQ(reward, outputsTotal(made.block.baseTransaction));
}

} // namespace
} // namespace Testing
} // namespace Quorvane
