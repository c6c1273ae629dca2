/*
 * Exercises one segment of the block chain at a time, then segments linked as parent and child,
 * then the file a segment saves its indexes to. Blocks are pushed through test helpers, and the
 * answers of the segment are compared with values worked out by hand from the amounts paid. The
 * split tests share a root and child laid out by their fixture, and check that queries on the
 * upper part still reach through its parents. The file tests save, alter or handcraft a file, load
 * it into a new root, and check that a refused load leaves the earlier blocks in place.
 */
#include "core/BlockchainCache.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/BinaryOutputStreamSerializer.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/TransactionUtils.h"
#include "common/StdOutputStream.h"
#include "common/StreamTools.h"
#include "common/StringTools.h"
#include "core/TestBlockchainCacheFactory.h"
#include "core/TestBlocks.h"
#include "core/TestCoinParameters.h"
#include "logging/LoggerGroup.h"
#include "support/TemporaryFolder.h"

namespace Quorvane {
namespace Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class BlockchainCacheTest : public testing::Test {
protected:
  BlockchainCacheTest() : currency(makeTestCoinParameters(logger)) {}

  // The null parent makes this a root, which holds the genesis block from the start. The file name
  // matters just to the tests that save or load.
  std::unique_ptr<BlockchainCache> makeRoot(const std::string& filename = "") {
    return std::make_unique<BlockchainCache>(filename, currency, logger, nullptr);
  }

  // The child starts right above the parent's present top, so the parent must not grow between
  // this call and the child's first push. Passing the parent to the constructor is followed by
  // addChild, which receives a plain pointer; the caller owns the child.
  std::unique_ptr<BlockchainCache> makeChild(IBlockchainCache& parent) {
    auto child = std::make_unique<BlockchainCache>("", currency, logger, &parent, parent.getTopBlockIndex() + 1);
    parent.addChild(child.get());
    return child;
  }

  // Declared before currency, because members are built in declaration order and currency is made
  // with this logger.
  Logging::LoggerGroup logger{Logging::ERROR};
  CoinParameters currency;
};

TEST_F(BlockchainCacheTest, RootRecordsTheGenesisBlock) {
  auto root = makeRoot();
  const Transaction& genesisMiner = currency.genesisBlock().baseTransaction;

  EXPECT_EQ(sumOutputAmounts(genesisMiner), root->getAlreadyGeneratedCoins(0));
  EXPECT_EQ(1u, root->getAlreadyGeneratedTransactions(0));
  EXPECT_EQ(1u, root->getCurrentCumulativeDifficulty());
  EXPECT_THAT(root->getLastBlocksSizes(1, 0, true), ElementsAre(getObjectBinarySize(genesisMiner)));

  RawBlock genesis = root->getBlockByIndex(0);
  EXPECT_EQ(makeBinaryArray(currency.genesisBlock()), genesis.block);
  // The miner transaction travels inside the block itself, so the list of separate transactions is
  // empty.
  EXPECT_THAT(genesis.transactions, IsEmpty());

  std::vector<uint32_t> globalIndexes;
  ASSERT_TRUE(root->getTransactionGlobalIndexes(CachedTransaction(Transaction(genesisMiner)).getTransactionHash(),
                                                globalIndexes));
  // Global indexes count outputs of equal amount, so every output of the first transaction in the
  // chain is number 0 of its amount.
  EXPECT_EQ(std::vector<uint32_t>(genesisMiner.outputs.size(), 0), globalIndexes);
  // The genesis miner transaction is known by hash above, yet it is not listed here: this query
  // leaves miner transactions out.
  EXPECT_THAT(root->getTransactionHashes(), IsEmpty());
}

TEST_F(BlockchainCacheTest, EachAmountIsNumberedOnItsOwn) {
  auto root = makeRoot();
  PushedTestBlock first = pushTestBlock(*root, minerPaying({10, 20, 30}));
  PushedTestBlock second = pushTestBlock(*root, minerPaying({10, 20, 30, 10}));

  std::vector<uint32_t> globalIndexes;
  ASSERT_TRUE(root->getTransactionGlobalIndexes(first.minerTransactionHash, globalIndexes));
  EXPECT_THAT(globalIndexes, ElementsAre(0, 0, 0));
  ASSERT_TRUE(root->getTransactionGlobalIndexes(second.minerTransactionHash, globalIndexes));
  // The second block finds one earlier output of each amount, hence 1, 1, 1. Its last output is a
  // second 10 within the same transaction and takes the next number, 2.
  EXPECT_THAT(globalIndexes, ElementsAre(1, 1, 1, 2));
}

TEST_F(BlockchainCacheTest, RefusedPushesLeaveTheSegmentAsItWas) {
  auto root = makeRoot();
  pushTestBlocks(*root, 2);
  const Crypto::Hash top = root->getTopBlockHash();

  // Version and previous hash fit the chain, so the block index alone is wrong. With the top at 2
  // the next block must be 3: this one claims 4, and its copy below claims 2 again.
  BlockTemplate skipping;
  skipping.majorVersion = 1;
  skipping.previousBlockHash = top;
  skipping.baseTransaction.version = 1;
  skipping.baseTransaction.inputs.push_back(BaseInput{4});
  BlockTemplate repeated = skipping;
  repeated.baseTransaction.inputs[0] = BaseInput{2};

  for (const BlockTemplate* block : {&skipping, &repeated}) {
    std::vector<CachedTransaction> transactions;
    transactions.emplace_back(testTransaction({1}, {10}));
    TransactionValidatorState state;
    // A spent key image and an output of 10 go along with the block, so that the checks at the end
    // can tell whether a refused push left either behind.
    state.spentKeyImages.insert(testKeyImage(1));
    EXPECT_THROW(root->pushBlock(CachedBlock(*block), std::move(transactions), state, 10, 10, 1, RawBlock{}),
                 std::invalid_argument);
  }

  std::vector<CachedTransaction> tooMany;
  // A transaction index has 16 bits. With the miner transaction at 0, these 65536 would run up to
  // index 65536, one past the largest that fits.
  for (uint32_t i = 0; i < 65536; ++i) {
    Transaction transaction;
    transaction.version = 1;
    // The differing unlock times give otherwise equal transactions different hashes, so that
    // duplicates cannot be what gets the block refused.
    transaction.unlockTime = i;
    tooMany.emplace_back(std::move(transaction));
  }
  BlockTemplate crowded = skipping;
  // Index 3 is the right one here, which leaves the number of transactions as the reason for the
  // refusal.
  crowded.baseTransaction.inputs[0] = BaseInput{3};
  EXPECT_THROW(root->pushBlock(CachedBlock(crowded), std::move(tooMany), {}, 10, 10, 1, RawBlock{}),
               std::invalid_argument);

  EXPECT_EQ(2u, root->getTopBlockIndex());
  EXPECT_EQ(top, root->getTopBlockHash());
  // Genesis plus the two pushed blocks, with one miner transaction each.
  EXPECT_EQ(3u, root->getTransactionCount());
  EXPECT_FALSE(root->checkIfSpent(testKeyImage(1)));
  EXPECT_EQ(0u, root->getKeyOutputsCountForAmount(10, 100));
}

// A root whose output counts can be made to fail, to break a child's push half-way.
class FailingRoot : public TestRootBlockchainCache {
public:
  using TestRootBlockchainCache::TestRootBlockchainCache;

