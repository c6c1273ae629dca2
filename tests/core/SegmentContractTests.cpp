/*
 * These parameterised tests check that each blockchain cache implementation the factories build
 * gives the same answers, whether a query goes to a root segment or to a child that starts above
 * it. The fixtures own the currency, one root and a list of children. Tests push planned blocks
 * into these through the block helpers, then compare query results with tables of expected values.
 * A parent must get its blocks before a child is added, because the child starts right after the
 * parent's top at that moment. Where implementations differ, flags in the test parameter choose
 * the expected result.
 */
#include "core/SegmentContractTest.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <gmock/gmock.h>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "core/TestBlocks.h"
#include "core/TestCoinParameters.h"

namespace Quorvane {
namespace Testing {

// The root is built from the factory and the currency, and the currency from the logger. Members
// are initialised in their declaration order, so the class must keep declaring the logger, the
// currency and the factory ahead of the root.
SegmentContractTest::SegmentContractTest()
    : currency(makeTestCoinParameters(logger)), factory(GetParam().makeFactory(logger)),
      root(factory->createRootBlockchainCache(currency)) {
}

SegmentContractTest::~SegmentContractTest() = default;

// The fixture's list owns the new segment, while the parent is given a plain pointer to it. The
// returned reference is to the segment itself, so it stays valid when a later call makes the list
// grow.
IBlockchainCache& SegmentContractTest::addChild(IBlockchainCache& parent) {
  // The start index is fixed here from the parent's present top. With a parent whose top is 4 the
  // child starts at 5.
  children.push_back(factory->createBlockchainCache(currency, &parent, parent.getTopBlockIndex() + 1));
  parent.addChild(children.back().get());
  return *children.back();
}

uint64_t SegmentContractTest::genesisTimestamp() const {
  return currency.genesisBlock().timestamp;
}

// Builds a chain of six blocks above genesis, 1 to 4 in the root and 5 and 6 in a child. Size,
// difficulty and timestamp all follow from the block index, so a wrong window shows up as wrong
// values: block 5 has size 15, difficulty 5 and a timestamp 50 seconds after genesis.
void WindowTest::SetUp() {
  for (uint32_t i = 1; i <= 6; ++i) {
    TestBlockPlan plan;
    plan.timestamp = timestamp(i);
    plan.blockSize = 10 + i;
    plan.difficulty = i;
    // The child is created at i == 5, when the root already holds block 4, and block 6 then goes
    // to that same child. Creating it earlier would give it a lower start index.
    pushTestBlock(i <= 4 ? *root : (i == 5 ? addChild(*root) : *children.back()), plan);
  }
}

uint64_t WindowTest::timestamp(uint32_t blockIndex) const {
  return genesisTimestamp() + 10 * blockIndex;
}

// Turns block indexes into the timestamps a window should return. The order is kept, so comparing
// with the result also checks that the window is in the right order.
std::vector<uint64_t> WindowTest::timestamps(const std::vector<uint32_t>& blockIndexes) const {
  std::vector<uint64_t> values;
  for (uint32_t blockIndex : blockIndexes) {
    values.push_back(blockIndex == 0 ? genesisTimestamp() : timestamp(blockIndex));
  }
  return values;
}

// Pushes ten blocks that each pay one output of 500 to the miner. Block n therefore holds global
// index n - 1 of that amount, from 0 in block 1 to 9 in block 10.
void RandomOutputsTest::SetUp() {
  for (int i = 0; i < 10; ++i) {
    TestBlockPlan plan;
    plan.minerOutputs = {500};
    pushTestBlock(*root, plan);
  }
}

// Gives the values from first up to but not including end, so range(0, 5) is 0 to 4. Equal bounds
// give an empty set.
std::set<uint32_t> RandomOutputsTest::range(uint32_t first, uint32_t end) {
  std::set<uint32_t> values;
  for (uint32_t value = first; value < end; ++value) {
    values.insert(value);
  }
  return values;
}

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::UnorderedElementsAreArray;

// Creating the root is enough to have the genesis block in it; nothing is pushed here.
TEST_P(SegmentContractTest, RootStartsWithTheGenesisBlock) {
  EXPECT_EQ(nullptr, root->getParent());
  EXPECT_EQ(0u, root->getStartBlockIndex());
  EXPECT_EQ(0u, root->getTopBlockIndex());
  EXPECT_EQ(1u, root->getBlockCount());
  EXPECT_EQ(currency.genesisBlockHash(), root->getTopBlockHash());
  EXPECT_EQ(currency.genesisBlockHash(), root->getBlockHash(0));
  EXPECT_EQ(0u, root->getBlockIndex(currency.genesisBlockHash()));
  EXPECT_EQ(1u, root->getTransactionCount());
  // The genesis block counts with difficulty 1, so every cumulative value in the later tests is
  // one more than the sum of the pushed difficulties.
  EXPECT_EQ(1u, root->getCurrentCumulativeDifficulty(0));
  EXPECT_EQ(makeBinaryArray(currency.genesisBlock()), root->getBlockByIndex(0).block);
}

// Per-block totals run on from the root into the child. A query to the child for an index below
// its start must give the root's value, and one for its own block must include everything below
// it.
TEST_P(SegmentContractTest, ChildAtFiveAnswersForOlderBlocksFromTheRoot) {
  pushTestBlocks(*root, 4);
  IBlockchainCache& child = addChild(*root);
  TestBlockPlan plan = minerPaying({7});
  plan.difficulty = 3;
  plan.transactions = {testTransaction({1}, {5}), testTransaction({2}, {6})};
  pushTestBlock(child, plan);

  ASSERT_EQ(5u, child.getStartBlockIndex());
  EXPECT_EQ(5u, child.getTopBlockIndex());
  EXPECT_EQ(1u, child.getBlockCount());
  EXPECT_EQ(root.get(), child.getParent());

  const uint64_t genesisCoins = root->getAlreadyGeneratedCoins(0);
  struct Case {
    uint32_t blockIndex;
    uint64_t coins;
    uint64_t transactions;
    uint64_t cumulativeDifficulty;
  };
  // Each plain root block adds 100 coins, one transaction and difficulty 1. For block 3 that is
  // 300 coins over genesis and 1 + 3 = 4 for both counters. Block 5 adds 7 coins, three
  // transactions and difficulty 3, which gives 407, 5 + 3 = 8 and 5 + 3 = 8.
  const Case cases[] = {
      {0, genesisCoins, 1, 1},
      {3, genesisCoins + 300, 4, 4},
      {4, genesisCoins + 400, 5, 5},
      // Two transactions and the miner transaction.
      {5, genesisCoins + 407, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockIndex);
    EXPECT_EQ(c.coins, child.getAlreadyGeneratedCoins(c.blockIndex));
    EXPECT_EQ(c.transactions, child.getAlreadyGeneratedTransactions(c.blockIndex));
    EXPECT_EQ(c.cumulativeDifficulty, child.getCurrentCumulativeDifficulty(c.blockIndex));
  }
  EXPECT_EQ(genesisCoins + 407, child.getAlreadyGeneratedCoins());
  EXPECT_EQ(8u, child.getCurrentCumulativeDifficulty());
  // The count without an index also covers the ancestors: five transactions in the root and three
  // in the child. The root's own count stays at 5, since a parent does not include its children.
  EXPECT_EQ(8u, child.getTransactionCount());
  EXPECT_EQ(5u, root->getTransactionCount());
}

TEST_P(SegmentContractTest, GlobalIndexesOfAChildContinueTheNumberingOfItsAncestors) {
  // The root holds seven outputs of 100, one per block.
  pushTestBlocks(*root, 7);
  IBlockchainCache& child = addChild(*root);
  PushedTestBlock childBlock = pushTestBlock(child, minerPaying({100, 100, 55555}));

  std::vector<uint32_t> globalIndexes;
  ASSERT_TRUE(child.getTransactionGlobalIndexes(childBlock.minerTransactionHash, globalIndexes));
  // Numbering is kept per amount. The root used 0 to 6 for amount 100, so the child's two outputs
  // get 7 and 8, while 55555 is new to the chain and starts at 0.
  EXPECT_THAT(globalIndexes, ElementsAre(7, 8, 0));

  struct Case {
    IBlockchainCache* segment;
    uint64_t amount;
    uint32_t blockIndex;
    uint32_t count;
  };
  // The block index is an exclusive limit. The child's block is 8, so a limit of 9 counts 7 + 2 =
  // 9 outputs of 100 and a limit of 8 leaves the 7 in the root. With a limit of 3 only blocks 1
  // and 2 count, whichever segment is asked.
  const Case cases[] = {
      {&child, 100, 9, 9},     {&child, 100, 8, 7},     {&child, 55555, 9, 1},
      {&child, 55555, 8, 0},   {root.get(), 100, 8, 7}, {root.get(), 100, 3, 2},
      {root.get(), 100, 1, 0}, {&child, 100, 3, 2},     {&child, 1234, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.amount << " below " << c.blockIndex);
    EXPECT_EQ(c.count, c.segment->getKeyOutputsCountForAmount(c.amount, c.blockIndex));
  }
}

// Contrasts with the numbering itself: indexes continue across segments, but looking them up by
// transaction hash, like hasTransaction and hasBlock, does not go from a child to its parent or
// the other way.
TEST_P(SegmentContractTest, TransactionGlobalIndexesAnswerForTheSegmentAlone) {
  PushedTestBlock rootBlock = pushTestBlock(*root, blockWith({testTransaction({1}, {10, 20})}));
  IBlockchainCache& child = addChild(*root);
  PushedTestBlock childBlock = pushTestBlock(child, blockWith({testTransaction({2}, {10})}));

  // The 99 is a marker. A failed lookup must leave the caller's vector as it was, and a successful
  // one must replace the contents, which is why 99 is gone after the first success.
  std::vector<uint32_t> globalIndexes = {99};
  EXPECT_FALSE(child.getTransactionGlobalIndexes(rootBlock.transactionHashes[0], globalIndexes));
  EXPECT_THAT(globalIndexes, ElementsAre(99));
  EXPECT_FALSE(root->getTransactionGlobalIndexes(childBlock.transactionHashes[0], globalIndexes));

  ASSERT_TRUE(root->getTransactionGlobalIndexes(rootBlock.transactionHashes[0], globalIndexes));
  // Both are 0 because the outputs of 10 and 20 have different amounts and so separate numbering.
  // The child's output of 10 is the second of its amount and gets 1.
  EXPECT_THAT(globalIndexes, ElementsAre(0, 0));
  ASSERT_TRUE(child.getTransactionGlobalIndexes(childBlock.transactionHashes[0], globalIndexes));
  EXPECT_THAT(globalIndexes, ElementsAre(1));

  EXPECT_TRUE(child.hasTransaction(childBlock.transactionHashes[0]));
  EXPECT_FALSE(child.hasTransaction(rootBlock.transactionHashes[0]));
  EXPECT_TRUE(child.hasBlock(childBlock.blockHash));
  EXPECT_FALSE(child.hasBlock(rootBlock.blockHash));
  EXPECT_EQ(1u, root->getBlockIndexContainingTransaction(rootBlock.transactionHashes[0]));
  // A miner transaction can be located by its hash just like an ordinary one.
  EXPECT_EQ(2u, child.getBlockIndexContainingTransaction(childBlock.minerTransactionHash));
}

// The batch lookups stay within the segment, whereas the single lookups reach the parent too. A
// caller that wants the whole chain from the batch form has to pass the missed hashes on to the
// parent itself.
TEST_P(SegmentContractTest, RawTransactionsOfAChild) {
  Transaction rootTransaction = testTransaction({1}, {10});
  Transaction childTransaction = testTransaction({2}, {10});
  PushedTestBlock rootBlock = pushTestBlock(*root, blockWith({rootTransaction}));
  IBlockchainCache& child = addChild(*root);
  PushedTestBlock childBlock = pushTestBlock(child, blockWith({childTransaction}));
  const Crypto::Hash unknown = testPaymentId(77);

  std::vector<Crypto::Hash> missed;
  std::vector<BinaryArray> blobs =
      child.getRawTransactions({rootBlock.transactionHashes[0], childBlock.transactionHashes[0], unknown}, missed);
  EXPECT_THAT(blobs, ElementsAre(makeBinaryArray(childTransaction)));
  // A hash held by the parent is reported as missed in the same way as one nobody knows, and the
  // missed hashes keep the order of the request.
  EXPECT_THAT(missed, ElementsAre(rootBlock.transactionHashes[0], unknown));
  // The form without a missed list leaves out hashes it does not find and does not fail on them.
  EXPECT_THAT(child.getRawTransactions({childBlock.transactionHashes[0], unknown}),
              ElementsAre(makeBinaryArray(childTransaction)));

  // The single-transaction forms answer for the whole chain.
  EXPECT_EQ(makeBinaryArray(rootTransaction), child.getRawTransaction(rootBlock.transactionHashes[0]));
  // Within a block, position 0 is the miner transaction, so the first ordinary transaction is at
  // position 1.
  EXPECT_EQ(makeBinaryArray(rootTransaction), child.getRawTransaction(1, 1));
  EXPECT_EQ(makeBinaryArray(childTransaction), child.getRawTransaction(childBlock.transactionHashes[0]));

  BlockTemplate childTemplate = parseBinaryArray<BlockTemplate>(child.getBlockByIndex(2).block);
  EXPECT_EQ(makeBinaryArray(childTemplate.baseTransaction), child.getRawTransaction(2, 0));
  EXPECT_EQ(makeBinaryArray(childTemplate.baseTransaction), child.getRawTransaction(childBlock.minerTransactionHash));
  // Parsing the stored bytes and hashing the result must lead back to the hash from the push. This
  // also shows that the child hands out a block of its parent by index.
  EXPECT_EQ(rootBlock.blockHash,
            CachedBlock(parseBinaryArray<BlockTemplate>(child.getBlockByIndex(1).block)).getBlockHash());

  // The list holds neither the miner transaction nor anything from the parent.
  EXPECT_THAT(child.getTransactionHashes(), ElementsAre(childBlock.transactionHashes[0]));
}

// Checks which blocks a window covers: at most the asked count, ending at the given index or at
// the top, running down into the parent where needed, and returned in ascending block order.
TEST_P(WindowTest, TimestampWindows) {
  IBlockchainCache& child = *children.back();
  // Implementations differ in whether the root's count-only form may return the genesis block.
  // With the flag set, asking for five gives blocks 0 to 4; otherwise it gives the four blocks 1
  // to 4. The child's count-only form leaves genesis out in both cases.
  const bool rootKeepsGenesis = GetParam().countOnlyWindowsIncludeGenesis;
  struct Case {
    const char* name;
    IBlockchainCache* segment;
    size_t count;
    // All ones for the count-only form.
    uint32_t blockIndex;
    bool useGenesis;
    std::vector<uint32_t> blocks;
  };
  // This value marks rows that call the count-only overload, so the table cannot also use it as a
  // real block index.
  const uint32_t top = ~0u;
  const std::vector<Case> cases = {
      {"root, count only", root.get(), 5, top, false,
       rootKeepsGenesis ? std::vector<uint32_t>{0, 1, 2, 3, 4} : std::vector<uint32_t>{1, 2, 3, 4}},
      {"root, genesis allowed", root.get(), 5, 3, true, {0, 1, 2, 3}},
      {"root, genesis left out", root.get(), 5, 3, false, {1, 2, 3}},
      {"root, shorter than the chain", root.get(), 2, 3, false, {2, 3}},
      {"root, only the genesis block", root.get(), 5, 0, false, {}},
      {"root, nothing asked", root.get(), 0, 4, true, {}},
      {"root, index above the top reads the top", root.get(), 3, 100, false, {2, 3, 4}},
      {"child, count only", &child, 3, top, false, {4, 5, 6}},
      {"child, count only through the root", &child, 10, top, false, {1, 2, 3, 4, 5, 6}},
      {"child, genesis allowed", &child, 10, 6, true, {0, 1, 2, 3, 4, 5, 6}},
      {"child, index below its start", &child, 2, 3, true, {2, 3}},
      {"child, across its start", &child, 3, 5, false, {3, 4, 5}},
      {"child, index above the top reads the top", &child, 3, 50, false, {4, 5, 6}},
  };
  // A window across the start joins both segments. Three values ending at block 5 take 3 and 4
  // from the root and 5 from the child.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> values = c.blockIndex == top
                                       ? c.segment->getLastTimestamps(c.count)
                                       : c.segment->getLastTimestamps(c.count, c.blockIndex, c.useGenesis);
    EXPECT_THAT(values, ElementsAreArray(timestamps(c.blocks)));
  }
}

// Sizes and cumulative difficulties follow the same window rules as timestamps, so a few windows
// suffice to show that each query returns its own kind of value.
TEST_P(WindowTest, SizeAndDifficultyWindowsReadTheirOwnValues) {
  IBlockchainCache& child = *children.back();
  // Sizes are 10 plus the block index, so blocks 4, 5 and 6 give 14, 15 and 16, the first of them
  // from the root.
  EXPECT_THAT(child.getLastBlocksSizes(3), ElementsAre(14, 15, 16));
  EXPECT_THAT(child.getLastBlocksSizes(2, 4, false), ElementsAre(13, 14));
  // Cumulative: 1 for the genesis block, then 1 + 2 + ... + i.
  EXPECT_THAT(child.getLastCumulativeDifficulties(3, 6, false), ElementsAre(11, 16, 22));
  EXPECT_THAT(child.getLastCumulativeDifficulties(2), ElementsAre(16, 22));
  // Difficulty windows can include genesis as well: its 1 comes first, then 1 + 1 = 2 for block 1.
  EXPECT_THAT(root->getLastCumulativeDifficulties(2, 1, true), ElementsAre(1, 2));
}

// The expected difficulty is computed from timestamps and cumulative difficulties built here by
// hand. A child that used just its own two blocks would feed the currency shorter windows than
// these six entries.
TEST_P(WindowTest, DifficultyForTheNextBlockReadsTheWindowsOfTheWholeChain) {
  IBlockchainCache& child = *children.back();
  std::vector<uint64_t> timestamps;
  std::vector<uint64_t> cumulativeDifficulties;
  // The sum starts at the genesis block's 1, but the loop adds entries from block 1 on, so genesis
  // is in the totals and not in the window. The entries are 2, 4, 7, 11, 16 and 22.
  uint64_t cumulative = 1;
  for (uint32_t i = 1; i <= 6; ++i) {
    timestamps.push_back(timestamp(i));
    cumulative += i;
    cumulativeDifficulties.push_back(cumulative);
  }
  // With every upgrade off the blocks after these are of major version 1.
  EXPECT_EQ(currency.nextDifficulty(1, 6, timestamps, cumulativeDifficulties), child.getDifficultyForNextBlock());
  // Without an index the query works from the top block, which is 6 here.
  EXPECT_EQ(child.getDifficultyForNextBlock(), child.getDifficultyForNextBlock(6));
  EXPECT_EQ(root->getDifficultyForNextBlock(3), child.getDifficultyForNextBlock(3));
  // The argument is the block after which the next one would come, so it must exist. Index 7 is
  // one above the top.
  EXPECT_THROW(child.getDifficultyForNextBlock(7), std::out_of_range);
}

// An index above the top must raise an error at the segment that was asked. The root has blocks up
// to 2 and the child has 3 and 4.
TEST_P(SegmentContractTest, QueriesAboveTheTopRefuse) {
  pushTestBlocks(*root, 2);
  IBlockchainCache& child = addChild(*root);
  pushTestBlocks(child, 2);
  ASSERT_EQ(4u, child.getTopBlockIndex());

  // Each entry wraps one query as a function of segment and index, so the same three checks run on
  // all of them. A new query that takes a block index can be covered by adding an entry.
  const std::vector<std::pair<const char*, std::function<void(IBlockchainCache&, uint32_t)>>> queries = {
      {"getBlockHash", [](IBlockchainCache& s, uint32_t i) { s.getBlockHash(i); }},
      {"getBlockByIndex", [](IBlockchainCache& s, uint32_t i) { s.getBlockByIndex(i); }},
      {"getRawTransaction", [](IBlockchainCache& s, uint32_t i) { s.getRawTransaction(i, 0); }},
      {"getAlreadyGeneratedCoins", [](IBlockchainCache& s, uint32_t i) { s.getAlreadyGeneratedCoins(i); }},
      {"getAlreadyGeneratedTransactions",
       [](IBlockchainCache& s, uint32_t i) { s.getAlreadyGeneratedTransactions(i); }},
      {"getCurrentCumulativeDifficulty", [](IBlockchainCache& s, uint32_t i) { s.getCurrentCumulativeDifficulty(i); }},
      {"getDifficultyForNextBlock", [](IBlockchainCache& s, uint32_t i) { s.getDifficultyForNextBlock(i); }},
      {"getPushedBlockInfo", [](IBlockchainCache& s, uint32_t i) { s.getPushedBlockInfo(i); }},
      {"getBlocksByIndexes",
       [](IBlockchainCache& s, uint32_t i) {
         // Index 0 is valid, so this shows that one bad index makes the whole batch fail even when
         // it follows a good one.
         s.getBlocksByIndexes({0, i});
       }},
  };
  for (const auto& [name, query] : queries) {
    SCOPED_TRACE(name);
    EXPECT_THROW(query(child, 5), std::out_of_range);
    // The largest index catches code that adds one before comparing, because the sum would wrap to
    // 0 and pass the check.
    EXPECT_THROW(query(child, ~0u), std::out_of_range);
    // Index 3 exists in the child but not in the root. For the root the test asks for some
    // standard exception and does not fix its type.
    EXPECT_THROW(query(*root, 3), std::exception);
  }
  // Block 4 exists but holds its miner transaction alone, so position 1 is out of range.
  EXPECT_THROW(child.getRawTransaction(4, 1), std::out_of_range);
  // Block 2 belongs to the root. Unlike the other queries in the table, pushed-block info is given
  // for the segment's own blocks and is not fetched from the parent.
  EXPECT_THROW(child.getPushedBlockInfo(2), std::out_of_range);
}

TEST_P(SegmentContractTest, BlockHashesAscendAcrossSegments) {
  std::vector<Crypto::Hash> hashes = {currency.genesisBlockHash()};
  for (int i = 0; i < 4; ++i) {
    hashes.push_back(pushTestBlock(*root).blockHash);
  }
  IBlockchainCache& child = addChild(*root);
  for (int i = 0; i < 3; ++i) {
    hashes.push_back(pushTestBlock(child).blockHash);
  }
  // Copies count hashes starting at block index first. The iterator arithmetic is unchecked, so
  // first + count must not exceed the eight hashes collected above.
  auto slice = [&](size_t first, size_t count) {
    return std::vector<Crypto::Hash>(hashes.begin() + first, hashes.begin() + first + count);
  };

  struct Case {
    uint32_t start;
    size_t maxCount;
    std::vector<Crypto::Hash> expected;
  };
  // Blocks 0 to 4 are in the root and 5 to 7 in the child. Start 4 with three hashes crosses over
  // and gives 4, 5 and 6; start 6 with ten stops at the top and gives 6 and 7. A start above the
  // top gives an empty list here, not an exception.
  const std::vector<Case> cases = {
      {0, 10, slice(0, 8)}, {3, 2, slice(3, 2)}, {4, 3, slice(4, 3)}, {6, 10, slice(6, 2)},
      {2, 0, {}},           {8, 10, {}},         {9, 5, {}},          {~0u, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ", " << c.maxCount);
    EXPECT_THAT(child.getBlockHashes(c.start, c.maxCount), ElementsAreArray(c.expected));
  }
  // The root stops at its own top, block 4, and does not go on into the child.
  EXPECT_THAT(root->getBlockHashes(3, 10), ElementsAreArray(slice(3, 2)));

  for (uint32_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(hashes[i], child.getBlockHash(i));
  }
  EXPECT_EQ(hashes[5], child.getStartBlockHash());
  EXPECT_EQ(hashes[7], child.getTopBlockHash());
  EXPECT_EQ(6u, child.getBlockIndex(hashes[6]));
  // The lookup from hash to index stays within the segment, so a hash from the root is unknown to
  // the child. The inner handler checks the message and throws again, which lets the outer macro
  // check the type.
  EXPECT_THROW(
      {
        try {
          child.getBlockIndex(hashes[2]);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ("no such block", error.what());
          throw;
        }
      },
      std::runtime_error);
}

// The batch forms are compared with the single forms for both segments, so they must agree on
// scope too: hashes are searched in the segment alone, while indexes may reach into the parent.
TEST_P(SegmentContractTest, BatchedBlockLookupsAnswerAsSingleOnes) {
  std::vector<Crypto::Hash> hashes = {currency.genesisBlockHash()};
  for (uint32_t i = 1; i <= 4; ++i) {
    TestBlockPlan plan;
    // Only block 3 gets ordinary transactions, so a batch that attaches transactions to the wrong
    // block is noticed.
    if (i == 3) {
      plan.transactions = {testTransaction({1}, {5}), testTransaction({2}, {6})};
    }
    hashes.push_back(pushTestBlock(*root, plan).blockHash);
  }
  IBlockchainCache& child = addChild(*root);
  for (int i = 0; i < 3; ++i) {
    hashes.push_back(pushTestBlock(child).blockHash);
  }
  const Crypto::Hash unknown = testPaymentId(99);

  // Genesis, the root's top, the child's start and top, an unknown hash, repeats.
  const std::vector<std::vector<Crypto::Hash>> hashLists = {
      {}, {hashes[0]}, {unknown}, {hashes[7], hashes[0], unknown, hashes[4], hashes[5], hashes[4], hashes[3]}, hashes,
  };
  // The lists include unsorted and repeated indexes. The result must have one block for each entry
  // in the order asked, so blocks must not be merged or sorted.
  const std::vector<std::vector<uint32_t>> indexLists = {{}, {0}, {4, 0, 3, 3, 1}, {0, 1, 2, 3, 4}};
  for (IBlockchainCache* segment : {root.get(), &child}) {
    SCOPED_TRACE(segment == root.get() ? "root" : "child");
    for (const std::vector<Crypto::Hash>& list : hashLists) {
      SCOPED_TRACE(list.size());
      // The answer has one slot for each hash asked. A hash the segment does not hold leaves its
      // slot empty, which keeps the positions in step with the input.
      const std::vector<std::optional<uint32_t>> found = segment->findBlockIndexes(list);
      ASSERT_EQ(list.size(), found.size());
      for (size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(segment->hasBlock(list[i]), found[i].has_value()) << i;
        if (found[i]) {
          EXPECT_EQ(segment->getBlockIndex(list[i]), *found[i]) << i;
        }
      }
    }

    // Each segment gets its own copy because one more list is added from its bounds. For the child
    // that list is 7, 0, 5, 2, 7 and for the root 4, 0, 0, 2, 4.
    std::vector<std::vector<uint32_t>> lists = indexLists;
    // The child's own blocks among its parent's.
    lists.push_back({segment->getTopBlockIndex(), 0, segment->getStartBlockIndex(), 2, segment->getTopBlockIndex()});
    for (const std::vector<uint32_t>& list : lists) {
      SCOPED_TRACE(list.size());
      const std::vector<RawBlock> blocks = segment->getBlocksByIndexes(list);
      ASSERT_EQ(list.size(), blocks.size());
      for (size_t i = 0; i < list.size(); ++i) {
        const RawBlock single = segment->getBlockByIndex(list[i]);
        EXPECT_EQ(single.block, blocks[i].block) << i;
        EXPECT_EQ(single.transactions, blocks[i].transactions) << i;
      }
    }
  }
  // The comparisons above would also pass if both forms returned no transactions. This pins the
  // number for block 3 at its two ordinary ones, without the miner transaction.
  EXPECT_EQ(2u, root->getBlocksByIndexes({3}).at(0).transactions.size());
}

// Key images 1 and 2 are spent in root block 3, image 3 in child block 4 and image 4 in child
// block 5. The checks cover where a spend is seen from and from which height on.
TEST_P(SegmentContractTest, SpentKeyImagesAcrossSegments) {
  pushTestBlocks(*root, 2);
  pushTestBlock(*root, blockWith({testTransaction({1, 2}, {10})}));
  IBlockchainCache& child = addChild(*root);
  pushTestBlock(child, blockWith({testTransaction({3}, {10})}));
  pushTestBlock(child, blockWith({testTransaction({4}, {10})}));

  struct Case {
    IBlockchainCache* segment;
    uint32_t image;
    // Without an index when all ones.
    uint32_t blockIndex;
    bool spent;
  };
  const uint32_t anywhere = ~0u;
  // With an index, a spend counts if it lies at or below that block: image 1, spent in block 3, is
  // unspent at 2 and spent at 3. An index above the top is allowed and sees everything. The root
  // does not know images spent in its child.
  const Case cases[] = {
      {&child, 1, anywhere, true},
      {&child, 2, anywhere, true},
      {&child, 4, anywhere, true},
      {root.get(), 4, anywhere, false},
      {&child, 9, anywhere, false},
      {&child, 1, 2, false},
      {&child, 1, 3, true},
      {&child, 1, 100, true},
      // At 3 the child answers from its parent without looking at its own key images.
      {&child, 3, 3, false},
      {&child, 3, 4, true},
      {&child, 4, 4, false},
      {&child, 4, 5, true},
      {root.get(), 3, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "image " << c.image << " at " << c.blockIndex);
    bool spent = c.blockIndex == anywhere ? c.segment->checkIfSpent(testKeyImage(c.image))
                                          : c.segment->checkIfSpent(testKeyImage(c.image), c.blockIndex);
    EXPECT_EQ(c.spent, spent);
  }
}

TEST_P(SegmentContractTest, OutputKeysAreExtractedAcrossTheSegmentStart) {
  // Amount 77: global indexes 0 to 2 in root blocks 1 to 3, 3 to 5 in child blocks 4 to 6.
  for (int i = 0; i < 3; ++i) {
    pushTestBlock(*root, minerPaying({77}));
  }
  IBlockchainCache& child = addChild(*root);
  for (int i = 0; i < 3; ++i) {
    pushTestBlock(child, minerPaying({77}));
  }

  struct Case {
    std::vector<uint32_t> globalIndexes;
    ExtractOutputKeysResult result;
    // Blocks whose miner output key is extracted, in order.
    std::vector<uint32_t> blocks;
  };
  // Global index n lies in block n + 1, so indexes 0 and 5 give the keys of blocks 1 and 6, one
  // from each segment. Index 6 does not exist, so its row fails after the key of block 1 has been
  // added.
  const std::vector<Case> cases = {
      {{0, 5}, ExtractOutputKeysResult::SUCCESS, {1, 6}},
      {{2, 3}, ExtractOutputKeysResult::SUCCESS, {3, 4}},
      {{0, 1, 2}, ExtractOutputKeysResult::SUCCESS, {1, 2, 3}},
      {{4}, ExtractOutputKeysResult::SUCCESS, {5}},
      {{}, ExtractOutputKeysResult::SUCCESS, {}},
      // The first failing index ends the extraction; earlier keys stay appended.
      {{0, 6}, ExtractOutputKeysResult::INVALID_GLOBAL_INDEX, {1}},
      {{1, 3, 9}, ExtractOutputKeysResult::INVALID_GLOBAL_INDEX, {2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.globalIndexes));
    // Extraction appends to the vector it is given, so each case starts with a new one.
    std::vector<Crypto::PublicKey> keys;
    EXPECT_EQ(c.result, child.extractKeyOutputKeys(77, 6, c.globalIndexes, keys));
    std::vector<Crypto::PublicKey> expected;
    for (uint32_t blockIndex : c.blocks) {
      expected.push_back(minerOutputKey(blockIndex, 0));
    }
    EXPECT_THAT(keys, ElementsAreArray(expected));
  }

  // Both calls fail on their first index, so one vector can serve both and must still be empty.
  // Amount 78 was never paid, and index 3 of amount 77 lies in the child, which the root does not
  // search.
  std::vector<Crypto::PublicKey> keys;
  EXPECT_EQ(ExtractOutputKeysResult::INVALID_GLOBAL_INDEX, child.extractKeyOutputKeys(78, 6, {0}, keys));
  EXPECT_EQ(ExtractOutputKeysResult::INVALID_GLOBAL_INDEX, root->extractKeyOutputKeys(77, 3, {3}, keys));
  EXPECT_THAT(keys, IsEmpty());

  std::vector<PackedOutIndex> positions;
  EXPECT_EQ(ExtractOutputKeysResult::SUCCESS, child.extractKeyOutputIndexes(77, {1, 4}, positions));
  // A position is made of block, transaction and output. Global index 1 is in root block 2 and
  // index 4 in child block 5, each as output 0 of the miner transaction, which is transaction 0.
  EXPECT_THAT(positions, ElementsAre(PackedOutIndex(2, 0, 0), PackedOutIndex(5, 0, 0)));
}

// A reference pairs the transaction hash with the output's place among all outputs of that
// transaction. The two outputs of 66 come after one of 5, so their places are 1 and 2 although
// their global indexes are 0 and 1.
TEST_P(SegmentContractTest, OutputReferencesNameTheTransactionAndTheOutput) {
  PushedTestBlock block = pushTestBlock(*root, blockWith({testTransaction({1}, {5, 66, 66})}));
  IBlockchainCache& child = addChild(*root);
  PushedTestBlock childBlock = pushTestBlock(child, blockWith({testTransaction({2}, {66})}));

  std::vector<std::pair<Crypto::Hash, size_t>> references;
  EXPECT_EQ(ExtractOutputKeysResult::SUCCESS, child.extractKeyOutputReferences(66, {0, 1, 2}, references));
  EXPECT_THAT(references, ElementsAre(std::make_pair(block.transactionHashes[0], size_t{1}),
                                      std::make_pair(block.transactionHashes[0], size_t{2}),
                                      std::make_pair(childBlock.transactionHashes[0], size_t{0})));
}

// The extraction's reference block is the top of the chain the caller validates against;
// an output above it lies on another branch.
TEST_P(SegmentContractTest, OutputAboveTheReferenceBlockIsNoRingMember) {
  // The plain blocks 1 and 3 keep the paying blocks apart: global index 0 of amount 909 is in
  // block 2 and index 1 in block 4, which leaves room for a reference block between them.
  pushTestBlocks(*root, 1);
  pushTestBlock(*root, minerPaying({909}));
  pushTestBlocks(*root, 1);
  pushTestBlock(*root, minerPaying({909}));

  struct Case {
    uint32_t referenceBlock;
    ExtractOutputKeysResult result;
    size_t keysAppended;
  };
  // Reference block 3 accepts the output in block 2 and stops at the one in block 4, so one key is
  // left behind. Reference block 1 lies below both. A reference above the top works like the top.
  const Case cases[] = {
      {4, ExtractOutputKeysResult::SUCCESS, 2},
      {100, ExtractOutputKeysResult::SUCCESS, 2},
      {3, ExtractOutputKeysResult::INVALID_GLOBAL_INDEX, 1},
      {1, ExtractOutputKeysResult::INVALID_GLOBAL_INDEX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.referenceBlock);
    std::vector<Crypto::PublicKey> keys;
    EXPECT_EQ(c.result, root->extractKeyOutputKeys(909, c.referenceBlock, {0, 1}, keys));
    EXPECT_EQ(c.keysAppended, keys.size());
  }

  IBlockchainCache& child = addChild(*root);
  pushTestBlock(child, minerPaying({909}));
  std::vector<Crypto::PublicKey> keys;
  // The limit also holds when the child passes the request to its parent: index 1 is in root block
  // 4, above reference block 3.
  EXPECT_EQ(ExtractOutputKeysResult::INVALID_GLOBAL_INDEX, child.extractKeyOutputKeys(909, 3, {0, 1}, keys));
  // The failed call has already appended the key for index 0, which would otherwise come first in
  // the next comparison.
  keys.clear();
  EXPECT_EQ(ExtractOutputKeysResult::SUCCESS, child.extractKeyOutputKeys(909, 5, {0, 1, 2}, keys));
  EXPECT_THAT(keys, ElementsAre(minerOutputKey(2, 0), minerOutputKey(4, 0), minerOutputKey(5, 0)));
}

// An unlock time may be a block height or a point in time. Key extraction tests it, while
// extracting mere positions does not.
TEST_P(SegmentContractTest, LockedOutputsAreRefusedOnlyWithTheLockTest) {
  // The clock is read once, and the times used lie an hour away from it on either side, so time
  // passing during the test does not change the outcome.
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  const uint64_t delta = currency.lockedTransactionBlockDelta();
  pushTestBlock(*root, blockWith({testTransaction({1}, {333}, 20)}));
  pushTestBlock(*root, blockWith({testTransaction({2}, {333}, now + 3600)}));
  pushTestBlock(*root, blockWith({testTransaction({3}, {333}, now - 3600)}));

  struct Case {
    uint32_t globalIndex;
    uint32_t referenceBlock;
    ExtractOutputKeysResult result;
  };
  // A height lock opens once the reference block plus the allowed delta reaches the unlock height.
  // For height 20 the first accepted reference is 20 - delta; with a delta of 1, for example, 18
  // would be refused and 19 accepted. A lock by time does not open through a high reference block.
  const Case cases[] = {
      {0, 5, ExtractOutputKeysResult::OUTPUT_LOCKED},
      {0, static_cast<uint32_t>(20 - delta - 1), ExtractOutputKeysResult::OUTPUT_LOCKED},
      {0, static_cast<uint32_t>(20 - delta), ExtractOutputKeysResult::SUCCESS},
      {1, 100, ExtractOutputKeysResult::OUTPUT_LOCKED},
      {2, 3, ExtractOutputKeysResult::SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.globalIndex << " at " << c.referenceBlock);
    std::vector<Crypto::PublicKey> keys;
    EXPECT_EQ(c.result, root->extractKeyOutputKeys(333, c.referenceBlock, {c.globalIndex}, keys));
  }

  std::vector<PackedOutIndex> positions;
  // The same three outputs, two of which can be refused above, all give their positions here.
  EXPECT_EQ(ExtractOutputKeysResult::SUCCESS, root->extractKeyOutputIndexes(333, {0, 1, 2}, positions));
  EXPECT_THAT(positions, ElementsAre(PackedOutIndex(1, 1, 0), PackedOutIndex(2, 1, 0), PackedOutIndex(3, 1, 0)));

  EXPECT_FALSE(root->isTransactionSpendTimeUnlocked(now + 3600));
  EXPECT_TRUE(root->isTransactionSpendTimeUnlocked(now - 3600));
  // Without a block argument the top block is the reference, so the highest unlocked height is top
  // plus delta and the next one is still locked.
  EXPECT_TRUE(root->isTransactionSpendTimeUnlocked(root->getTopBlockIndex() + delta));
  EXPECT_FALSE(root->isTransactionSpendTimeUnlocked(root->getTopBlockIndex() + delta + 1));
}

// The visitor's return value steers the walk. Any result other than success at index 1 must stop
// it before index 2 and become the result of the whole call.
TEST_P(SegmentContractTest, AVisitorFailureEndsTheExtractionWithItsResult) {
  for (int i = 0; i < 3; ++i) {
    pushTestBlock(*root, minerPaying({12}));
  }
  std::vector<uint32_t> visited;
  auto result = root->extractKeyOutputs(
      12, 3, {0, 1, 2}, [&](const CachedTransactionInfo& transaction, PackedOutIndex index, uint32_t globalIndex) {
        // The position and the transaction record reach the visitor as separate arguments, so they
        // are checked to be about the same block.
        EXPECT_EQ(index.blockIndex(), transaction.blockIndex);
        visited.push_back(globalIndex);
        return globalIndex == 1 ? ExtractOutputKeysResult::OUTPUT_LOCKED : ExtractOutputKeysResult::SUCCESS;
      });
  EXPECT_EQ(ExtractOutputKeysResult::OUTPUT_LOCKED, result);
  EXPECT_THAT(visited, ElementsAre(0, 1));
}

TEST_P(RandomOutputsTest, DrawsDistinctUnlockedOutputsUniformly) {
  // The reference must be at least the last block, 10, plus the unlock window, or the youngest
  // outputs would not be candidates and the even distribution expected below would not hold.
  const uint32_t referenceBlock = 20;
  std::map<uint32_t, int> hits;
  const int rounds = 3000;
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint32_t> drawn = root->getRandomOutsByAmount(500, 3, referenceBlock);
    ASSERT_EQ(3u, drawn.size());
    // A set drops repeats, so a size of 3 means that no output was drawn twice in one call.
    ASSERT_EQ(3u, std::set<uint32_t>(drawn.begin(), drawn.end()).size());
    for (uint32_t globalIndex : drawn) {
      ASSERT_LT(globalIndex, 10u);
      ++hits[globalIndex];
    }
  }

