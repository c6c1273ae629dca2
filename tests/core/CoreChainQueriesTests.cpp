/*
 * Checks what a core answers about a chain laid out beforehand: blocks, hashes, timestamps,
 * difficulties, transactions, random outputs and counters. The ChainQueries fixture pushes blocks
 * with predictable stamps and difficulties into a QueryTestCore and then starts the core, and
 * expected hashes come from that layout rather than from the core under test. Parameterized suites
 * derive from the same fixture and run one query over rows of edge cases, among them ranges whose
 * end would wrap. The last test constructs the core without loading it, to separate what works
 * before load from what must throw.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/QueryTestCore.h"

namespace Quorvane {
namespace {

using namespace Testing;

// Round numbers, so a block's stamp can be read off its index: block 3 is at 1000200.
constexpr uint64_t FIRST_TIMESTAMP = 1000000;
constexpr uint64_t SPACING = 100;

// Blocks 1 to top stamped FIRST_TIMESTAMP + SPACING * (index - 1), block i of difficulty i.
class ChainQueries : public testing::Test {
protected:
  Core& startChain(uint32_t topIndex) {
    for (uint32_t index = 1; index <= topIndex; ++index) {
      TestBlockPlan plan;
      // Block indexes start at 1 here because genesis holds index 0 with its own timestamp, so the
      // first pushed block gets FIRST_TIMESTAMP exactly.
      plan.timestamp = FIRST_TIMESTAMP + SPACING * (index - 1);
      // A different difficulty for each block, so a query that returned a neighbour's value would
      // be noticed.
      plan.difficulty = index;
      test.push(plan);
    }
    return test.start();
  }

  // Taken from the layout, so a wrong hash from the core can't confirm itself.
  Crypto::Hash hashAt(uint32_t index) { return test.laidOutHash(index); }

  QueryTestCore test;
};

TEST_F(ChainQueries, sparseChainOfTopTenHalvesTheDistance) {
  Core& core = startChain(10);
  std::vector<Crypto::Hash> expected;
  // The distance from the top doubles: 0, 1, 2, 4 and 8 give blocks 10, 9, 8, 6 and 2. The next
  // distance, 16, would pass the start of the chain, and genesis closes the list.
  for (uint32_t index : {10, 9, 8, 6, 2, 0}) {
    expected.push_back(hashAt(index));
  }
  EXPECT_EQ(expected, core.buildSparseChain());
}

struct RangeCase {
  const char* name;
  uint32_t start;
  uint32_t count;
  // The block indexes expected back, in ascending order; empty where nothing lies in the range.
  std::vector<uint32_t> indexes;
};

void PrintTo(const RangeCase& range, std::ostream* out) {
  *out << range.name;
}

class BlocksByRange : public ChainQueries, public testing::WithParamInterface<RangeCase> {};

TEST_P(BlocksByRange, ascendingAndCutAtTheTop) {
  Core& core = startChain(8);
  std::vector<RawBlock> blocks = core.getBlocks(GetParam().start, GetParam().count);
  // Stops on a wrong size, because the loop uses the position of each block to index the expected
  // list.
  ASSERT_EQ(GetParam().indexes.size(), blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(hashAt(GetParam().indexes[i]),
              CachedBlock(parseBinaryArray<BlockTemplate>(blocks[i].block)).getBlockHash());
  }
}

// The largest index or count, used where adding to it would wrap.
const uint32_t ALL = std::numeric_limits<uint32_t>::max();

// The top is 8, so five plus ten is cut to 5 to 8. In countThatWouldWrap, 7 + ALL is 6 in 32 bits,
// an end below the start, yet blocks 7 and 8 are expected. In startAtEndOfRange, ALL + 2 wraps to
// 1 and nothing may be returned. A start above the top or a count of zero gives an empty result,
// not an error.
INSTANTIATE_TEST_SUITE_P(Core, BlocksByRange,
                         testing::Values(RangeCase{"fiveToTenOfTopEight", 5, 10, {5, 6, 7, 8}},
                                         RangeCase{"inside", 2, 3, {2, 3, 4}}, RangeCase{"genesisAlone", 0, 1, {0}},
                                         RangeCase{"countZero", 3, 0, {}}, RangeCase{"startAboveTop", 9, 5, {}},
                                         RangeCase{"countThatWouldWrap", 7, ALL, {7, 8}},
                                         RangeCase{"startAtEndOfRange", ALL, 2, {}}),
                         [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST_F(ChainQueries, blocksByHashListTheUnknownAsMissed) {
  Core& core = startChain(4);
  const Crypto::Hash unknown = testPaymentId(77);
  std::vector<RawBlock> blocks;
  std::vector<Crypto::Hash> missed;
  // The request is neither ascending nor complete: found blocks keep the order asked for, and the
  // unknown hash between them neither ends the search nor leaves a gap.
  core.getBlocks({hashAt(3), unknown, hashAt(0)}, blocks, missed);
  ASSERT_EQ(2u, blocks.size());
  EXPECT_EQ(hashAt(3), CachedBlock(parseBinaryArray<BlockTemplate>(blocks[0].block)).getBlockHash());
  EXPECT_EQ(hashAt(0), CachedBlock(parseBinaryArray<BlockTemplate>(blocks[1].block)).getBlockHash());
  EXPECT_EQ(std::vector<Crypto::Hash>{unknown}, missed);
}

struct RefusedQuery {
  const char* name;
  // Gives queries with different return types one signature; the lambdas drop the result, since
  // only the exception matters.
  std::function<void(Core&, uint32_t)> query;
};

void PrintTo(const RefusedQuery& query, std::ostream* out) {
  *out << query.name;
}

class IndexAboveTop : public ChainQueries, public testing::WithParamInterface<RefusedQuery> {};

TEST_P(IndexAboveTop, isRefusedWithoutReading) {
  Core& core = startChain(5);
  // The first index above the top, the one after it, and the largest, for which index + 1 would
  // wrap to 0 and seem to be in range.
  for (uint32_t index : {6u, 7u, ALL}) {
    EXPECT_THROW(GetParam().query(core, index), std::out_of_range) << index;
  }
  // The top itself is still readable, so the bound is exclusive by exactly one.
  EXPECT_NO_THROW(GetParam().query(core, 5));
}

INSTANTIATE_TEST_SUITE_P(
    Core, IndexAboveTop,
    testing::Values(RefusedQuery{"timestamp", [](Core& core, uint32_t index) { core.getBlockTimestampByIndex(index); }},
                    RefusedQuery{"block", [](Core& core, uint32_t index) { core.getBlockByIndex(index); }},
                    RefusedQuery{"difficulty", [](Core& core, uint32_t index) { core.getBlockDifficulty(index); }},
                    RefusedQuery{"hash", [](Core& core, uint32_t index) { core.getBlockHashByIndex(index); }}),
    [](const testing::TestParamInfo<RefusedQuery>& info) { return info.param.name; });

TEST_F(ChainQueries, blocksTimestampsAndDifficultiesByIndex) {
  Core& core = startChain(5);
  for (uint32_t index = 1; index <= 5; ++index) {
    EXPECT_EQ(FIRST_TIMESTAMP + SPACING * (index - 1), core.getBlockTimestampByIndex(index));
    // Difficulty belongs to the single block, not to the chain up to it: the blocks' own
    // difficulties are 1, 2, 3, while their running sum would be 1, 3, 6.
    EXPECT_EQ(index, core.getBlockDifficulty(index));
    const BlockTemplate block = core.getBlockByIndex(index);
    EXPECT_EQ(hashAt(index), CachedBlock(block).getBlockHash());
    EXPECT_EQ(hashAt(index), CachedBlock(core.getBlockByHash(hashAt(index))).getBlockHash());
  }

  // The genesis block's difficulty is its cumulative difficulty.
  EXPECT_EQ(1u, core.getBlockDifficulty(0));
  EXPECT_EQ(test.parameters.genesisBlock().timestamp, core.getBlockTimestampByIndex(0));
  // A try block rather than EXPECT_THROW, because the message is checked too. If nothing is
  // thrown, FAIL ends the test; an exception of another type fails it as well.
  try {
    core.getBlockByHash(testPaymentId(5));
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Requested hash wasn't found in main blockchain", error.what());
  }
}

struct SupplementCase {
  const char* name;
  std::vector<int> known; // block indexes; -1 an unknown hash
  // The most hashes the answer may hold, the start block included.
  size_t maxCount;
  uint32_t start;
  size_t count;
};

void PrintTo(const SupplementCase& supplement, std::ostream* out) {
  *out << supplement.name;
}

class Supplement : public ChainQueries, public testing::WithParamInterface<SupplementCase> {};

TEST_P(Supplement, startsAtTheFirstKnownMainChainBlock) {
  Core& core = startChain(10);
  // Turns the row's indexes into hashes in the same order, which matters because the first one
  // found in the chain decides.
  const std::vector<Crypto::Hash> known = test.laidOutHashes(GetParam().known);
  uint32_t total = 0;
  uint32_t start = 0;
  const std::vector<Crypto::Hash> hashes = core.findBlockchainSupplement(known, GetParam().maxCount, total, start);
  // The total counts genesis, so a top of 10 gives 11, whatever the start or the cap.
  EXPECT_EQ(11u, total);
  EXPECT_EQ(GetParam().start, start);
  ASSERT_EQ(GetParam().count, hashes.size());
  for (size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(hashAt(static_cast<uint32_t>(GetParam().start + i)), hashes[i]);
  }
}

// The count is the smaller of maxCount and 11 - start: starting at 7 leaves 4 blocks, and starting
// at 2 is cut from 9 to 3. In firstKnownWins the unknown hash is passed over and 7 is taken,
// though 3 is known too. In hugeCount, 9 plus the largest size would wrap, but the two remaining
// blocks are expected.
INSTANTIATE_TEST_SUITE_P(Core, Supplement,
                         testing::Values(SupplementCase{"genesisOnly", {0}, 100, 0, 11},
                                         SupplementCase{"firstKnownWins", {-1, 7, 3}, 100, 7, 4},
                                         SupplementCase{"capped", {2}, 3, 2, 3},
                                         SupplementCase{"hugeCount", {9}, std::numeric_limits<size_t>::max(), 9, 2},
                                         SupplementCase{"top", {10, 0}, 5, 10, 1}),
                         [](const testing::TestParamInfo<SupplementCase>& info) { return info.param.name; });

TEST_F(ChainQueries, supplementWithoutMainChainHashThrows) {
  Core& core = startChain(3);
  uint32_t total = 0;
  uint32_t start = 0;
  // An empty list and a list of unknown hashes must end the same way: without a common block there
  // is no place to start from.
  for (const std::vector<Crypto::Hash>& known : {std::vector<Crypto::Hash>{}, {testPaymentId(1), testPaymentId(2)}}) {
    try {
      core.findBlockchainSupplement(known, 10, total, start);
      FAIL();
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ("Genesis block hash was not found.", error.what());
    }
  }
}

TEST_F(ChainQueries, timestampRangesAreHalfOpen) {
  Core& core = startChain(5);
  // The end is begin + seconds and is excluded. With 100 seconds from block 1 the end is block 2's
  // own stamp, so only block 1 is returned; one second more brings in block 2. From one second
  // past block 1, 300 seconds end just past block 4. A range of zero seconds is empty even though
  // block 3 has exactly that stamp.
  struct {
    uint64_t begin;
    uint64_t seconds;
    std::vector<uint32_t> indexes;
  } cases[] = {
      {FIRST_TIMESTAMP, 1, {1}},
      {FIRST_TIMESTAMP, SPACING, {1}},
      {FIRST_TIMESTAMP, SPACING + 1, {1, 2}},
      {FIRST_TIMESTAMP + 1, 3 * SPACING, {2, 3, 4}},
      {FIRST_TIMESTAMP + 2 * SPACING, 0, {}},
      {FIRST_TIMESTAMP + 10 * SPACING, 1000, {}},
  };
  for (const auto& range : cases) {
    std::vector<Crypto::Hash> expected;
    for (uint32_t index : range.indexes) {
      expected.push_back(hashAt(index));
    }
    EXPECT_EQ(expected, core.getBlockHashesByTimestamps(range.begin, range.seconds))
        << range.begin << "+" << range.seconds;
  }
}

TEST_F(ChainQueries, timestampRangeThatWrapsIsRefused) {
  Core& core = startChain(2);
  // Ten below 2^64, so adding 20 wraps to 10, the end named in the logged warning.
  const uint64_t begin = std::numeric_limits<uint64_t>::max() - 9;
  try {
    core.getBlockHashesByTimestamps(begin, 20);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Timestamp overflow", error.what());
  }
  EXPECT_TRUE(test.logged(Logging::WARNING, "Timestamp overflow occured. Timestamp begin: " + std::to_string(begin) +
                                                ", timestamp end: 10"));
  // Adding 9 gives the largest 64-bit value, which doesn't wrap, so the query is accepted.
  EXPECT_NO_THROW(core.getBlockHashesByTimestamps(begin, 9));
}

TEST_F(ChainQueries, paymentIdsFromChainThenPool) {
  const Crypto::Hash paymentId = testPaymentId(3);
  TestBlockPlan first;
  // The second transaction has no payment id and must not turn up in the result, nor must the
  // second pooled one below.
  first.transactions = {testTransaction({1}, {10}, 0, paymentId), testTransaction({2}, {10})};
  TestBlockPlan second;
  second.transactions = {testTransaction({3}, {10}, 0, paymentId)};
  test.push(first);
  test.push(second);
  Core& core = test.start();
  const Crypto::Hash pooled = test.poolPush(spendingTransaction({4}, 10, 0, paymentId));
  test.poolPush(spendingTransaction({5}, 10));

  // The chain's hashes, in the segment's order, then the pool's.
  const std::vector<Crypto::Hash> hashes = core.getTransactionHashesByPaymentId(paymentId);
  ASSERT_EQ(3u, hashes.size());
  // The two chain hashes are compared in either order, but they have to come before the pool's.
  EXPECT_THAT((std::vector<Crypto::Hash>{hashes[0], hashes[1]}),
              testing::UnorderedElementsAre(test.pushed[0].transactionHashes[0], test.pushed[1].transactionHashes[0]));
  EXPECT_EQ(pooled, hashes[2]);
  EXPECT_TRUE(core.getTransactionHashesByPaymentId(testPaymentId(4)).empty());
}

TEST_F(ChainQueries, transactionsFromBlocksNotFromPool) {
  TestBlockPlan plan;
  plan.transactions = {testTransaction({1}, {10}), testTransaction({2}, {20})};
  const PushedTestBlock block = test.push(plan);
  Core& core = test.start();
  const Crypto::Hash pooled = test.poolPush(spendingTransaction({3}, 10));
  const Crypto::Hash unknown = testPaymentId(8);

  std::vector<BinaryArray> blobs;
  std::vector<Crypto::Hash> missed;
  // Asks for two transactions in blocks, one of them a miner transaction, with a pooled and an
  // unknown one between. Only the block ones give blobs; the other two are listed as missed in the
  // order asked.
  core.getTransactions({block.transactionHashes[1], pooled, unknown, block.minerTransactionHash}, blobs, missed);
  ASSERT_EQ(2u, blobs.size());
  EXPECT_EQ((std::vector<Crypto::Hash>{pooled, unknown}), missed);

  BinaryArray blob;
  EXPECT_TRUE(core.getTransaction(block.transactionHashes[0], blob));
  // Hashes a copy of the bytes, so the returned blob is left for the next call.
  EXPECT_EQ(block.transactionHashes[0], CachedTransaction(BinaryArray(blob)).getTransactionHash());
  EXPECT_FALSE(core.getTransaction(pooled, blob));

  EXPECT_TRUE(core.hasTransaction(block.transactionHashes[0]));
  // hasTransaction also looks in the pool, unlike getTransaction above, which refuses the same
  // hash.
  EXPECT_TRUE(core.hasTransaction(pooled));
  EXPECT_FALSE(core.hasTransaction(unknown));

  std::vector<uint32_t> globalIndexes;
  EXPECT_TRUE(core.getTransactionGlobalIndexes(block.transactionHashes[1], globalIndexes));
  // Global indexes count outputs of one amount. This transaction pays the only output of 20, so it
  // gets index 0 although outputs of other amounts come before it.
  EXPECT_EQ(std::vector<uint32_t>{0}, globalIndexes);
  EXPECT_FALSE(core.getTransactionGlobalIndexes(pooled, globalIndexes));

  // The genesis miner transaction and the block's three.
  EXPECT_EQ(4u, core.getBlockchainTransactionCount());
}

class RandomOutputs : public ChainQueries {
protected:
  // Every block's miner transaction pays one output of amount 100.
  Core& startWithTop(uint32_t topIndex) {
    test.pushMany(topIndex, FIRST_TIMESTAMP, SPACING);
    return test.start();
  }
};

TEST_F(RandomOutputs, countZeroTouchesNothing) {
  Core& core = startWithTop(3);
  // Filled beforehand, so that clearing the list would show as well as adding to it.
  std::vector<uint32_t> indexes = {42};
  std::vector<Crypto::PublicKey> keys;
  EXPECT_TRUE(core.getRandomOutputs(100, 0, indexes, keys));
  EXPECT_EQ(std::vector<uint32_t>{42}, indexes);
  EXPECT_TRUE(keys.empty());
}

TEST_F(RandomOutputs, chainShorterThanTwoUnlockWindowsIsRefused) {
  // A top of 19 is one short of twice the unlock window of ten blocks.
  Core& core = startWithTop(19);
  std::vector<uint32_t> indexes;
  std::vector<Crypto::PublicKey> keys;
  EXPECT_FALSE(core.getRandomOutputs(100, 3, indexes, keys));
  EXPECT_TRUE(test.logged(Logging::DEBUG, "Blockchain height is less than mined unlock window"));
}

TEST_F(RandomOutputs, sortedIndexesWithTheirKeys) {
  // With a top of 30, the outputs of blocks 1 to 20 are old enough, that is 20 candidates for the
  // 5 asked for.
  Core& core = startWithTop(30);
  std::vector<uint32_t> indexes;
  std::vector<Crypto::PublicKey> keys;
  ASSERT_TRUE(core.getRandomOutputs(100, 5, indexes, keys));
  ASSERT_EQ(5u, indexes.size());
  ASSERT_EQ(5u, keys.size());
  EXPECT_TRUE(std::is_sorted(indexes.begin(), indexes.end()));
  for (size_t i = 0; i < indexes.size(); ++i) {
    // Output g of amount 100 is the miner output of block g + 1; the last ten blocks are
    // too young to be ring members.
    EXPECT_LE(indexes[i] + 1, 20u);
    // The two lists run in parallel: the key at a position must belong to the index at that
    // position, even after sorting.
    EXPECT_EQ(minerOutputKey(indexes[i] + 1, 0), keys[i]);
  }

  // No output has this amount, so the request is refused instead of returning an empty list.
  EXPECT_FALSE(core.getRandomOutputs(12345, 5, indexes, keys));
}

TEST_F(ChainQueries, countersAndWhatNeedsNoLoad) {
  test.pushMany(4, FIRST_TIMESTAMP, SPACING);
  // Constructed but not loaded, and the checks up to load() depend on that. The storage can
  // already count its blocks, four and genesis.
  Core& core = test.construct();
  EXPECT_EQ(5u, core.getMainChainStorageBlockCount());
  EXPECT_TRUE(core.getAlternativeChains().empty());
  const CoreStatistics statistics = core.getStatistics();
  EXPECT_EQ(0u, statistics.transactionPoolSize + statistics.blockchainHeight + statistics.miningSpeed +
                    statistics.alternativeBlockCount);
  EXPECT_TRUE(statistics.topBlockHash.empty());
  // What needs the loaded chain throws before load() instead of answering with zeros.
  EXPECT_THROW(core.getTotalGeneratedAmount(), std::system_error);
  EXPECT_THROW(core.getBlockHashesByTimestamps(0, 1), std::system_error);

  core.load();
  uint64_t genesisCoins = 0;
  for (const TransactionOutput& output : test.parameters.genesisBlock().baseTransaction.outputs) {
    genesisCoins += output.amount;
  }
  // The four pushed blocks generate 100 coins each, and the genesis outputs are added from the
  // parameters so that no fixed total is needed.
  EXPECT_EQ(genesisCoins + 4 * 100, core.getTotalGeneratedAmount());
  // One miner transaction for each of the four blocks and one for genesis.
  EXPECT_EQ(5u, core.getBlockchainTransactionCount());
}

} // namespace
} // namespace Quorvane
