// The main chain's memory segments go back into the root while the node runs: alternative
// chains that fork too deep and stopped growing are dropped, growing ones are kept, and the
// answers are those of a node that never switched.

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/ExplorerRecords.h"
#include "chain/QueryRecords.h"
#include "core/AddBlockErrorCategory.h"
#include "core/CoreHarness.h"
#include "core/CoreQueryRecords.h"
#include "core/QueryTestCore.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;
using error::AddBlockErrorCode;

constexpr uint32_t TRUSTED_BLOCKS = 20;
constexpr uint32_t BOUND = 6;
constexpr uint64_t FEE = 10;

class MemoryChainTest : public testing::Test {
protected:
  MemoryChainTest() : harness(upgradesOff, std::nullopt) {
    auto ownedRoot = std::make_unique<RefusingRoot>(harness.parameters, harness.logger);
    root = ownedRoot.get();
    CoreOptions options;
    options.root = std::move(ownedRoot);
    harness.startAboveTrustedBlocks(TRUSTED_BLOCKS, std::move(options));
    harness.core->setMemoryChainDepth(BOUND);
  }

  void extend(TestChain& branch, AddBlockErrorCode expected, const std::vector<Transaction>& transactions = {}) {
    CoreHarness::Offered offered = harness.offer(branch, transactions);
    ASSERT_EQ(make_error_code(expected), offered.result) << offered.result.message();
  }

  Transaction spendOutput(const TestChain& branch, size_t which) {
    const ChainOutput output = branch.spendableOutputs().at(which);
    return branch.spend({output}, 1, {output.amount - FEE});
  }

  // The main chain gets a block spending one output, a branch from below it gets two, the
  // second of which makes it the main chain; the model follows the branch. Returns the
  // index of the block the two chains share.
  uint32_t switchToBranch() {
    const uint32_t forkIndex = harness.chain.topIndex();
    TestChain branch = harness.chain.forkAt(forkIndex);
    extend(harness.chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, {spendOutput(harness.chain, 0)});
    extend(branch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, {spendOutput(branch, 1)});
    extend(branch, AddBlockErrorCode::CHAIN_SWITCHED);
    harness.chain = branch;
    return forkIndex;
  }

  uint32_t rootLag() const { return harness.core->getTopBlockIndex() - root->getTopBlockIndex(); }