  // Each output is drawn with probability 0.3: 900 expected, sigma 25; six sigma apart
  // happens about once in a billion runs.
  for (uint32_t globalIndex = 0; globalIndex < 10; ++globalIndex) {
    SCOPED_TRACE(globalIndex);
    // An output that was never drawn is missing from the map, and reading it here yields 0, which
    // then fails the check.
    EXPECT_NEAR(900, hits[globalIndex], 150);
  }
}

TEST_P(RandomOutputsTest, CandidatesAreOldEnoughAndUnlocked) {
  const uint32_t window = static_cast<uint32_t>(currency.minedMoneyUnlockWindow());
  // This becomes block 11 with global index 10. It is unlocked by height far later than the other
  // outputs, so old age alone does not make it a candidate.
  pushTestBlock(*root, minerPaying({500}, 1000));

  struct Case {
    size_t count;
    uint32_t referenceBlock;
    std::set<uint32_t> expected;
  };
  // Apart from the row asking for none, each row asks for at least as many outputs as there are
  // candidates, so the draw has just one possible set. At a reference equal to the window only
  // genesis is old enough, and it has no output of 500. One below that, the subtraction must not
  // wrap around to a huge height.
  const std::vector<Case> cases = {
      // Blocks up to the reference block less the window take part: 1 to 5 here.
      {10, 5 + window, range(0, 5)},
      {10, 10 + window, range(0, 10)},
      // Block 11's output unlocks at height 1000 and is left out without a replacement.
      {20, 11 + window, range(0, 10)},
      {10, window, {}},
      {10, window - 1, {}},
      {0, 20 + window, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " at " << c.referenceBlock);
    std::vector<uint32_t> drawn = root->getRandomOutsByAmount(500, c.count, c.referenceBlock);
    EXPECT_THAT(drawn, UnorderedElementsAreArray(c.expected));
  }
  // An amount the chain has never seen gives an empty result, not an error.
  EXPECT_THAT(root->getRandomOutsByAmount(501, 5, 100), IsEmpty());
}

