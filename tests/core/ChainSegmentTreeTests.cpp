// The tree of chain segments on its own: where blocks are found, how a split, a branch and
// a switch of the main leaf keep the leaves and the main chain right, which alternative
// chains the tidying drops, and how the main chain goes back into the root, also when the
// root refuses a block part of the way.

#include "core/ChainSegmentTree.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/HashText.h"
#include "core/BlockchainCache.h"
#include "core/TestBlockchainCacheFactory.h"
#include "core/TestBlocks.h"
#include "core/TestCoinParameters.h"
#include "support/RecordingLogger.h"

namespace Quorvane {
namespace Testing {
namespace {

class ChainSegmentTreeTest : public testing::Test {
protected:
  ChainSegmentTreeTest() : parameters(makeTestCoinParameters(logger)), tree(parameters, logger) {
    auto ownedRoot = std::make_unique<RefusingRoot>(parameters, logger);
    root = ownedRoot.get();
    tree.plantRoot(std::move(ownedRoot));
  }

  // Blocks 1 to top on the root.
  void layOutRoot(uint32_t top) {
    for (uint32_t index = 1; index <= top; ++index) {
      mainHashes.push_back(pushTestBlock(*root).blockHash);
    }
  }

  // A branch whose first block follows the parent's top; the nonce tells its blocks apart.
  IBlockchainCache& branchFrom(IBlockchainCache& parent, uint32_t nonce) {
    auto branch = std::make_unique<BlockchainCache>("", parameters, logger, &parent, parent.getTopBlockIndex() + 1);
    TestBlockPlan plan;
    plan.nonce = nonce;
    pushTestBlock(*branch, plan);
    IBlockchainCache& placed = *branch;
    tree.attachBranch(parent, std::move(branch));
    return placed;
  }

  Crypto::Hash grow(IBlockchainCache& leaf, uint32_t nonce) {
    TestBlockPlan plan;
    plan.nonce = nonce;
    return pushTestBlock(leaf, plan).blockHash;
  }

  // Main chain 0 to 5 split at 4, and a branch of three blocks from block 3 made the main
  // chain; the former main chain's blocks 4 and 5 are an alternative chain. Returns the
  // former main leaf.
  IBlockchainCache& switchToBranchFromThree() {
    layOutRoot(5);
    tree.split(*root, 4);
    IBlockchainCache& formerMain = *tree.mainLeaf();
    IBlockchainCache& branch = branchFrom(*root, 1);
    grow(branch, 1);
    grow(branch, 1);
    tree.makeMainLeaf(branch);
    return formerMain;
  }

  // Every leaf has no child, every other segment has one, the main chain is the path from
  // the main leaf up to the root, and the root holds block 0.
  void expectConsistent() const {
    ASSERT_FALSE(tree.leaves().empty());
    size_t onMainChain = 0;
    for (const std::unique_ptr<IBlockchainCache>& segment : tree.segments()) {
      const bool isLeaf = std::find(tree.leaves().begin(), tree.leaves().end(), segment.get()) != tree.leaves().end();
      EXPECT_EQ(isLeaf, segment->getChildCount() == 0);
      onMainChain += tree.isOnMainChain(segment.get()) ? 1 : 0;
    }

    size_t pathLength = 0;
    for (const IBlockchainCache* segment = tree.mainLeaf(); segment != nullptr; segment = segment->getParent()) {
      EXPECT_TRUE(tree.isOnMainChain(segment));
      ++pathLength;
    }
    EXPECT_EQ(pathLength, onMainChain);
    EXPECT_EQ(&tree.root(), tree.segments().front().get());
    EXPECT_EQ(nullptr, tree.root().getParent());
  }

