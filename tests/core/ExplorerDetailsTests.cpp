// The explorer details on their own, over a tree of segments and a pool the test lays out: a
// block of an alternative chain is told apart and keeps its own difficulty, an index above
// the main chain's top is looked for on the other chains, a transaction in a block and in the
// pool is told from the pool, and what nothing holds is refused with its text.

#include "core/ExplorerDetails.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/CachedTransaction.h"
#include "core/BlockchainCache.h"
#include "core/ChainSegmentTree.h"
#include "core/QueryTestCore.h"
#include "core/TestBlockchainCacheFactory.h"
#include "core/TestBlocks.h"
#include "core/TestCoinParameters.h"
#include "core/TransactionPool.h"
#include "support/RecordingLogger.h"

namespace Quorvane {
namespace Testing {
namespace {

constexpr uint64_t BRANCH_DIFFICULTY = 7;

// Main chain 0 to 5 (split at 4) of difficulty 1; an alternative chain of three blocks of
// difficulty 7 from block 3, whose second block carries a transaction that the pool holds
// too and whose third carries one of its own.
class ExplorerDetailsTest : public testing::Test {
protected:
  ExplorerDetailsTest()
      : parameters(makeTestCoinParameters(logger)), tree(parameters, logger), pool(logger),
        details(parameters, tree, pool) {
    auto ownedRoot = std::make_unique<TestRootBlockchainCache>(parameters, logger);
    IBlockchainCache& root = *ownedRoot;
    tree.plantRoot(std::move(ownedRoot));
    for (uint32_t index = 1; index <= 5; ++index) {
      mainHashes.push_back(pushTestBlock(root).blockHash);
    }
    tree.split(root, 4);

    auto branch = std::make_unique<BlockchainCache>("", parameters, logger, &root, root.getTopBlockIndex() + 1);
    const Transaction pooled = spendingTransaction({1}, 10);
    const Transaction ownTransaction = spendingTransaction({2}, 20);
    for (const std::vector<Transaction>& transactions :
         {std::vector<Transaction>{}, std::vector<Transaction>{pooled}, std::vector<Transaction>{ownTransaction}}) {
      TestBlockPlan plan = blockWith(transactions);
      plan.difficulty = BRANCH_DIFFICULTY;
      plan.nonce = 1;
      branchBlocks.push_back(pushTestBlock(*branch, plan));
    }
    tree.attachBranch(root, std::move(branch));

    CachedTransaction cached{Transaction(pooled)};
    pooledHash = cached.getTransactionHash();
    TransactionValidatorState state;
    state.spentKeyImages.insert(testKeyImage(1));
    EXPECT_TRUE(pool.pushTransaction(std::move(cached), std::move(state)));
    branchOnlyHash = branchBlocks[2].transactionHashes.at(0);
  }

  Tests::RecordingLogger logger;
  CoinParameters parameters;
  ChainSegmentTree tree;
  TransactionPool pool;
  ExplorerDetails details;
  // Blocks 1 to 5 of the main chain.
  std::vector<Crypto::Hash> mainHashes;
  // Blocks 4 to 6 of the alternative chain.
  std::vector<PushedTestBlock> branchBlocks;
  Crypto::Hash pooledHash;
  Crypto::Hash branchOnlyHash;
};

TEST_F(ExplorerDetailsTest, aBlockOfTheAlternativeChainKeepsItsOwnDifficulty) {
  const BlockDetails alternative = details.blockDetails(branchBlocks[0].blockHash);
  EXPECT_TRUE(alternative.isAlternative);
  EXPECT_EQ(4u, alternative.index);
  EXPECT_EQ(BRANCH_DIFFICULTY, alternative.difficulty);

  const BlockDetails main = details.blockDetails(mainHashes[3]);
  EXPECT_FALSE(main.isAlternative);
  EXPECT_EQ(4u, main.index);
  EXPECT_EQ(1u, main.difficulty);
}

TEST_F(ExplorerDetailsTest, anIndexIsLookedForOnTheMainChainFirst) {
  EXPECT_EQ(mainHashes[3], details.blockDetails(4u).hash);
  EXPECT_EQ(branchBlocks[2].blockHash, details.blockDetails(6u).hash);
  EXPECT_TRUE(details.blockDetails(6u).isAlternative);
}

TEST_F(ExplorerDetailsTest, aTransactionThePoolHoldsIsToldFromThePool) {
  const TransactionDetails pooled = details.transactionDetails(pooledHash);
  EXPECT_FALSE(pooled.inBlockchain);
  EXPECT_EQ(pool.getTransactionReceiveTime(pooledHash), pooled.timestamp);
  EXPECT_EQ(Crypto::Hash(), pooled.blockHash);
  EXPECT_EQ(0u, pooled.blockIndex);
  EXPECT_EQ(10u, pooled.fee);
  ASSERT_EQ(1u, pooled.outputs.size());
  EXPECT_EQ(0u, pooled.outputs[0].globalIndex);

  const TransactionDetails inBlock = details.transactionDetails(branchOnlyHash);
  EXPECT_TRUE(inBlock.inBlockchain);
  EXPECT_EQ(branchBlocks[2].blockHash, inBlock.blockHash);
  EXPECT_EQ(6u, inBlock.blockIndex);
  EXPECT_EQ(20u, inBlock.fee);
}

TEST_F(ExplorerDetailsTest, whatNothingHoldsIsRefusedWithItsText) {
  struct Case {
    const char* text;
    std::function<void()> ask;
  };
  const Case cases[] = {
      {"Requested hash wasn't found in blockchain.", [&] { details.blockDetails(testPaymentId(9)); }},
      {"Requested block height wasn't found in blockchain.", [&] { details.blockDetails(7u); }},
      {"Requested transaction wasn't found.", [&] { details.transactionDetails(testPaymentId(9)); }},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.text);
    try {
      refused.ask();
      ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(refused.text), error.what());
    }
  }
}

} // namespace
} // namespace Testing
} // namespace Quorvane