TEST_P(SegmentContractTest, GenesisOutputsBecomeDecoysAWindowAfterTheGenesisBlock) {
  // The genesis outputs unlock by their unlock time a block before the window has passed,
  // so only the window keeps them out at that block.
  const uint32_t window = static_cast<uint32_t>(currency.minedMoneyUnlockWindow());
  const uint64_t amount = currency.genesisBlock().baseTransaction.outputs.at(0).amount;
  // Enough blocks are pushed for every reference block in the table to exist, up to window + 1.
  pushTestBlocks(*root, window + 1);
  struct Case {
    uint32_t referenceBlock;
    bool drawn;
  };
  // The change comes exactly at the window: a reference of window - 1 still gives nothing, and
  // window gives the output of block 0.
  const Case cases[] = {{0, false}, {1, false}, {window - 1, false}, {window, true}, {window + 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.referenceBlock);
    std::vector<uint32_t> drawn = root->getRandomOutsByAmount(amount, 1, c.referenceBlock);
    EXPECT_EQ(c.drawn ? 1u : 0u, drawn.size());
  }
}

// The child's outputs are in blocks 11 and 12 with global indexes 10 and 11. A draw uses the
// child's own candidates first and asks the parent just for what is still lacking.
TEST_P(RandomOutputsTest, AChildTakesTheRestFromItsParent) {
  IBlockchainCache& child = addChild(*root);
  pushTestBlock(child, minerPaying({500}));
  pushTestBlock(child, minerPaying({500}));
  // Chosen so that block 12, the youngest, is old enough; all twelve outputs are then candidates.
  const uint32_t referenceBlock = 12 + static_cast<uint32_t>(currency.minedMoneyUnlockWindow());

  EXPECT_THAT(child.getRandomOutsByAmount(500, 20, referenceBlock), UnorderedElementsAreArray(range(0, 12)));
  std::vector<uint32_t> one = child.getRandomOutsByAmount(500, 1, referenceBlock);
  ASSERT_EQ(1u, one.size());
  EXPECT_GE(one[0], 10u);
  // Five asked with two in the child means both of those and three from the root. The set shows
  // that the two parts do not overlap.
  std::vector<uint32_t> five = child.getRandomOutsByAmount(500, 5, referenceBlock);
  EXPECT_EQ(5u, std::set<uint32_t>(five.begin(), five.end()).size());
  EXPECT_EQ(2, std::count_if(five.begin(), five.end(), [](uint32_t globalIndex) { return globalIndex >= 10; }));
}