  Tests::RecordingLogger logger;
  CoinParameters parameters;
  ChainSegmentTree tree;
  RefusingRoot* root = nullptr;
  // Blocks 1 on of the root as laid out.
  std::vector<Crypto::Hash> mainHashes;
};

TEST_F(ChainSegmentTreeTest, theRootIsTheWholeMainChainAndOnlyOneRootIsPlanted) {
  layOutRoot(3);
  EXPECT_EQ(root, tree.mainLeaf());
  EXPECT_TRUE(tree.isOnMainChain(root));
  EXPECT_EQ(root, tree.findSegmentByBlockHash(mainHashes[2]));
  EXPECT_EQ(nullptr, tree.findSegmentByBlockHash(testPaymentId(7)));
  EXPECT_THROW(tree.plantRoot(std::make_unique<TestRootBlockchainCache>(parameters, logger)), std::logic_error);
  expectConsistent();
}

TEST_F(ChainSegmentTreeTest, theUpperPartOfASplitMainChainBecomesTheMainLeaf) {
  layOutRoot(5);
  tree.split(*root, 3);
  IBlockchainCache* upper = tree.mainLeaf();
  ASSERT_NE(root, upper);
  EXPECT_EQ(3u, upper->getStartBlockIndex());
  EXPECT_EQ(std::vector<IBlockchainCache*>{upper}, tree.leaves());
  EXPECT_TRUE(tree.isOnMainChain(root));
  EXPECT_TRUE(tree.isOnMainChain(upper));

  struct Case {
    uint32_t blockIndex;
    IBlockchainCache* segment;
  };
  for (const Case& lookup : {Case{0, root}, Case{2, root}, Case{3, upper}, Case{5, upper}, Case{6, nullptr}}) {
    SCOPED_TRACE(lookup.blockIndex);
    EXPECT_EQ(lookup.segment, tree.findSegmentByBlockIndex(lookup.blockIndex));
    EXPECT_EQ(lookup.segment, tree.findMainChainSegmentByBlockIndex(lookup.blockIndex));
  }
  EXPECT_EQ(upper, tree.findSegmentByBlockHash(mainHashes[4]));
  expectConsistent();
}

TEST_F(ChainSegmentTreeTest, aSwitchedMainLeafTakesTheMainChainWithIt) {
  IBlockchainCache& formerMain = switchToBranchFromThree();
  IBlockchainCache& branch = *tree.mainLeaf();
  ASSERT_EQ(2u, tree.leaves().size());
  EXPECT_EQ(&formerMain, tree.leaves()[1]);
  EXPECT_FALSE(tree.isOnMainChain(&formerMain));
  EXPECT_TRUE(tree.isOnMainChain(&branch));
  EXPECT_TRUE(tree.isOnMainChain(root));
  EXPECT_EQ(3u, tree.forkIndexOf(formerMain));
  EXPECT_EQ(6u, tree.highestLeafTop());

  // Index 4 lies on both chains: the main one answers first, the other only by hash.
  EXPECT_EQ(&branch, tree.findSegmentByBlockIndex(4));
  EXPECT_EQ(&branch, tree.findMainChainSegmentByBlockIndex(4));
  EXPECT_EQ(&formerMain, tree.findSegmentByBlockHash(mainHashes[3]));
  expectConsistent();
}

TEST_F(ChainSegmentTreeTest, aBranchOfABranchForksWhereItsChainLeavesTheMainChain) {
  IBlockchainCache& formerMain = switchToBranchFromThree();
  // A second branch on the former main chain's block 4: its chain shares block 3 with the
  // main chain, below its own start.
  tree.split(formerMain, 5);
  IBlockchainCache& nested = branchFrom(formerMain, 2);
  EXPECT_EQ(5u, nested.getStartBlockIndex());
  EXPECT_EQ(3u, tree.forkIndexOf(nested));
  EXPECT_EQ(3u, tree.leaves().size());
  expectConsistent();
}

TEST_F(ChainSegmentTreeTest, theMainChainGoesBackIntoTheRootOnceNoOtherChainForksAboveIt) {
  layOutRoot(3);
  tree.split(*root, 2);
  IBlockchainCache& upper = *tree.mainLeaf();
  const Crypto::Hash placed = grow(upper, 0);
  logger.messages.clear();

  EXPECT_TRUE(tree.tidy(placed, false));
  EXPECT_EQ(root, tree.mainLeaf());
  EXPECT_EQ(1u, tree.segments().size());
  EXPECT_EQ(4u, root->getTopBlockIndex());
  EXPECT_EQ(placed, root->getTopBlockHash());
  // The tree speaks for the core.
  const auto merging =
      std::find_if(logger.messages.begin(), logger.messages.end(), [](const Tests::LoggedMessage& message) {
        return message.body.find("Merging main chain blocks 2 to 4 into the root segment") != std::string::npos;
      });
  ASSERT_NE(logger.messages.end(), merging);
  EXPECT_EQ(Logging::DEBUG, merging->level);
  EXPECT_EQ("Core", merging->category);

  // Nothing is left to merge.
  EXPECT_FALSE(tree.tidy(placed, false));
  expectConsistent();
}

TEST_F(ChainSegmentTreeTest, aDeepChainThatStoppedGrowingIsDroppedAndTheMainChainMerged) {
  IBlockchainCache& formerMain = switchToBranchFromThree();
  const Crypto::Hash formerTop = formerMain.getTopBlockHash();
  tree.setMemoryChainDepth(2);
  logger.messages.clear();

  // The main chain's top 6 lies 3 above the fork at 3, and the former main chain last grew
  // at its own top, 5.
  EXPECT_TRUE(tree.tidy(tree.mainLeaf()->getTopBlockHash(), false));
  EXPECT_TRUE(logger.has(Logging::INFO, "Dropping alternative chain with top block 5 (" + hashText(formerTop) +
                                            "), forked at block index 3: more than 2 blocks below the top and no "
                                            "longer growing"));
  EXPECT_EQ(nullptr, tree.findSegmentByBlockHash(formerTop));
  EXPECT_EQ(std::vector<IBlockchainCache*>{root}, tree.leaves());
  EXPECT_EQ(6u, root->getTopBlockIndex());
  expectConsistent();
}

// The memory chain depth against the distance of the fork and the last growth of the
// alternative chain: it is dropped only when it forks too deep and stopped growing.
struct DropCase {
  const char* name;
  uint32_t depth;
  // Blocks the main chain takes after the alternative chain took its last one.
  uint32_t mainBlocksSinceGrowth;
  bool dropped;
};

class ChainSegmentTreeDropTest : public ChainSegmentTreeTest, public testing::WithParamInterface<DropCase> {};

TEST_P(ChainSegmentTreeDropTest, dropsOnlyDeepChainsThatStoppedGrowing) {
  const DropCase& drop = GetParam();
  tree.setMemoryChainDepth(drop.depth);
  IBlockchainCache& formerMain = switchToBranchFromThree();
  // The alternative chain takes a block while the main chain's top is 6.
  const Crypto::Hash grown = grow(formerMain, 0);
  tree.tidy(grown, true);
  ASSERT_EQ(2u, tree.leaves().size());
  for (uint32_t block = 0; block < drop.mainBlocksSinceGrowth; ++block) {
    tree.tidy(grow(*tree.mainLeaf(), 1), false);
  }

  EXPECT_EQ(drop.dropped, tree.findSegmentByBlockHash(grown) == nullptr);
  EXPECT_EQ(drop.dropped ? 1u : 2u, tree.leaves().size());
  expectConsistent();
}

// The fork at 3 lies 3 below the top 6 at once; half the depth is the growth window.
const DropCase DROP_CASES[] = {
    {"deepButGrowingWithinItsWindow", 2, 0, false},
    {"deepAndStoppedForOneWindow", 2, 1, true},
    {"stoppedButNotDeepEnough", 10, 5, false},
    {"deepAndStopped", 6, 4, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChainSegmentTreeDropTest, testing::ValuesIn(DROP_CASES),
                         [](const testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST_F(ChainSegmentTreeTest, aMergeThatFailsPartWayKeepsTheRestInMemoryAboveTheRoot) {
  layOutRoot(2);
  tree.split(*root, 1);
  IBlockchainCache& upper = *tree.mainLeaf();
  grow(upper, 0);
  const Crypto::Hash top = grow(upper, 0);
  root->pushesBeforeFailure = 2;
  logger.messages.clear();

  // Blocks 1 to 4 are merged; the root takes 1 and 2 and refuses 3.
  EXPECT_TRUE(tree.tidy(top, false));
  EXPECT_TRUE(logger.has(Logging::ERROR, "Merging main chain blocks 1 to 4 into the root segment failed at block "
                                         "index 3: segment write failed"));
  EXPECT_EQ(2u, root->getTopBlockIndex());
  IBlockchainCache* rest = tree.mainLeaf();
  ASSERT_NE(root, rest);
  EXPECT_EQ(3u, rest->getStartBlockIndex());
  EXPECT_EQ(top, rest->getTopBlockHash());
  EXPECT_EQ(root, rest->getParent());
  EXPECT_EQ(2u, tree.segments().size());
  expectConsistent();

  // Once the root takes blocks again the rest follows.
  root->pushesBeforeFailure.reset();
  EXPECT_TRUE(tree.tidy(top, false));
  EXPECT_EQ(top, root->getTopBlockHash());
  EXPECT_EQ(root, tree.mainLeaf());
}

TEST_F(ChainSegmentTreeTest, aMergeRefusedAtItsFirstBlockChangesNothing) {
  layOutRoot(2);
  tree.split(*root, 1);
  IBlockchainCache& upper = *tree.mainLeaf();
  const Crypto::Hash top = grow(upper, 0);
  root->pushesBeforeFailure = 0;

  EXPECT_FALSE(tree.tidy(top, false));
  EXPECT_EQ(0u, root->getTopBlockIndex());
  EXPECT_EQ(&upper, tree.mainLeaf());
  EXPECT_EQ(2u, tree.segments().size());
  expectConsistent();
}

TEST_F(ChainSegmentTreeTest, mergingIntoTheRootDropsEveryAlternativeChain) {
  IBlockchainCache& formerMain = switchToBranchFromThree();
  const Crypto::Hash formerTop = formerMain.getTopBlockHash();
  const Crypto::Hash mainTop = tree.mainLeaf()->getTopBlockHash();

  tree.mergeMainChainIntoRoot();
  EXPECT_EQ(std::vector<IBlockchainCache*>{root}, tree.leaves());
  EXPECT_EQ(1u, tree.segments().size());
  EXPECT_EQ(mainTop, root->getTopBlockHash());
  EXPECT_EQ(0u, root->getChildCount());
  EXPECT_EQ(nullptr, tree.findSegmentByBlockHash(formerTop));
  expectConsistent();
}

TEST_F(ChainSegmentTreeTest, theMemoryChainDepthIsADayOfBlocksUnlessSet) {
  const uint32_t day = static_cast<uint32_t>(24 * 60 * 60 / parameters.difficultyTarget());
  EXPECT_EQ(day, ChainSegmentTree::defaultMemoryChainDepth(parameters));
  EXPECT_EQ(day, tree.memoryChainDepth());
  tree.setMemoryChainDepth(7);
  EXPECT_EQ(7u, tree.memoryChainDepth());
  tree.setMemoryChainDepth(0);
  EXPECT_EQ(day, tree.memoryChainDepth());
}

} // namespace
} // namespace Testing
} // namespace Quorvane