  // A node that took the main chain's blocks in order and never switched answers the chain
  // queries exactly as this one does. While the main chain still spans several segments,
  // blocks found by timestamp come segment by segment, so only their set is the same.
  enum class Layout { ALL_IN_ROOT, SPLIT };
  void expectAnswersOfANodeThatNeverSwitched(Layout layout = Layout::ALL_IN_ROOT) {
    CoreHarness reference(upgradesOff, std::nullopt);
    CoreOptions options;
    options.checkpoints.emplace_back(TRUSTED_BLOCKS, harness.chain.hashAt(TRUSTED_BLOCKS));
    reference.start(std::move(options));
    const Core& core = *harness.core;
    const uint32_t top = core.getTopBlockIndex();
    for (RawBlock& block : core.getBlocks(1, top)) {
      ASSERT_EQ(make_error_code(AddBlockErrorCode::ADDED_TO_MAIN_CHAIN), reference.core->addBlock(std::move(block)));
    }

    const Core& expected = *reference.core;
    ASSERT_EQ(expected.getTopBlockHash(), core.getTopBlockHash());
    for (uint32_t index = 0; index <= top; ++index) {
      SCOPED_TRACE(index);
      EXPECT_EQ(expected.getBlockHashByIndex(index), core.getBlockHashByIndex(index));
      EXPECT_EQ(expected.getBlockDifficulty(index), core.getBlockDifficulty(index));
      EXPECT_EQ(makeBinaryArray(expected.getBlockDetails(index)), makeBinaryArray(core.getBlockDetails(index)));
      const BlockTemplate block = core.getBlockByIndex(index);
      std::vector<Crypto::Hash> transactionHashes = block.transactionHashes;
      transactionHashes.push_back(CachedTransaction(Transaction(block.baseTransaction)).getTransactionHash());
      for (const Crypto::Hash& transactionHash : transactionHashes) {
        std::vector<uint32_t> expectedIndexes;
        std::vector<uint32_t> indexes;
        EXPECT_TRUE(expected.getTransactionGlobalIndexes(transactionHash, expectedIndexes));
        EXPECT_TRUE(core.getTransactionGlobalIndexes(transactionHash, indexes));
        EXPECT_EQ(expectedIndexes, indexes);
        EXPECT_EQ(makeBinaryArray(expected.getTransactionDetails(transactionHash)),
                  makeBinaryArray(core.getTransactionDetails(transactionHash)));
      }
    }

    EXPECT_EQ(expected.buildSparseChain(), core.buildSparseChain());
    EXPECT_EQ(expected.getDifficultyForNextBlock(), core.getDifficultyForNextBlock());
    EXPECT_EQ(expected.getTotalGeneratedAmount(), core.getTotalGeneratedAmount());
    EXPECT_EQ(expected.getBlockchainTransactionCount(), core.getBlockchainTransactionCount());
    std::vector<Crypto::Hash> expectedByTime = expected.getBlockHashesByTimestamps(0, uint64_t{1} << 40);
    std::vector<Crypto::Hash> byTime = core.getBlockHashesByTimestamps(0, uint64_t{1} << 40);
    if (layout == Layout::SPLIT) {
      auto byBytes = [](const Crypto::Hash& a, const Crypto::Hash& b) {
        return std::lexicographical_compare(a.data, a.data + sizeof(a.data), b.data, b.data + sizeof(b.data));
      };
      std::sort(expectedByTime.begin(), expectedByTime.end(), byBytes);
      std::sort(byTime.begin(), byTime.end(), byBytes);
    }
    EXPECT_EQ(expectedByTime, byTime);

    BlockTemplate expectedTemplate;
    BlockTemplate blockTemplate;
    uint64_t expectedDifficulty = 0;
    uint64_t difficulty = 0;
    uint32_t expectedHeight = 0;
    uint32_t height = 0;
    const AccountAddress miner = MinerKeys().keys.address;
    ASSERT_TRUE(expected.getBlockTemplate(expectedTemplate, miner, {}, expectedDifficulty, expectedHeight));
    ASSERT_TRUE(core.getBlockTemplate(blockTemplate, miner, {}, difficulty, height));
    EXPECT_EQ(expectedDifficulty, difficulty);
    EXPECT_EQ(expectedHeight, height);
    // The timestamps come from the clock, read once for each.
    EXPECT_EQ(expectedTemplate.previousBlockHash, blockTemplate.previousBlockHash);

    uint32_t expectedStart = 0, start = 0, expectedCurrent = 0, current = 0, expectedOffset = 0, offset = 0;
    std::vector<BlockShortInfo> expectedEntries;
    std::vector<BlockShortInfo> entries;
    ASSERT_TRUE(expected.queryBlocksLite({core.getBlockHashByIndex(0)}, 0, expectedStart, expectedCurrent,
                                         expectedOffset, expectedEntries));
    ASSERT_TRUE(core.queryBlocksLite({core.getBlockHashByIndex(0)}, 0, start, current, offset, entries));
    EXPECT_EQ(expectedStart, start);
    EXPECT_EQ(expectedCurrent, current);
    EXPECT_EQ(expectedOffset, offset);
    ASSERT_EQ(expectedEntries.size(), entries.size());
    for (size_t position = 0; position < entries.size(); ++position) {
      EXPECT_EQ(expectedEntries[position].blockId, entries[position].blockId);
      EXPECT_EQ(expectedEntries[position].block, entries[position].block);
      EXPECT_EQ(expectedEntries[position].txPrefixes.size(), entries[position].txPrefixes.size());
    }
  }

  CoreHarness harness;
  RefusingRoot* root = nullptr;
};

TEST_F(MemoryChainTest, afterASwitchTheMainChainGoesBackIntoTheRootWithinTheBound) {
  const uint32_t forkIndex = switchToBranch();
  EXPECT_EQ(1u, harness.core->getAlternativeBlockCount());

  for (uint32_t block = 0; block < 3 * BOUND; ++block) {
    harness.grow();
    SCOPED_TRACE(harness.core->getTopBlockIndex());
    EXPECT_LE(rootLag(), BOUND);
    // The former main chain stays while its fork lies within the bound.
    const bool forkWithinBound = harness.core->getTopBlockIndex() - forkIndex <= BOUND;
    EXPECT_EQ(forkWithinBound ? 1u : 0u, harness.core->getAlternativeBlockCount());
    EXPECT_LE(root->getChildCount(), 2u);
  }

  EXPECT_EQ(0u, rootLag());
  EXPECT_EQ(0u, root->getChildCount());
  EXPECT_EQ(1u, harness.countLogged("Dropping alternative chain with top block " + std::to_string(forkIndex + 1)));
  EXPECT_TRUE(harness.logged(Logging::INFO, "forked at block index " + std::to_string(forkIndex) + ": more than " +
                                                std::to_string(BOUND) + " blocks below the top and no longer growing"));
  EXPECT_EQ(harness.mainChainHashes(), harness.storedHashes());
  expectAnswersOfANodeThatNeverSwitched();
}

TEST_F(MemoryChainTest, aSaveWithinTheBoundMergesAndTheRootGrowsOn) {
  switchToBranch();
  harness.grow();
  // The former main chain forks within the bound: the new one waits in memory.
  EXPECT_NE(0u, rootLag());

  // Save drops the branches and merges what is left; the core goes on pushing into the root.
  harness.core->save();
  EXPECT_EQ(0u, rootLag());
  harness.grow();
  EXPECT_EQ(0u, rootLag());
  expectAnswersOfANodeThatNeverSwitched();
}