// The query returns the first block whose timestamp is not below the one asked. Some
// implementations search by day instead, so each row carries both expected answers.
TEST_P(SegmentContractTest, TimestampLowerBound) {
  // Root blocks 1 to 3 at genesis + 10, 20, 30; child blocks 4 and 5 at genesis + 40, 50.
  const uint64_t base = genesisTimestamp();
  for (uint32_t i = 1; i <= 5; ++i) {
    TestBlockPlan plan;
    plan.timestamp = base + 10 * i;
    pushTestBlock(i <= 3 ? *root : (i == 4 ? addChild(*root) : *children.back()), plan);
  }
  IBlockchainCache& child = *children.back();
  const bool byDay = GetParam().timestampLowerBoundByDay;
  // By day, every block here shares the genesis block's day, whose first block is 0.
  ASSERT_EQ(base / 86400, (base + 50) / 86400);

  struct Case {
    IBlockchainCache* segment;
    uint64_t timestamp;
    uint32_t blockIndex;
    uint32_t blockIndexByDay;
  };
  // At base + 21 the exact search gives block 3, while the search by day gives 0, the first block
  // of that day. A child still finds its block 5 exactly for base + 41 in either mode, but at or
  // below its first block's timestamp it gives the same 0 as a root that searches by day.
  const Case cases[] = {
      {root.get(), base + 20, 2, 0},
      {root.get(), base + 21, 3, 0},
      {root.get(), base + 1, 1, 0},
      {root.get(), base, 0, 0},
      {root.get(), 0, 0, 0},
      {&child, base + 50, 5, 5},
      {&child, base + 41, 5, 5},
      {&child, base + 40, 4, 0},
      {&child, base + 39, 4, 0},
      {&child, base + 11, 2, 0},
      {&child, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timestamp - base);
    EXPECT_EQ(byDay ? c.blockIndexByDay : c.blockIndex, c.segment->getTimestampLowerBoundBlockIndex(c.timestamp));
  }

  // A timestamp one second past the newest block is an error, except for a root that searches by
  // day. The child reports the error in both modes.
  for (IBlockchainCache* segment : {static_cast<IBlockchainCache*>(&child), root.get()}) {
    uint64_t tooLarge = segment == root.get() ? base + 31 : base + 51;
    if (byDay && segment == root.get()) {
      // Far beyond the top: the walk starts at the top block's day.
      EXPECT_EQ(0u, segment->getTimestampLowerBoundBlockIndex(tooLarge));
      EXPECT_EQ(0u, segment->getTimestampLowerBoundBlockIndex(uint64_t{1} << 62));
      continue;
    }
    try {
      segment->getTimestampLowerBoundBlockIndex(tooLarge);
      // Reached only when nothing was thrown. The macro records the failure without throwing, so
      // the handler below does not hide it.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ("no blocks for this timestamp, too large", error.what());
    }
  }
}