  // Serves as the point of failure: while the flag is set, a child that asks its parent how many
  // outputs of an amount came before gets an exception instead of a count.
  uint32_t getKeyOutputsCountForAmount(uint64_t amount, uint32_t blockIndex) const override {
    if (failing) {
      throw std::runtime_error("storage failed");
    }
    return TestRootBlockchainCache::getKeyOutputsCountForAmount(amount, blockIndex);
  }

  // Starts off, so that the root can be filled normally before a test turns it on.
  bool failing = false;
};

TEST_F(BlockchainCacheTest, APushThatFailsHalfWayIsTakenBack) {
  FailingRoot root(currency, logger);
  pushTestBlocks(root, 3);
  auto child = makeChild(root);
  pushTestBlock(*child, minerPaying({100}));

  root.failing = true;
  // The child has paid 100 before, but 777 and 888 are new to it, so numbering them depends on the
  // count from the root. The plan also brings a key image and a payment id, which must be gone
  // again after the failure.
  TestBlockPlan plan = minerPaying({100, 777});
  plan.transactions = {testTransaction({1}, {100, 888}, 0, testPaymentId(1))};
  EXPECT_THROW(pushTestBlock(*child, plan), std::runtime_error);

  EXPECT_EQ(1u, child->getBlockCount());
  EXPECT_EQ(4u, child->getTopBlockIndex());
  // Genesis, three root blocks and one child block, each with a single transaction; neither of the
  // two in the failed block is counted.
  EXPECT_EQ(5u, child->getTransactionCount());
  EXPECT_FALSE(child->checkIfSpent(testKeyImage(1)));
  EXPECT_THAT(child->getTransactionHashesByPaymentId(testPaymentId(1)), IsEmpty());
  // Blocks 1 to 4 paid 100 once each, so a leftover from the failed push would show as 5 or more.
  EXPECT_EQ(4u, child->getKeyOutputsCountForAmount(100, 10));
  EXPECT_THROW(child->getBlockByIndex(5), std::out_of_range);

  root.failing = false;
  // The same plan goes through once the root answers again. A key image or a number left over from
  // the first attempt would get in its way.
  PushedTestBlock pushed = pushTestBlock(*child, plan);
  std::vector<uint32_t> globalIndexes;
  ASSERT_TRUE(child->getTransactionGlobalIndexes(pushed.minerTransactionHash, globalIndexes));
  // The earlier outputs of 100 hold 0 to 3, so the miner transaction gets 4 and the transaction
  // after it gets 5. 777 and 888 each begin at 0.
  EXPECT_THAT(globalIndexes, ElementsAre(4, 0));
  ASSERT_TRUE(child->getTransactionGlobalIndexes(pushed.transactionHashes[0], globalIndexes));
  EXPECT_THAT(globalIndexes, ElementsAre(5, 0));
  EXPECT_THAT(child->getTransactionHashesByPaymentId(testPaymentId(1)), ElementsAre(pushed.transactionHashes[0]));
}

// Root blocks 0 to 9 and a child holding 10 to 19. Every block pays 100; blocks 10 to 12
// also pay 1212, blocks 15 to 19 also 1515; block 16 holds a transaction spending key
// image 1 with payment id 1.
class SplitTest : public BlockchainCacheTest {
protected:
  SplitTest() : root(makeRoot()) {
    pushTestBlocks(*root, 9);
    child = makeChild(*root);
    for (uint32_t blockIndex = 10; blockIndex < 20; ++blockIndex) {
      // 100 comes first, so it is output 0 of every miner transaction here, and the extra amount
      // added below is output 1. The expected positions in the tests rely on this.
      TestBlockPlan plan = minerPaying({100});
      if (blockIndex <= 12) {
        plan.minerOutputs.push_back(1212);
      }
      if (blockIndex >= 15) {
        plan.minerOutputs.push_back(1515);
      }
      // Timestamp and difficulty both equal the block index, which makes a value taken from the
      // wrong block easy to recognise.
      plan.timestamp = blockIndex;
      plan.difficulty = blockIndex;
      if (blockIndex == 16) {
        plan.transactions = {testTransaction({1}, {100}, 0, testPaymentId(1))};
      }
      PushedTestBlock pushed = pushTestBlock(*child, plan);
      // Entry i belongs to block 10 + i, so blockHashes[5] is the hash of block 15.
      blockHashes.push_back(pushed.blockHash);
      if (blockIndex == 16) {
        spendingTransaction = pushed.transactionHashes[0];
      }
    }
  }