TEST_F(MemoryChainTest, aChainStillGrowingAtTheBoundIsKeptAndWinsWhenHeavier) {
  const uint32_t forkIndex = harness.chain.topIndex();
  TestChain branch = harness.chain.forkAt(forkIndex);
  for (uint32_t block = 0; block < 2 * BOUND; ++block) {
    harness.grow();
    extend(branch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN);
  }

  // Forked twice the bound deep, still growing: kept, with the segments it needs.
  EXPECT_EQ(2 * BOUND, harness.core->getAlternativeBlockCount());
  EXPECT_EQ(forkIndex, root->getTopBlockIndex());
  EXPECT_EQ(0u, harness.countLogged("Dropping alternative chain"));

  extend(branch, AddBlockErrorCode::CHAIN_SWITCHED);
  harness.chain = branch;
  EXPECT_EQ(branch.topHash(), harness.core->getTopBlockHash());

  // The former main chain stopped growing when it lost: gone once it has missed half the
  // bound of blocks, and the new main chain is in the root.
  for (uint32_t block = 0; block < BOUND; ++block) {
    harness.grow();
  }
  EXPECT_EQ(0u, harness.core->getAlternativeBlockCount());
  EXPECT_EQ(0u, rootLag());
  EXPECT_EQ(1u, harness.countLogged("Dropping alternative chain"));
  expectAnswersOfANodeThatNeverSwitched();
}

// A partition that heals: the other side's chain arrives from deeper than the bound in one
// stream and is followed.
TEST_F(MemoryChainTest, aChainArrivingFromDeeperThanTheBoundIsFollowedWhileItComes) {
  const uint32_t forkIndex = harness.chain.topIndex();
  TestChain branch = harness.chain.forkAt(forkIndex);
  for (uint32_t block = 0; block < 2 * BOUND; ++block) {
    harness.grow();
  }
  EXPECT_EQ(0u, rootLag());

  for (uint32_t block = 0; block < 2 * BOUND; ++block) {
    extend(branch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN);
  }
  extend(branch, AddBlockErrorCode::CHAIN_SWITCHED);
  harness.chain = branch;
  EXPECT_EQ(harness.mainChainHashes(), harness.storedHashes());

  for (uint32_t block = 0; block < BOUND / 2; ++block) {
    harness.grow();
  }
  EXPECT_EQ(0u, rootLag());
  EXPECT_EQ(0u, harness.core->getAlternativeBlockCount());
  expectAnswersOfANodeThatNeverSwitched();
}

class FailedMergeTest : public MemoryChainTest, public testing::WithParamInterface<uint32_t> {};

// The root refuses the merge's first block, or a later one: what it took stays, the rest
// stays in memory, every answer is unchanged, and the next block merges the rest.
TEST_P(FailedMergeTest, leavesTheChainAsItWasAndIsRetried) {
  const uint32_t pushesBeforeFailure = GetParam();
  const uint32_t forkIndex = switchToBranch();
  while (harness.core->getTopBlockIndex() - forkIndex < BOUND) {
    harness.grow();
  }

  root->pushesBeforeFailure = pushesBeforeFailure;
  harness.grow();
  EXPECT_EQ(0u, harness.core->getAlternativeBlockCount());
  EXPECT_EQ(forkIndex + pushesBeforeFailure, root->getTopBlockIndex());
  EXPECT_TRUE(harness.logged(Logging::ERROR, "Merging main chain blocks " + std::to_string(forkIndex + 1) + " to " +
                                                 std::to_string(harness.core->getTopBlockIndex()) +
                                                 " into the root segment failed at block index " +
                                                 std::to_string(forkIndex + 1 + pushesBeforeFailure) +
                                                 ": segment write failed"));
  EXPECT_EQ(harness.mainChainHashes(), harness.storedHashes());
  expectAnswersOfANodeThatNeverSwitched(Layout::SPLIT);

  harness.grow();
  EXPECT_EQ(forkIndex + pushesBeforeFailure, root->getTopBlockIndex());

  root->pushesBeforeFailure.reset();
  harness.grow();
  EXPECT_EQ(0u, rootLag());
  EXPECT_EQ(0u, root->getChildCount());
  expectAnswersOfANodeThatNeverSwitched();
}

INSTANTIATE_TEST_SUITE_P(Core, FailedMergeTest, testing::Values(0u, 2u));

TEST(MemoryChainDepth, defaultsToOneDayOfBlocks) {
  CoreHarness harness(defaultParameters);
  EXPECT_EQ(24u * 60 * 60 / harness.parameters.difficultyTarget(), harness.core->getMemoryChainDepth());
  harness.core->setMemoryChainDepth(50);
  EXPECT_EQ(50u, harness.core->getMemoryChainDepth());
  harness.core->setMemoryChainDepth(0);
  EXPECT_EQ(Core::defaultMemoryChainDepth(harness.parameters), harness.core->getMemoryChainDepth());
}

} // namespace