// An interval covers its first second and ends before first + seconds, so a length of 0 covers
// nothing and a length of 1 covers just one timestamp.
TEST_P(SegmentContractTest, BlocksByTimestampInterval) {
  // The offset keeps the genesis block ahead of the intervals in the table, so it does not appear
  // in the results.
  const uint64_t base = genesisTimestamp() + 100;
  // Stamps: root blocks 1 to 3 at base, base + 5, base; child blocks 4 and 5 at base + 5, base + 9.
  const uint64_t stamps[] = {0, base, base + 5, base, base + 5, base + 9};
  // Filled in block order so that a block index also serves as the position of its hash. The first
  // timestamp in the array is a filler for genesis, since the loop starts at 1.
  std::vector<Crypto::Hash> hashes = {currency.genesisBlockHash()};
  for (uint32_t i = 1; i <= 5; ++i) {
    TestBlockPlan plan;
    plan.timestamp = stamps[i];
    hashes.push_back(pushTestBlock(i <= 3 ? *root : (i == 4 ? addChild(*root) : *children.back()), plan).blockHash);
  }
  IBlockchainCache& child = *children.back();

  struct Case {
    uint64_t first;
    uint64_t seconds;
    std::vector<uint32_t> blocks;
  };
  // For base and 6 seconds the root gives blocks 1 and 3 at base, then 2 at base + 5, and the
  // child's block 4 follows. In the last row first + seconds exceeds 64 bits; a wrapped end would
  // lie before the start and lose block 5.
  const std::vector<Case> cases = {
      {base, 0, {}},
      {base, 1, {1, 3}},
      {base + 5, 1, {2, 4}},
      // Ancestors first, then ascending timestamps, equal ones in push order.
      {base, 6, {1, 3, 2, 4}},
      {base, 10, {1, 3, 2, 4, 5}},
      {base + 1, 4, {}},
      {base + 9, ~0ull, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first - base << " + " << c.seconds);
    std::vector<Crypto::Hash> expected;
    for (uint32_t blockIndex : c.blocks) {
      expected.push_back(hashes[blockIndex]);
    }
    EXPECT_THAT(child.getBlockIndexesByTimestamp(c.first, c.seconds), ElementsAreArray(expected));
  }
}