  std::unique_ptr<BlockchainCache> root;
  std::unique_ptr<BlockchainCache> child;
  // Of blocks 10 to 19.
  std::vector<Crypto::Hash> blockHashes;
  Crypto::Hash spendingTransaction;
};

TEST_F(SplitTest, SplitMovesTheUpperBlocksIntoANewChild) {
  // These answers are taken while the segment is still whole, to be compared with what the upper
  // part says after the split.
  const uint64_t coinsAt19 = child->getAlreadyGeneratedCoins(19);
  const RawBlock rawBlock17 = child->getBlockByIndex(17);
  const std::vector<uint64_t> timestampsBefore = child->getLastTimestamps(30);

  // The index given is the first block to move. The object split stays as the lower part, 10 to
  // 14, and becomes the parent of the returned segment, which the caller owns.
  std::unique_ptr<IBlockchainCache> upper = child->split(15);

  EXPECT_EQ(14u, child->getTopBlockIndex());
  EXPECT_EQ(5u, child->getBlockCount());
  EXPECT_EQ(15u, upper->getStartBlockIndex());
  EXPECT_EQ(19u, upper->getTopBlockIndex());
  EXPECT_EQ(5u, upper->getBlockCount());
  EXPECT_EQ(child.get(), upper->getParent());
  EXPECT_EQ(1u, child->getChildCount());
  EXPECT_EQ(blockHashes[5], upper->getStartBlockHash());
  EXPECT_EQ(blockHashes[4], child->getTopBlockHash());
  EXPECT_TRUE(upper->hasBlock(blockHashes[6]));
  EXPECT_FALSE(child->hasBlock(blockHashes[6]));
  EXPECT_EQ(16u, upper->getBlockIndex(blockHashes[6]));

  // Transactions, key images and payment ids moved with their blocks.
  EXPECT_TRUE(upper->hasTransaction(spendingTransaction));
  EXPECT_FALSE(child->hasTransaction(spendingTransaction));
  EXPECT_TRUE(upper->checkIfSpent(testKeyImage(1)));
  EXPECT_FALSE(child->checkIfSpent(testKeyImage(1)));
  EXPECT_THAT(upper->getTransactionHashesByPaymentId(testPaymentId(1)), ElementsAre(spendingTransaction));
  EXPECT_THAT(child->getTransactionHashesByPaymentId(testPaymentId(1)), IsEmpty());
  EXPECT_THAT(upper->getTransactionHashes(), ElementsAre(spendingTransaction));
  EXPECT_THAT(child->getTransactionHashes(), IsEmpty());
  // The count runs from genesis up to the segment's top. The upper part adds five miner
  // transactions and the one spending transaction in block 16.
  EXPECT_EQ(child->getTransactionCount() + 6, upper->getTransactionCount());

  // Cumulative values, raw blocks and windows read as before.
  EXPECT_EQ(coinsAt19, upper->getAlreadyGeneratedCoins(19));
  EXPECT_EQ(rawBlock17.block, upper->getBlockByIndex(17).block);
  EXPECT_EQ(rawBlock17.block, upper->getPushedBlockInfo(17).rawBlock.block);
  // Block 15 is now the first of its segment. Its own difficulty must still come out as 15,
  // although block 14, on which the cumulative value builds, lies in the parent.
  EXPECT_EQ(15u, upper->getPushedBlockInfo(15).blockDifficulty);
  EXPECT_THROW(child->getBlockByIndex(15), std::out_of_range);
  // Asking for 30 goes past the five blocks of the new segment, so the answer has to be gathered
  // from its parents as well.
  EXPECT_EQ(timestampsBefore, upper->getLastTimestamps(30));
}

TEST_F(SplitTest, GlobalIndexesDoNotChange) {
  std::unique_ptr<IBlockchainCache> upper = child->split(15);

  struct Case {
    uint64_t amount;
    std::vector<uint32_t> globalIndexes;
    std::vector<PackedOutIndex> positions;
  };
  // Blocks 1 to 15 pay 100 once each, so block n holds number n - 1. Block 16 pays it twice, miner
  // transaction 15 and spending transaction 16, and from block 17 on the number equals the block
  // index. Positions read block, transaction, output.
  const std::vector<Case> cases = {
      // 100: blocks 1 to 9 in the root, 10 to 14 in the child, 15 to 19 in the new segment.
      {100, {0, 13, 14, 18}, {{1, 0, 0}, {14, 0, 0}, {15, 0, 0}, {18, 0, 0}}},
      {100, {16, 19}, {{16, 1, 0}, {19, 0, 0}}},
      // 1212 stayed whole in the child; 1515 moved whole and still starts at 0.
      {1212, {0, 2}, {{10, 0, 1}, {12, 0, 1}}},
      {1515, {0, 4}, {{15, 0, 1}, {19, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    std::vector<PackedOutIndex> positions;
    // The question goes to the top segment even when the output lies in the child or the root, so
    // it must be passed down to the parents.
    EXPECT_EQ(ExtractOutputKeysResult::SUCCESS, upper->extractKeyOutputIndexes(c.amount, c.globalIndexes, positions));
    EXPECT_EQ(c.positions, positions);
  }

  EXPECT_EQ(3u, upper->getKeyOutputsCountForAmount(1212, 20));
  // Zero here means that the child kept no trace of an amount whose outputs all moved away.
  EXPECT_EQ(0u, child->getKeyOutputsCountForAmount(1515, 15));
  EXPECT_EQ(5u, upper->getKeyOutputsCountForAmount(1515, 20));
  std::vector<PackedOutIndex> positions;
  EXPECT_EQ(ExtractOutputKeysResult::INVALID_GLOBAL_INDEX, child->extractKeyOutputIndexes(1515, {0}, positions));

  // The lower part grows a branch of its own, numbered after its own outputs.
  PushedTestBlock branch = pushTestBlock(*child, minerPaying({100, 1515}));
  std::vector<uint32_t> globalIndexes;
  ASSERT_TRUE(child->getTransactionGlobalIndexes(branch.minerTransactionHash, globalIndexes));
  // Blocks 1 to 14 hold 0 to 13 of amount 100, so the new block 15 gets 14, and 1515 starts at 0.
  // The other block 15, in the upper segment, carries the same numbers: two branches number their
  // outputs independently.
  EXPECT_THAT(globalIndexes, ElementsAre(14, 0));
}

TEST_F(SplitTest, TheNewSegmentTakesOverTheChildren) {
  // Both hang above block 19. After the split that block belongs to the new segment, so it must
  // become their parent.
  auto first = makeChild(*child);
  auto second = makeChild(*child);

  std::unique_ptr<IBlockchainCache> upper = child->split(15);

  EXPECT_EQ(1u, child->getChildCount());
  EXPECT_EQ(2u, upper->getChildCount());
  EXPECT_EQ(upper.get(), first->getParent());
  EXPECT_EQ(upper.get(), second->getParent());
  // Deleting a child only unlinks it, since upper is still used on the next lines; the result
  // tells whether it was linked.
  EXPECT_TRUE(child->deleteChild(upper.get()));
  EXPECT_TRUE(upper->deleteChild(second.get()));
  EXPECT_TRUE(upper->deleteChild(first.get()));
  // The old segment no longer knows first, which was handed on to the new one by the split.
  EXPECT_FALSE(child->deleteChild(first.get()));
}

TEST_F(SplitTest, SplitOutsideTheSegmentIsRefused) {
  // Only 11 to 19 can be split at. 0 and 9 lie below the segment, 10 would leave the lower part
  // empty, and 20 and above lie past the top.
  for (uint32_t splitIndex : {0u, 9u, 10u, 20u, 21u, ~0u}) {
    SCOPED_TRACE(splitIndex);
    EXPECT_THROW(child->split(splitIndex), std::out_of_range);
  }
  EXPECT_EQ(19u, child->getTopBlockIndex());
  EXPECT_EQ(0u, child->getChildCount());
  // Nineteen miner outputs from blocks 1 to 19, plus the one in block 16's transaction.
  EXPECT_EQ(20u, child->getKeyOutputsCountForAmount(100, 20));

  // The top block is the highest index allowed and gives a new segment of a single block.
  std::unique_ptr<IBlockchainCache> top = child->split(19);
  EXPECT_EQ(1u, top->getBlockCount());
  EXPECT_EQ(18u, child->getTopBlockIndex());
}

TEST_F(SplitTest, ARootSplitsLikeAnyOtherSegment) {
  std::unique_ptr<IBlockchainCache> upper = root->split(5);
  EXPECT_EQ(4u, root->getTopBlockIndex());
  EXPECT_EQ(5u, upper->getStartBlockIndex());
  EXPECT_EQ(9u, upper->getTopBlockIndex());
  // The old child now hangs from the new segment.
  EXPECT_EQ(upper.get(), child->getParent());
  // Blocks 5 to 9 generate 100 coins each on top of what block 4 had reached.
  EXPECT_EQ(root->getAlreadyGeneratedCoins(4) + 100 * 5, upper->getAlreadyGeneratedCoins(9));
  std::vector<PackedOutIndex> positions;
  // Numbers 3, 4 and 9 belong to blocks 4, 5 and 10, one in each of the three segments, so the
  // lookup from the child must cross both boundaries.
  EXPECT_EQ(ExtractOutputKeysResult::SUCCESS, child->extractKeyOutputIndexes(100, {3, 4, 9}, positions));
  EXPECT_EQ((std::vector<PackedOutIndex>{{4, 0, 0}, {5, 0, 0}, {10, 0, 0}}), positions);
}

class SegmentFileTest : public BlockchainCacheTest {
protected:
  // The directory and the path are taken from folder, which therefore has to be declared, and so
  // built, before them.
  SegmentFileTest() : directory(folder.path), path(folder.pathOf("segment.bin")) {}

  // Gives an empty string when the file cannot be opened.
  std::string readFile() const {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  void writeFile(const std::string& content) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
  }

  // Blocks 1 to 4 with transactions, key images, payment ids and varied amounts.
  std::unique_ptr<BlockchainCache> makeFilledRoot() {
    auto root = makeRoot(path);
    for (uint32_t i = 1; i <= 4; ++i) {
      // Each block pays 100 and 7 twice over its three transactions, while 10, 20, 30 and 40 occur
      // once each.
      TestBlockPlan plan = minerPaying({100, 10 * i});
      plan.timestamp = currency.genesisBlock().timestamp + 60 * i;
      plan.blockSize = 400 + i;
      plan.difficulty = 50 * i;
      // Key images 1 to 4 and 11 to 14 are spent, the pair i and 10 + i in block i. Payment ids
      // alternate between 1 and 0, so each of the two is found in two blocks.
      plan.transactions = {testTransaction({i}, {100, 7}, 0, testPaymentId(i % 2)), testTransaction({10 + i}, {7})};
      // Keeps just the first transaction of each block, so entry 1 belongs to block 2. A second
      // call on the same fixture would append four more.
      transactionHashes.push_back(pushTestBlock(*root, plan).transactionHashes[0]);
    }
    return root;
  }

  Tests::TemporaryFolder folder{"vastrelon-segment"};
  std::filesystem::path directory;
  std::string path;
  std::vector<Crypto::Hash> transactionHashes;
};

// Every answer that comes from the five indexes.
void expectSameIndexes(const IBlockchainCache& expected, const IBlockchainCache& actual,
                       const std::vector<Crypto::Hash>& transactionHashes) {
  // A failed assertion ends this helper but not the test that called it. The queries below assume
  // a top block of 4.
  ASSERT_EQ(expected.getTopBlockIndex(), actual.getTopBlockIndex());
  EXPECT_EQ(expected.getBlockHashes(0, 100), actual.getBlockHashes(0, 100));
  EXPECT_EQ(expected.getTransactionCount(), actual.getTransactionCount());
  EXPECT_EQ(expected.getLastTimestamps(10, 4, true), actual.getLastTimestamps(10, 4, true));
  EXPECT_EQ(expected.getLastBlocksSizes(10, 4, true), actual.getLastBlocksSizes(10, 4, true));
  EXPECT_EQ(expected.getLastCumulativeDifficulties(10), actual.getLastCumulativeDifficulties(10));
  EXPECT_EQ(expected.getAlreadyGeneratedCoins(), actual.getAlreadyGeneratedCoins());
  EXPECT_EQ(expected.getAlreadyGeneratedTransactions(3), actual.getAlreadyGeneratedTransactions(3));
  EXPECT_EQ(expected.getDifficultyForNextBlock(), actual.getDifficultyForNextBlock());
  // Sizes are compared, not contents, because the order of hashed entries may differ after
  // loading.
  EXPECT_EQ(expected.getTransactionHashes().size(), actual.getTransactionHashes().size());
  // 1 and 11 are spent in block 1, 4 and 14 in block 4, and 20 nowhere, so the queries with and
  // without block index 2 meet both answers.
  for (uint32_t image : {1u, 4u, 11u, 14u, 20u}) {
    EXPECT_EQ(expected.checkIfSpent(Testing::testKeyImage(image), 2), actual.checkIfSpent(testKeyImage(image), 2));
    EXPECT_EQ(expected.checkIfSpent(testKeyImage(image)), actual.checkIfSpent(testKeyImage(image)));
  }
  for (uint32_t id : {0u, 1u, 2u}) {
    EXPECT_EQ(expected.getTransactionHashesByPaymentId(testPaymentId(id)).size(),
              actual.getTransactionHashesByPaymentId(testPaymentId(id)).size());
  }
  for (const Crypto::Hash& hash : transactionHashes) {
    std::vector<uint32_t> expectedIndexes;
    std::vector<uint32_t> actualIndexes;
    EXPECT_TRUE(expected.getTransactionGlobalIndexes(hash, expectedIndexes));
    EXPECT_TRUE(actual.getTransactionGlobalIndexes(hash, actualIndexes));
    EXPECT_EQ(expectedIndexes, actualIndexes);
    EXPECT_EQ(expected.getBlockIndexContainingTransaction(hash), actual.getBlockIndexContainingTransaction(hash));
  }
  // 10 and 40 have a single output, so number 1 does not exist for them; the result codes must
  // agree there too.
  for (uint64_t amount : {7u, 10u, 40u, 100u}) {
    EXPECT_EQ(expected.getKeyOutputsCountForAmount(amount, 3), actual.getKeyOutputsCountForAmount(amount, 3));
    std::vector<PackedOutIndex> expectedPositions;
    std::vector<PackedOutIndex> actualPositions;
    EXPECT_EQ(expected.extractKeyOutputIndexes(amount, {0, 1}, expectedPositions),
              actual.extractKeyOutputIndexes(amount, {0, 1}, actualPositions));
    EXPECT_EQ(expectedPositions, actualPositions);
  }
  // The blocks are stamped 60 apart, starting from this value. The 100 added below falls between
  // blocks 1 and 2.
  const uint64_t genesisTimestamp = expected.getLastTimestamps(1, 0, true)[0];
  EXPECT_EQ(expected.getBlockIndexesByTimestamp(genesisTimestamp, 200),
            actual.getBlockIndexesByTimestamp(genesisTimestamp, 200));
  EXPECT_EQ(expected.getTimestampLowerBoundBlockIndex(genesisTimestamp + 100),
            actual.getTimestampLowerBoundBlockIndex(genesisTimestamp + 100));
}

TEST_F(SegmentFileTest, SavedIndexesLoadIntoANewRoot) {
  auto saved = makeFilledRoot();
  saved->save();
  // No file with the temporary suffix may remain beside the saved one.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  auto loaded = makeRoot(path);
  loaded->load();
  expectSameIndexes(*saved, *loaded, transactionHashes);

  // The raw blocks are not in the file: the new root holds only its own genesis block.
  EXPECT_NO_THROW(loaded->getBlockByIndex(0));
  EXPECT_THROW(loaded->getBlockByIndex(3), std::out_of_range);
  EXPECT_THROW(loaded->getRawTransaction(transactionHashes[1]), std::out_of_range);
  EXPECT_THROW(loaded->getPushedBlockInfo(2), std::out_of_range);

  // Saving what was loaded writes the same records, though hashed ones in another order.
  size_t firstSize = readFile().size();
  loaded->save();
  EXPECT_EQ(firstSize, readFile().size());
}

TEST_F(SegmentFileTest, FileOfAGenesisOnlySegment) {
  auto root = makeRoot(path);
  root->save();

  const BlockTemplate& genesis = currency.genesisBlock();
  const Transaction& miner = genesis.baseTransaction;
  // The expected bytes below describe exactly one output, so more than one would make them
  // meaningless.
  ASSERT_EQ(1u, miner.outputs.size());
  const uint64_t amount = miner.outputs[0].amount;
  const Crypto::Hash minerHash = CachedTransaction(Transaction(miner)).getTransactionHash();
  const Crypto::Hash blockHash = currency.genesisBlockHash();
  const Crypto::PublicKey& key = std::get<KeyOutput>(miner.outputs[0].target).key;
  // Hashes and keys stand in the file as bare bytes, with no length in front.
  auto raw = [](const auto& value) {
    return std::string(reinterpret_cast<const char*>(value.data), sizeof(value.data));
  };
  using Common::encodeVarintToString;

  std::string expected;
  expected += "\x01";                                                                 // version
  expected += "\x01";                                                                 // one transaction
  // A string built from a literal alone would stop at the first zero byte, so pieces that contain
  // zeros state their length.
  expected += std::string("\x00\x00", 2) + raw(minerHash);                            // block 0, index 0, hash
  expected += encodeVarintToString(miner.unlockTime);                                 // unlock time
  expected += "\x01\x02" + raw(key);                                                  // one key output
  expected += std::string("\x01\x00", 2);                                             // its global index 0
  expected += std::string("\x00", 1);                                                 // no spent key images
  expected += "\x01" + raw(blockHash);                                                // one block
  expected += encodeVarintToString(genesis.timestamp);                                //
  expected += encodeVarintToString(getObjectBinarySize(miner));                       // block size
  expected += "\x01" + encodeVarintToString(amount) + "\x01";                         // difficulty, coins, transactions
  expected += std::string("\x00", 1);                                                 // no payment ids
  // The last byte is the packed position of the output: block 0, transaction 0 and output 0 pack
  // to 0, which is a one-byte varint.
  expected += "\x01" + encodeVarintToString(amount) + std::string("\x00\x01\x00", 3); // amount, start 0, [0]
  EXPECT_EQ(Common::toHex(expected.data(), expected.size()), Common::toHex(readFile().data(), readFile().size()));
}

// What the writer can never have written is refused, and the segment keeps what it held.
TEST_F(SegmentFileTest, AFileTheWriterCannotHaveWrittenIsRefused) {
  auto saved = makeFilledRoot();
  saved->save();
  const std::string content = readFile();
  // The altered versions below replace or drop exactly one byte, which works only while the
  // version is a one-byte varint.
  ASSERT_EQ('\x01', content[0]);

  struct Case {
    const char* name;
    std::string content;
    const char* reason;
  };
  std::string version7 = content;
  version7[0] = '\x07';
  // Version 0xFFFFFFFF as a varint, then the rest of the good file.
  const std::string versionMax = std::string("\xff\xff\xff\xff\x0f", 5) + content.substr(1);
  // The genesis-only file of a new root, with its block's transaction count raised from 1 to 2.
  auto genesisRoot = makeRoot(path);
  // This overwrites the file of the filled root, whose bytes are already kept in content.
  genesisRoot->save();
  std::string miscounted = readFile();
  // The file ends: transaction count, no payment ids, one amount (its varint), start 0, [0].
  const uint64_t genesisAmount = currency.genesisBlock().baseTransaction.outputs[0].amount;
  // Counting back from the end: three bytes for start, output count and position, then the amount,
  // then two for the empty payment ids and the number of amounts, and one for the count itself.
  const size_t countPosition = miscounted.size() - 3 - Common::encodeVarintToString(genesisAmount).size() - 2 - 1;
  ASSERT_EQ('\x01', miscounted[countPosition]);
  // The six bytes of the "no block" case are version 1 and five empty sections, well formed apart
  // from lacking a genesis block.
  const std::vector<Case> cases = {
      {"version 7", version7, "Segment file has version 7, expected 1"},
      {"version 0xFFFFFFFF", versionMax, "Segment file has version 4294967295, expected 1"},
      {"bytes after the last record", content + std::string("\x00", 1),
       "Segment file holds bytes after its last record"},
      {"no block", std::string("\x01\x00\x00\x00\x00\x00", 6), "Segment file holds no block"},
      {"transaction count", miscounted.replace(countPosition, 1, "\x02"),
       "Segment file counts 2 transactions but holds 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(c.content);
    auto root = makeRoot(path);
    // Two blocks above genesis give the root a state that differs from the file's, so that a
    // partly applied load would show in the checks below.
    pushTestBlocks(*root, 2);
    const Crypto::Hash top = root->getTopBlockHash();
    try {
      root->load();
      // Recorded when load returns normally; without it, a file accepted by mistake would pass
      // unnoticed.
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(c.reason, error.what());
    }
    EXPECT_EQ(2u, root->getTopBlockIndex());
    EXPECT_EQ(top, root->getTopBlockHash());
    EXPECT_EQ(3u, root->getTransactionCount());
  }
}

TEST_F(SegmentFileTest, AFailedLoadChangesNothing) {
  auto saved = makeFilledRoot();
  saved->save();
  const std::string content = readFile();

  struct Case {
    const char* name;
    // Nothing is written for a missing file.
    bool missing;
    std::string content;
  };
  // In each case the input ends too early, which is why one message is expected for all. In the
  // last, the varint's final byte 20 is shifted by 35 bits, and 2^5 times 2^35 is 2^40.
  const std::vector<Case> cases = {
      {"missing file", true, ""},
      {"empty file", false, ""},
      {"cut after the version", false, content.substr(0, 1)},
      {"cut in the middle", false, content.substr(0, content.size() / 2)},
      {"last byte missing", false, content.substr(0, content.size() - 1)},
      // Version 1, then a transaction count of 2^40 that the file cannot hold.
      {"count beyond the file", false, std::string("\x01\x80\x80\x80\x80\x80\x20", 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file left by the save or by the round before, so that the missing case really
    // finds nothing.
    std::filesystem::remove(path);
    if (!c.missing) {
      writeFile(c.content);
    }

    auto root = makeRoot(path);
    pushTestBlocks(*root, 2);
    const Crypto::Hash top = root->getTopBlockHash();
    try {
      root->load();
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ("Failed to read from IInputStream", error.what());
    }
    EXPECT_EQ(2u, root->getTopBlockIndex());
    EXPECT_EQ(top, root->getTopBlockHash());
    EXPECT_EQ(3u, root->getTransactionCount());
  }
}

// Files are outside input: what they say is used without reading past any container.
TEST_F(SegmentFileTest, InconsistentIndexesFromAFileAreRefusedNotFollowed) {
  {
    // Written piece by piece in the order of the format, since a save would not produce such
    // positions. The enclosing block closes the file before it is loaded.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    Common::StdOutputStream stream(file);
    BinaryOutputStreamSerializer serializer(stream);
    uint32_t version = 1;
    serializer(version, "version");

    CachedTransactionInfo transaction;
    transaction.transactionHash = testPaymentId(9);
    transaction.outputs = {KeyOutput{testPublicKey(1)}};
    transaction.globalIndexes = {0};
    std::vector<CachedTransactionInfo> transactions = {transaction};
    serialize(transactions, "transactions", serializer);
    size_t none = 0;
    serializer.beginArray(none, "spent_key_images");
    serializer.endArray();
    std::vector<CachedBlockInfo> blocks(1);
    blocks[0].blockHash = currency.genesisBlockHash();
    // Matches the single transaction above, so the file passes the transaction count check and
    // load gets as far as the outputs.
    blocks[0].alreadyGeneratedTransactions = 1;
    serialize(blocks, "block_hash_indexes", serializer);
    serializer.beginArray(none, "payment_id_indexes");
    serializer.endArray();

    // Amount 5: an output index past the transaction's outputs, a transaction that is not
    // there, then a good one.
    size_t amounts = 1;
    serializer.beginArray(amounts, "key_outputs_global_indexes");
    uint64_t amount = 5;
    uint32_t startIndex = 0;
    // The first position names output 3 of a transaction with one output, the second names
    // transaction 7 of a block that has only number 0.
    std::vector<uint64_t> outputs = {PackedOutIndex(0, 0, 3).packedValue, PackedOutIndex(0, 7, 0).packedValue,
                                     PackedOutIndex(0, 0, 0).packedValue};
    serializer(amount, "key");
    serializer(startIndex, "start_index");
    serialize(outputs, "outputs", serializer);
    serializer.endArray();
  }

  auto root = makeRoot(path);
  // Load accepts the file; the bad positions are noticed later, when an output is looked up.
  root->load();
  std::vector<Crypto::PublicKey> keys;
  EXPECT_EQ(ExtractOutputKeysResult::INVALID_GLOBAL_INDEX, root->extractKeyOutputKeys(5, 0, {0}, keys));
  EXPECT_EQ(ExtractOutputKeysResult::INVALID_GLOBAL_INDEX, root->extractKeyOutputKeys(5, 0, {1}, keys));
  EXPECT_EQ(ExtractOutputKeysResult::SUCCESS, root->extractKeyOutputKeys(5, 0, {2}, keys));
  EXPECT_THAT(keys, ElementsAre(testPublicKey(1)));
  // The draw is random, so it is repeated. Three outputs are asked for and three are numbered, yet
  // each round must give two.
  for (int round = 0; round < 20; ++round) {
    std::vector<uint32_t> drawn = root->getRandomOutsByAmount(5, 3, 1000);
    EXPECT_EQ(2u, drawn.size());
  }
}

TEST_F(SegmentFileTest, ASaveThatCannotWriteFails) {
  // The parent folder does not exist. Save has to report this and must not create the folder.
  auto root =
      std::make_unique<BlockchainCache>((directory / "missing" / "segment.bin").string(), currency, logger, nullptr);
  try {
    root->save();
    ADD_FAILURE() << "saved";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Failed to write to IOutputStream", error.what());
  }
  EXPECT_FALSE(std::filesystem::exists(directory / "missing"));
}

// Segments made by the factory have no file: saving one fails and touches no file.
TEST_F(SegmentFileTest, ASegmentWithoutAFileNameSavesNothing) {
  struct WorkingDirectory {
    explicit WorkingDirectory(const std::filesystem::path& path) { std::filesystem::current_path(path); }
    ~WorkingDirectory() { std::filesystem::current_path(previous); }
    // Initialised before the constructor body runs, so it holds the old directory when the body
    // switches to the new one. The destructor goes back to it, also when the test ends early.
    const std::filesystem::path previous = std::filesystem::current_path();
  } workingDirectory(directory);
  {
    // With an empty name, the temporary suffix alone would be a valid file name in the current
    // directory. This file stands there to show whether a save writes to it.
    std::ofstream bystander(".tmp", std::ios::binary);
    bystander << "not ours";
  }

  auto root = makeRoot("");
  try {
    root->save();
    ADD_FAILURE() << "saved";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Failed to write to IOutputStream", error.what());
  }

  std::ifstream bystander(".tmp", std::ios::binary);
  EXPECT_EQ("not ours", std::string(std::istreambuf_iterator<char>(bystander), std::istreambuf_iterator<char>()));
}

TEST_F(SegmentFileTest, ASaveReplacesTheOldFile) {
  // The old content is longer than the new file, so bytes surviving from it would show in the
  // size.
  writeFile(std::string(5000, 'x'));
  auto root = makeRoot(path);
  root->save();
  std::string content = readFile();
  EXPECT_LT(content.size(), 5000u);
  EXPECT_EQ('\x01', content[0]);
}

} // namespace
} // namespace Testing
} // namespace Quorvane