// The first and third transactions share a payment id across the two segments, the second has
// another one and the fourth is given none. A child lists matches of its parent before its own,
// and the root does not see the child's.
TEST_P(SegmentContractTest, TransactionsByPaymentIdListAncestorsFirst) {
  const Crypto::Hash paymentId = testPaymentId(1);
  PushedTestBlock first = pushTestBlock(
      *root, blockWith({testTransaction({1}, {10}, 0, paymentId), testTransaction({2}, {10}, 0, testPaymentId(2))}));
  IBlockchainCache& child = addChild(*root);
  PushedTestBlock second =
      pushTestBlock(child, blockWith({testTransaction({3}, {10}, 0, paymentId), testTransaction({4}, {10})}));

  EXPECT_THAT(child.getTransactionHashesByPaymentId(paymentId),
              ElementsAre(first.transactionHashes[0], second.transactionHashes[0]));
  EXPECT_THAT(root->getTransactionHashesByPaymentId(paymentId), ElementsAre(first.transactionHashes[0]));
  EXPECT_THAT(child.getTransactionHashesByPaymentId(testPaymentId(2)), ElementsAre(first.transactionHashes[1]));
  EXPECT_THAT(child.getTransactionHashesByPaymentId(testPaymentId(3)), IsEmpty());
}

TEST_P(SegmentContractTest, PushedBlockInfoGivesBackThePushArguments) {
  TestBlockPlan plan = blockWith({testTransaction({1, 2}, {10}), testTransaction({3}, {10})});
  plan.difficulty = 7;
  plan.generatedCoins = 55;
  plan.blockSize = 321;
  pushTestBlock(*root, plan);

  // The info holds the values of this block, not running totals: difficulty is 7 and not the
  // cumulative 8, and coins are 55 without those of genesis.
  PushedBlockInfo info = root->getPushedBlockInfo(1);
  EXPECT_EQ(7u, info.blockDifficulty);
  EXPECT_EQ(55u, info.generatedCoins);
  EXPECT_EQ(321u, info.blockSize);
  // The key images of both transactions come back as one set for the block.
  EXPECT_THAT(info.validatorState.spentKeyImages,
              testing::UnorderedElementsAre(testKeyImage(1), testKeyImage(2), testKeyImage(3)));
  RawBlock rawBlock = root->getBlockByIndex(1);
  EXPECT_EQ(rawBlock.block, info.rawBlock.block);
  EXPECT_EQ(rawBlock.transactions, info.rawBlock.transactions);
  EXPECT_EQ(2u, info.rawBlock.transactions.size());

  // With no block before it, genesis reports its total of generated coins as its own, and it
  // spends no key images.
  PushedBlockInfo genesis = root->getPushedBlockInfo(0);
  EXPECT_EQ(1u, genesis.blockDifficulty);
  EXPECT_EQ(root->getAlreadyGeneratedCoins(0), genesis.generatedCoins);
  EXPECT_TRUE(genesis.validatorState.spentKeyImages.empty());
}

// How the core merges a child into its parent: the child's pushed-block info, pushed into the
// parent, gives the parent the same block.
TEST_P(SegmentContractTest, AChildMergesIntoItsParentThroughPushedBlockInfo) {
  // The child's block gets index 3, which is also the next free index in the root, so the root can
  // take it without renumbering.
  pushTestBlocks(*root, 2);
  IBlockchainCache& child = addChild(*root);
  TestBlockPlan plan = blockWith({testTransaction({5}, {10, 20}, 0, testPaymentId(4))});
  plan.difficulty = 9;
  plan.generatedCoins = 44;
  plan.blockSize = 222;
  PushedTestBlock childBlock = pushTestBlock(child, plan);

  PushedBlockInfo info = child.getPushedBlockInfo(3);
  EXPECT_EQ(9u, info.blockDifficulty);
  EXPECT_EQ(44u, info.generatedCoins);

  BlockTemplate block = parseBinaryArray<BlockTemplate>(info.rawBlock.block);
  std::vector<CachedTransaction> transactions;
  // The loop variable is a copy on purpose. Moving from it leaves the bytes in info untouched, and
  // they are compared with the merged block further down.
  for (BinaryArray blob : info.rawBlock.transactions) {
    transactions.emplace_back(std::move(blob));
  }
  // The push takes over the raw block it is given, so it gets this second copy and info remains
  // complete for the comparisons.
  PushedBlockInfo again = info;
  root->pushBlock(CachedBlock(block), std::move(transactions), info.validatorState, info.blockSize, info.generatedCoins,
                  info.blockDifficulty, std::move(again.rawBlock));

  PushedBlockInfo merged = root->getPushedBlockInfo(3);
  EXPECT_EQ(info.blockDifficulty, merged.blockDifficulty);
  EXPECT_EQ(info.generatedCoins, merged.generatedCoins);
  EXPECT_EQ(info.blockSize, merged.blockSize);
  EXPECT_EQ(info.validatorState.spentKeyImages, merged.validatorState.spentKeyImages);
  EXPECT_EQ(info.rawBlock.block, merged.rawBlock.block);
  EXPECT_EQ(info.rawBlock.transactions, merged.rawBlock.transactions);
  // The same hash at the root's top shows that taking the block apart and putting it together
  // again did not change it.
  EXPECT_EQ(childBlock.blockHash, root->getTopBlockHash());
  EXPECT_EQ(child.getAlreadyGeneratedCoins(3), root->getAlreadyGeneratedCoins(3));
  EXPECT_EQ(child.getCurrentCumulativeDifficulty(3), root->getCurrentCumulativeDifficulty(3));
  EXPECT_THAT(root->getTransactionHashesByPaymentId(testPaymentId(4)), ElementsAre(childBlock.transactionHashes[0]));
  // The root assigns the global indexes anew while pushing. It had no outputs of 10 or 20 before,
  // so both start at 0.
  std::vector<uint32_t> globalIndexes;
  ASSERT_TRUE(root->getTransactionGlobalIndexes(childBlock.transactionHashes[0], globalIndexes));
  EXPECT_THAT(globalIndexes, ElementsAre(0, 0));
}

// Links in the two directions are separate. The fixture goes on owning both segments, so they stay
// usable after the root has dropped them.
TEST_P(SegmentContractTest, ChildLinksChangeOnlyThroughTheirOperations) {
  IBlockchainCache& first = addChild(*root);
  IBlockchainCache& second = addChild(*root);
  EXPECT_EQ(2u, root->getChildCount());
  EXPECT_EQ(0u, first.getChildCount());

  EXPECT_TRUE(root->deleteChild(&first));
  // The result tells whether a link was removed, so repeating the call is harmless and returns
  // false.
  EXPECT_FALSE(root->deleteChild(&first));
  EXPECT_EQ(1u, root->getChildCount());
  EXPECT_TRUE(root->deleteChild(&second));
  EXPECT_EQ(0u, root->getChildCount());
  // Removing a child from its parent's list does not clear the child's own parent pointer; that
  // changes through setParent.
  EXPECT_EQ(root.get(), first.getParent());

  second.setParent(&first);
  EXPECT_EQ(&first, second.getParent());
}

} // namespace

} // namespace Testing
} // namespace Quorvane
