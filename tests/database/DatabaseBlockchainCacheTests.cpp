// The database root's own behaviour: opening, the stored form of a push, failures, and the
// queries whose answers differ from a memory segment's or depend on the database.

#include <algorithm>
#include <ctime>
#include <set>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "database/DBUtils.h"
#include "database/DatabaseSegmentFixture.h"
#include "database/DatabaseVersionBatches.h"

namespace Quorvane {
namespace Testing {
namespace {

using namespace DB;
using testing::ElementsAre;
using testing::IsEmpty;

// Seconds in a day. Dividing a timestamp by it and multiplying back drops the time of day, which
// gives the key of a day record: 90000 / 86400 * 86400 is 86400.
constexpr uint64_t DAY = 86400;

// The tests below work on one root over a store whose calls are counted in faults. Most cost
// checks take a counter before a query and compare it afterwards, so a query put between the two
// changes what is measured. faults also keeps the puts and deletes of the last batch and can make
// reads or writes fail.
class DatabaseBlockchainCacheTest : public DatabaseSegmentFixture {
protected:
  uint64_t genesisDay() const { return currency.genesisBlock().timestamp / DAY * DAY; }
};

TEST_F(DatabaseBlockchainCacheTest, EmptyDatabaseGetsTheSchemeVersionAndTheGenesisBlock) {
  EXPECT_EQ(0u, root->getTopBlockIndex());
  EXPECT_EQ(currency.genesisBlockHash(), root->getTopBlockHash());
  EXPECT_EQ(currency.genesisBlockHash(), root->getStartBlockHash());
  EXPECT_EQ(1u, root->getTransactionCount());
  // Five timestamps are asked for and one comes back: a window longer than the chain is cut to
  // what exists, without an error.
  EXPECT_EQ(1u, root->getLastTimestamps(5).size());

  std::map<std::string, std::string> records = dump();
  // The version is stored as decimal text under a readable key, unlike the block records below,
  // whose keys go through serializeKey.
  EXPECT_EQ("2", records.at("db_scheme_version"));
  EXPECT_EQ(1u, records.count(serializeKey(RAW_BLOCK_BY_INDEX_PREFIX, uint32_t{0})));
  EXPECT_EQ(1u, records.count(serializeKey(CLOSEST_TIMESTAMP_BLOCK_INDEX_PREFIX, genesisDay())));
  // Block 0 has no timestamp list and no list of spent key images.
  EXPECT_EQ(0u, records.count(serializeKey(TIMESTAMP_BLOCK_HASHES_PREFIX, currency.genesisBlock().timestamp)));
  EXPECT_EQ(0u, records.count(serializeKey(SPENT_KEY_IMAGES_BY_BLOCK_PREFIX, uint32_t{0})));
}

TEST_F(DatabaseBlockchainCacheTest, ReopenRestoresTopAndCountsAndWritesNothing) {
  // The fixture has already created the database at this point, so the counter holds the writes of
  // the creation and the reopening has to leave it unchanged.
  size_t writesAtCreation = faults.writes;
  reopen();
  EXPECT_EQ(writesAtCreation, faults.writes) << "a database holding only the genesis block is opened as it is";

  // Two outputs of 500 here take global indexes 0 and 1, and the transaction of block 2 takes 2.
  // The output pushed after the second reopening must therefore get 3; a counter starting again
  // from zero would give it 0.
  pushTestBlock(*root, minerPaying({500, 500}));
  PushedTestBlock second = pushTestBlock(*root, blockWith({testTransaction({1}, {500}, 0, testPaymentId(3))}));
  size_t writesBefore = faults.writes;
  reopen();
  EXPECT_EQ(writesBefore, faults.writes);
  EXPECT_EQ(2u, root->getTopBlockIndex());
  EXPECT_EQ(second.blockHash, root->getTopBlockHash());
  // One genesis transaction, one miner transaction in block 1, and a miner transaction plus one
  // other in block 2.
  EXPECT_EQ(4u, root->getTransactionCount());

  // Numbering goes on from the stored counts.
  PushedTestBlock third = pushTestBlock(*root, blockWith({testTransaction({2}, {500}, 0, testPaymentId(3))}));
  std::vector<uint32_t> globalIndexes;
  ASSERT_TRUE(root->getTransactionGlobalIndexes(third.transactionHashes[0], globalIndexes));
  EXPECT_THAT(globalIndexes, ElementsAre(3));
  EXPECT_EQ(6u, root->getTransactionCount());
  // The payment id was used before and after the reopening. The new hash has to be appended to the
  // stored list, so the older one comes first.
  EXPECT_THAT(root->getTransactionHashesByPaymentId(testPaymentId(3)),
              ElementsAre(second.transactionHashes[0], third.transactionHashes[0]));
}

TEST_F(DatabaseBlockchainCacheTest, SchemeVersionCheck) {
  struct Case {
    const char* stored;
    const char* outcome;
  };
  // An equal version is used, a lower one and text that is no number ask for a rebuild, and a
  // higher one throws. The cases share one store and each replaces the value left by the one
  // before, so the absent case really has to delete the key.
  const Case cases[] = {{"2", "use"},       {"1", "rebuild"}, {"0", "rebuild"},
                        {"abc", "rebuild"}, {"3", "throw"},   {nullptr, "use"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    // A batch that touches just the version key: with a text it inserts the value and removes
    // nothing, with null it inserts nothing and removes the key.
    class Version : public IWriteBatch {
    public:
      explicit Version(const char* text) : text(text) {}
      std::vector<std::pair<std::string, std::string>> extractRawDataToInsert() override {
        return text ? std::vector<std::pair<std::string, std::string>>{{DB_SCHEME_VERSION_KEY, text}}
                    : std::vector<std::pair<std::string, std::string>>{};
      }
      std::vector<std::string> extractRawKeysToRemove() override {
        return text ? std::vector<std::string>{} : std::vector<std::string>{DB_SCHEME_VERSION_KEY};
      }
      const char* text;
    } version(c.stored);
    // write returns an error value that tests false on success. Without a successful write the
    // check below would judge the version of the previous case.
    ASSERT_FALSE(store.write(version));
    // Messages of earlier cases would otherwise satisfy the log checks of this one.
    logger.messages.clear();

    std::string outcome;
    try {
      // The check has three outcomes but returns a bool: true means use and false means rebuild,
      // while a version that is too high arrives as an exception. They are turned into one word to
      // compare with the table.
      outcome = DatabaseBlockchainCache::checkDBSchemeVersion(store, logger) ? "use" : "rebuild";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ("DB scheme version is greater than expected", error.what());
      outcome = "throw";
    }
    EXPECT_EQ(c.outcome, outcome);
    if (outcome == "rebuild") {
      // The expected text stops before the stored version, so that one string fits the cases "1",
      // "0" and "abc".
      EXPECT_TRUE(
          logger.has(Logging::WARNING, "DB scheme version is less than expected. Expected version 2. Actual version"));
    }
    if (outcome == "throw") {
      EXPECT_TRUE(logger.has(Logging::ERROR, "DB scheme version is greater than expected. Expected version 2. Actual "
                                             "version 3. Please update your software."));
    }
  }
}

TEST_F(DatabaseBlockchainCacheTest, APushIsOneBatchInTheTabledOrder) {
  TestBlockPlan plan = minerPaying({7777});
  // Ten seconds after the genesis block is still the same day, so no day record is expected among
  // the keys.
  plan.timestamp = currency.genesisBlock().timestamp + 10;
  PushedTestBlock block = pushTestBlock(*root, plan);
  const uint32_t index = 1;

  std::vector<std::string> keys;
  for (const auto& put : faults.lastPuts) {
    keys.push_back(put.first);
  }
  // A push adds or overwrites records and removes none.
  EXPECT_TRUE(faults.lastDeletes.empty());
  std::vector<std::string> expected = {
      serializeKey(SPENT_KEY_IMAGES_BY_BLOCK_PREFIX, index),
      serializeKey(CACHED_BLOCK_BY_INDEX_PREFIX, index),
      serializeKey(TRANSACTION_HASHES_BY_BLOCK_PREFIX, index),
      serializeKey(BLOCK_INDEX_BY_HASH_PREFIX, block.blockHash),
      serializeKey(LAST_BLOCK_INDEX_PREFIX, LAST_BLOCK_INDEX_KEY),
      serializeKey(RAW_BLOCK_BY_INDEX_PREFIX, index),
      serializeKey(KEY_OUTPUT_INFO_PREFIX, KeyOutputKey(7777, 0)),
      serializeKey(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, uint64_t{7777}),
      serializeKey(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, KeyOutputKey(7777, 0)),
      serializeKey(KEY_OUTPUT_AMOUNTS_PREFIX, KEY_OUTPUT_AMOUNTS_COUNT_KEY),
      serializeKey(KEY_OUTPUT_AMOUNTS_PREFIX, uint32_t{1}),
      serializeKey(TRANSACTION_BY_HASH_PREFIX, block.minerTransactionHash),
      serializeKey(TRANSACTION_BY_HASH_PREFIX, TRANSACTIONS_COUNT_KEY),
      serializeKey(TIMESTAMP_BLOCK_HASHES_PREFIX, plan.timestamp),
  };
  // The value checks that follow pick puts by their position in this list, so a record added or
  // moved in the batch shifts their numbers 9, 10, 12 and 0 too.
  EXPECT_EQ(expected, keys);
  // The miner transaction of the genesis block took amount ordinal 0.
  EXPECT_EQ(serializeValue(uint32_t{2}, KEY_OUTPUT_AMOUNTS_PREFIX), faults.lastPuts[9].second);
  // Ordinal 1 leads to the amount 7777. The count put just before it is one higher than the newest
  // ordinal, hence 2.
  EXPECT_EQ(serializeValue(uint64_t{7777}, KEY_OUTPUT_AMOUNTS_PREFIX), faults.lastPuts[10].second);
  EXPECT_EQ(serializeValue(uint64_t{2}, TRANSACTION_BY_HASH_PREFIX), faults.lastPuts[12].second);
  // A block that spends nothing still gets its record, holding an empty list; the genesis block
  // has no such record at all.
  EXPECT_EQ(serializeValue(std::vector<Crypto::KeyImage>(), SPENT_KEY_IMAGES_BY_BLOCK_PREFIX),
            faults.lastPuts[0].second);
}

TEST_F(DatabaseBlockchainCacheTest, PushedRecordsFollowTheBlock) {
  const uint64_t base = currency.genesisBlock().timestamp;
  const Crypto::Hash paymentId = testPaymentId(5);
  struct Step {
    const char* name;
    TestBlockPlan plan;
    // Whether this push has to write the day record. It belongs to the first block of a day, and a
    // later block of that day must leave it alone.
    bool firstOfItsDay;
  };
  TestBlockPlan twoOfOneAmount = blockWith({testTransaction({1}, {40, 40}), testTransaction({2}, {40})});
  twoOfOneAmount.timestamp = base + 5;
  TestBlockPlan samePaymentIdTwice =
      blockWith({testTransaction({3}, {41}, 0, paymentId), testTransaction({4}, {42}, 0, paymentId)});
  // The same second as the block before, so both hashes must end up in one timestamp list.
  samePaymentIdTwice.timestamp = base + 5;
  TestBlockPlan nextDay = minerPaying({40});
  // Adding exactly one day keeps the time of day, so the block lands in the following day at
  // whatever hour the genesis block was made.
  nextDay.timestamp = base + DAY;
  TestBlockPlan sameDayAgain = minerPaying({40});
  sameDayAgain.timestamp = base + DAY + 1;
  std::vector<Step> steps = {
      {"two outputs of one amount", twoOfOneAmount, false},
      {"one payment id twice, equal timestamps", samePaymentIdTwice, false},
      {"first block of a day", nextDay, true},
      {"second block of that day", sameDayAgain, false},
  };

  std::vector<PushedTestBlock> pushed;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    pushed.push_back(pushTestBlock(*root, step.plan));
    bool wroteDay = false;
    for (const auto& put : faults.lastPuts) {
      // The key is built from the start of the day, not from the block's own timestamp. One
      // matching put anywhere in the batch is enough.
      wroteDay |= put.first == serializeKey(CLOSEST_TIMESTAMP_BLOCK_INDEX_PREFIX, step.plan.timestamp / DAY * DAY);
    }
    EXPECT_EQ(step.firstOfItsDay, wroteDay);
  }

  std::vector<uint32_t> globalIndexes;
  ASSERT_TRUE(root->getTransactionGlobalIndexes(pushed[0].transactionHashes[0], globalIndexes));
  // Outputs of 40 are numbered across transactions and blocks: 0 and 1 in the first transaction, 2
  // in the second, 3 in block 3 and 4 in block 4.
  EXPECT_THAT(globalIndexes, ElementsAre(0, 1));
  ASSERT_TRUE(root->getTransactionGlobalIndexes(pushed[0].transactionHashes[1], globalIndexes));
  EXPECT_THAT(globalIndexes, ElementsAre(2));
  ASSERT_TRUE(root->getTransactionGlobalIndexes(pushed[3].minerTransactionHash, globalIndexes));
  EXPECT_THAT(globalIndexes, ElementsAre(4));
  // The block index is an exclusive limit: 5 takes in blocks up to 4, and with them all five
  // outputs.
  EXPECT_EQ(5u, root->getKeyOutputsCountForAmount(40, 5));

  EXPECT_THAT(root->getTransactionHashesByPaymentId(paymentId),
              ElementsAre(pushed[1].transactionHashes[0], pushed[1].transactionHashes[1]));
  // The interval is one second long and starts at base + 5. Blocks with equal timestamps come back
  // in the order they were pushed.
  EXPECT_THAT(root->getBlockIndexesByTimestamp(base + 5, 1), ElementsAre(pushed[0].blockHash, pushed[1].blockHash));
  // Block 4 carries exactly this timestamp, yet the answer is 3: the lookup goes by day and gives
  // the first block of that day.
  EXPECT_EQ(3u, root->getTimestampLowerBoundBlockIndex(base + DAY + 1));
  // Genesis, 3 + 3 + 1 + 1 transactions.
  EXPECT_EQ(9u, root->getTransactionCount());
  // Here the block index is inclusive: the total as it stood after block 4, which is the top,
  // equals the overall count.
  EXPECT_EQ(9u, root->getAlreadyGeneratedTransactions(4));
}

TEST_F(DatabaseBlockchainCacheTest, TimestampWithTheTopBitIsRefusedWithNothingWritten) {
  TestBlockPlan plan;
  // Bit 63 alone, the smallest timestamp that has the top bit set.
  plan.timestamp = uint64_t{1} << 63;
  size_t writes = faults.writes;
  try {
    pushTestBlock(*root, plan);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Timestamp is too big", error.what());
  }
  // The refusal must come before the batch reaches the store; otherwise a block the caller
  // believes rejected would be found at the next start.
  EXPECT_EQ(writes, faults.writes);
  EXPECT_EQ(0u, root->getTopBlockIndex());
  // The query applies the same limit as the push.
  EXPECT_THROW(root->getTimestampLowerBoundBlockIndex(uint64_t{1} << 63), std::runtime_error);
}

// After a push that failed half-way the next one numbers outputs and transactions as the
// database holds them.
TEST_F(DatabaseBlockchainCacheTest, AFailedPushLeavesTheCountersAsStored) {
  // Gives amount 600 one stored output, global index 0, for the failing pushes to count on from.
  pushTestBlock(*root, minerPaying({600}));
  struct Case {
    const char* name;
    std::function<void()> inject;
  };
  const Case cases[] = {
      {"write fails", [this] { faults.failWrites = true; }},
      {"timestamp list read fails", [this] { faults.failReadsOfPrefix('g'); }},
      {"payment id count read fails", [this] { faults.failReadsOfPrefix('f'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The top grows by one in each case (1, 2, 3) and also keeps the cases apart: it makes the key
    // images, such as 11 and 21 in the first case, and the payment id differ from those of the
    // other cases.
    uint32_t top = root->getTopBlockIndex();
    c.inject();
    // 601 is a new amount in the first case, so that failed push touches the count of amounts as
    // well as the counts of outputs, transactions and payment ids.
    EXPECT_THROW(pushTestBlock(*root, blockWith({testTransaction({top + 10}, {600, 601}, 0, testPaymentId(top))})),
                 std::runtime_error);
    // Both faults are cleared whichever was set, because the next push has to read and write
    // normally.
    faults.failWrites = false;
    faults.failRead = nullptr;
    EXPECT_EQ(top, root->getTopBlockIndex());

    PushedTestBlock next =
        pushTestBlock(*root, blockWith({testTransaction({top + 20}, {600, 601}, 0, testPaymentId(top))}));
    std::vector<uint32_t> globalIndexes;
    ASSERT_TRUE(root->getTransactionGlobalIndexes(next.minerTransactionHash, globalIndexes));
    // The miner pays 100, which only the miner transactions from block 2 on carry.
    EXPECT_THAT(globalIndexes, ElementsAre(top - 1));
    ASSERT_TRUE(root->getTransactionGlobalIndexes(next.transactionHashes[0], globalIndexes));
    // In the first case top is 1: amount 600 already has index 0, so this output gets 1, and 601
    // starts at 0. Had the failed push left its counts behind, the numbers would be 2 and 1.
    EXPECT_THAT(globalIndexes, ElementsAre(top, top - 1));
    // The total kept with the new top block and the running total must agree, which they would not
    // if the failed block's transactions had been counted.
    EXPECT_EQ(root->getAlreadyGeneratedTransactions(top + 1), root->getTransactionCount());
    // The failed push used the same payment id, so a leftover of it would show up here as a second
    // hash.
    EXPECT_THAT(root->getTransactionHashesByPaymentId(testPaymentId(top)), ElementsAre(next.transactionHashes[0]));
  }
}

TEST_F(DatabaseBlockchainCacheTest, FailedReadsOfYesNoQuestionsAreThrown) {
  pushTestBlock(*root, blockWith({testTransaction({1}, {10})}));
  struct Case {
    char prefix;
    std::function<void()> query;
  };
  // A failed read must not pass for "no": a spent key image would then look unspent. The hashes
  // passed in hardly matter, even a block hash for hasTransaction, since the read fails before
  // there is an answer.
  const Case cases[] = {
      {'7', [this] { root->checkIfSpent(testKeyImage(1)); }},
      {'7', [this] { root->checkIfSpent(testKeyImage(1), 5); }},
      {'5', [this] { root->hasBlock(currency.genesisBlockHash()); }},
      {'a', [this] { root->hasTransaction(currency.genesisBlockHash()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    faults.failReadsOfPrefix(c.prefix);
    logger.messages.clear();
    EXPECT_THROW(c.query(), std::runtime_error);
    EXPECT_FALSE(logger.messages.empty());
    EXPECT_EQ(Logging::ERROR, logger.messages.back().level);
  }
  faults.failRead = nullptr;
  // With the fault lifted the same question is answered from the stored block, so the failure left
  // no wrong answer behind.
  EXPECT_TRUE(root->checkIfSpent(testKeyImage(1)));
}

TEST_F(DatabaseBlockchainCacheTest, QueriesOfTheInterfaceContract) {
  PushedTestBlock block = pushTestBlock(*root);
  try {
    // A payment id serves here as a hash that no block has.
    root->getBlockIndex(testPaymentId(99));
    ADD_FAILURE() << "an unknown block has an index";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("no such block", error.what());
  }
  EXPECT_EQ(1u, root->getBlockIndex(block.blockHash));
  EXPECT_THAT(root->getTransactionHashesByPaymentId(testPaymentId(98)), IsEmpty());
  // The genesis block has no stored list of key images; that must read as an empty set and not as
  // an error.
  EXPECT_TRUE(root->getPushedBlockInfo(0).validatorState.spentKeyImages.empty());

  size_t reads = faults.reads;
  // The top is 1, so 3 lies beyond it and the answer comes without asking the store. Start 2, just
  // above the top, is empty as well, and a count reaching past the top is cut to the blocks that
  // exist.
  EXPECT_THAT(root->getBlockHashes(3, 10), IsEmpty());
  EXPECT_EQ(reads, faults.reads) << "nothing is asked beyond the top";
  EXPECT_THAT(root->getBlockHashes(2, 10), IsEmpty());
  EXPECT_THAT(root->getBlockHashes(0, 10), ElementsAre(currency.genesisBlockHash(), block.blockHash));
}

TEST_F(DatabaseBlockchainCacheTest, TimestampLowerBoundWalksBackOverEmptyDays) {
  const uint64_t day = genesisDay();
  // Blocks 1 and 2 on the genesis day + 2, block 3 on day + 5.
  const uint64_t stamps[] = {day + 2 * DAY + 7, day + 2 * DAY + 8, day + 5 * DAY};
  for (uint64_t stamp : stamps) {
    TestBlockPlan plan;
    plan.timestamp = stamp;
    pushTestBlock(*root, plan);
  }
  struct Case {
    uint64_t timestamp;
    uint32_t blockIndex;
  };
  // A timestamp is rounded down to its day, and days without blocks are skipped backwards. Day + 4
  // passes over days 4 and 3 and finds block 1, the first of day 2. Within day 2 the time makes no
  // difference, so + 9 gives block 1 and not block 2. Timestamps before the genesis day give block
  // 0.
  const Case cases[] = {
      {day, 0},
      {day + DAY, 0},
      {day + 2 * DAY, 1},
      {day + 2 * DAY + 9, 1},
      {day + 4 * DAY, 1},
      {day + 5 * DAY + 100, 3},
      {day + 500 * DAY, 3},
      {0, 0},
      {day - 30 * DAY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timestamp);
    EXPECT_EQ(c.blockIndex, root->getTimestampLowerBoundBlockIndex(c.timestamp));
  }

  // A far-future timestamp starts at the top block's day: no walk over empty days.
  size_t reads = faults.reads;
  EXPECT_EQ(3u, root->getTimestampLowerBoundBlockIndex(uint64_t{1} << 62));
  // Walking back one day at a time from 2^62 would take an enormous number of reads; a bound of
  // four shows that the search starts near the top.
  EXPECT_LE(faults.reads - reads, 4u);
}

TEST_F(DatabaseBlockchainCacheTest, TimestampIntervalsCostFollowsTheChain) {
  const uint64_t base = currency.genesisBlock().timestamp;
  std::vector<Crypto::Hash> hashes;
  // 90000 is more than one day, so the third block falls on the day after the two that share a
  // timestamp.
  for (uint64_t offset : {5u, 5u, 90000u}) {
    TestBlockPlan plan;
    plan.timestamp = base + offset;
    hashes.push_back(pushTestBlock(*root, plan).blockHash);
  }

  struct Case {
    uint64_t first;
    uint64_t seconds;
    std::vector<Crypto::Hash> expected;
  };
  // The interval includes its first second and excludes its end: base + 6 with 89994 seconds stops
  // just short of base + 90000, and one second more reaches it. With ~0ull seconds the sum of
  // start and length would wrap around, so it has to be treated as open-ended.
  const std::vector<Case> cases = {
      {0, ~0ull, hashes},
      {base + 5, ~0ull, hashes},
      {base + 6, ~0ull, {hashes[2]}},
      {~0ull - 10, ~0ull, {}},
      {base + 5, 1, {hashes[0], hashes[1]}},
      {base + 6, 89994, {}},
      {base + 6, 89995, {hashes[2]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " + " << c.seconds);
    // Keys are counted and not calls, because one call can ask for many keys at once.
    size_t keys = faults.keysRead;
    EXPECT_EQ(c.expected, root->getBlockIndexesByTimestamp(c.first, c.seconds));
    // Two days hold blocks: at most their seconds and one record per day up to the clock.
    uint64_t daysToNow = static_cast<uint64_t>(std::time(nullptr)) / DAY + 2;
    EXPECT_LE(faults.keysRead - keys, 2 * DAY + daysToNow + 10);
  }
}

// Outputs of amount 70 in blocks 1, 1, 4 and 7.
class KeyOutputsTest : public DatabaseBlockchainCacheTest {
protected:
  // Global indexes 0 and 1 belong to block 1, index 2 to block 4 and index 3 to block 7. The
  // blocks between carry no output of 70, and the next block a test pushes has index 8.
  void SetUp() override {
    pushTestBlock(*root, minerPaying({70, 70}));
    pushTestBlocks(*root, 2);
    pushTestBlock(*root, minerPaying({70}));
    pushTestBlocks(*root, 2);
    pushTestBlock(*root, minerPaying({70}));
  }
};

TEST_F(KeyOutputsTest, CountsBelowABlock) {
  // Entry i counts the outputs in blocks below i. Block 1 therefore shows first at entry 2, block
  // 4 at 5 and block 7 at 8; an index beyond the top gives the full count.
  const uint32_t expected[] = {0, 0, 2, 2, 2, 3, 3, 3, 4, 4};
  for (uint32_t blockIndex = 0; blockIndex < 10; ++blockIndex) {
    SCOPED_TRACE(blockIndex);
    EXPECT_EQ(expected[blockIndex], root->getKeyOutputsCountForAmount(70, blockIndex));
  }
  EXPECT_EQ(0u, root->getKeyOutputsCountForAmount(71, 8));
}

TEST_F(KeyOutputsTest, ExtractionAnswersInRequestOrder) {
  struct Case {
    std::vector<uint32_t> globalIndexes;
    ExtractOutputKeysResult result;
    std::vector<Crypto::PublicKey> keys;
  };
  // Keys follow the request, repeats included. In the last case index 4 does not exist: the
  // extraction stops there, the key found for 1 stays in the result, and 3 is not reached.
  const std::vector<Case> cases = {
      {{0, 1, 2, 3},
       ExtractOutputKeysResult::SUCCESS,
       {minerOutputKey(1, 0), minerOutputKey(1, 1), minerOutputKey(4, 0), minerOutputKey(7, 0)}},
      {{2, 2}, ExtractOutputKeysResult::SUCCESS, {minerOutputKey(4, 0), minerOutputKey(4, 0)}},
      {{1, 4, 3}, ExtractOutputKeysResult::INVALID_GLOBAL_INDEX, {minerOutputKey(1, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.globalIndexes));
    std::vector<Crypto::PublicKey> keys;
    EXPECT_EQ(c.result, root->extractKeyOutputKeys(70, c.globalIndexes, keys));
    EXPECT_EQ(c.keys, keys);
  }

  std::vector<PackedOutIndex> positions;
  logger.messages.clear();
  EXPECT_EQ(ExtractOutputKeysResult::INVALID_GLOBAL_INDEX, root->extractKeyOutputIndexes(70, {0, 9}, positions));
  EXPECT_TRUE(logger.has(Logging::ERROR, "extractKeyOtputIndexes failed: failed to read database"));
}

TEST_F(KeyOutputsTest, TheVisitorSeesOnlyTheOutputAtItsIndex) {
  // Output indexes 1, 0, 1, 0, 1: the one record handed on grows and shrinks.
  const std::vector<uint32_t> globalIndexes = {1, 0, 1, 2, 1};
  const std::vector<Crypto::PublicKey> expectedKeys = {minerOutputKey(1, 1), minerOutputKey(1, 0), minerOutputKey(1, 1),
                                                       minerOutputKey(4, 0), minerOutputKey(1, 1)};
  // Counts the calls and also picks the expected entry; at() throws if the visitor is called more
  // often than there are indexes.
  size_t visits = 0;
  auto result = root->extractKeyOutputs(
      70, 8, globalIndexes, [&](const CachedTransactionInfo& transaction, PackedOutIndex index, uint32_t globalIndex) {
        EXPECT_EQ(globalIndexes.at(visits), globalIndex);
        // The record is cut right after the requested output, so the visitor finds that output at
        // the back.
        EXPECT_EQ(size_t{index.outputIndex()} + 1, transaction.outputs.size());
        for (size_t i = 0; i + 1 < transaction.outputs.size(); ++i) {
          // Earlier places hold default keys. A key left there from a previous visit would show
          // that the shared record was not cleared.
          EXPECT_EQ(Crypto::PublicKey(), std::get<KeyOutput>(transaction.outputs[i]).key)
              << "entry " << i << " of visit " << visits;
        }
        EXPECT_EQ(expectedKeys.at(visits), std::get<KeyOutput>(transaction.outputs.back()).key);
        ++visits;
        return ExtractOutputKeysResult::SUCCESS;
      });
  EXPECT_EQ(ExtractOutputKeysResult::SUCCESS, result);
  EXPECT_EQ(globalIndexes.size(), visits);
}

TEST_F(KeyOutputsTest, LockedOutputIsReportedWithItsIndex) {
  pushTestBlock(*root, blockWith({testTransaction({1}, {70}, 100)}));
  std::vector<Crypto::PublicKey> keys;
  logger.messages.clear();
  // The new output is in block 8 and has global index 4. Index 3 comes first and is delivered,
  // then the locked one ends the call, so one key remains in the result.
  EXPECT_EQ(ExtractOutputKeysResult::OUTPUT_LOCKED, root->extractKeyOutputKeys(70, 8, {3, 4}, keys));
  EXPECT_EQ(1u, keys.size());
  EXPECT_TRUE(logger.has(Logging::DEBUG, "extractKeyOutputKeys: output 4 is locked"));
}

TEST_F(KeyOutputsTest, RandomOutputsAreOldEnoughAndEachOnce) {
  const uint32_t window = static_cast<uint32_t>(currency.minedMoneyUnlockWindow());
  struct Case {
    uint32_t referenceBlock;
    std::set<uint32_t> usable;
  };
  // An output of block b becomes usable at reference block b + window: none at window, block 1 at
  // window + 1, block 4 at window + 4, block 7 at window + 7.
  const Case cases[] = {
      {window, {}}, {window + 1, {0, 1}}, {window + 3, {0, 1}}, {window + 4, {0, 1, 2}}, {window + 7, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.referenceBlock);
    for (int round = 0; round < 20; ++round) {
      // Ten are asked for and at most four are usable, so each usable index has to come back
      // whatever the random order. Repeated rounds give different orders a chance.
      std::vector<uint32_t> drawn = root->getRandomOutsByAmount(70, 10, c.referenceBlock);
      EXPECT_EQ(c.usable, std::set<uint32_t>(drawn.begin(), drawn.end()));
      // The set drops duplicates, so equal sizes prove that no index was drawn twice.
      EXPECT_EQ(c.usable.size(), drawn.size());
    }
  }
  // Fewer asked than usable: still distinct and usable.
  std::vector<uint32_t> two = root->getRandomOutsByAmount(70, 2, window + 7);
  EXPECT_EQ(2u, std::set<uint32_t>(two.begin(), two.end()).size());
}

// The last draw can be cut short by the end of the sequence; the usable indexes it drew count.
TEST_F(KeyOutputsTest, ADrawCutShortKeepsItsUsableIndexes) {
  const uint32_t window = static_cast<uint32_t>(currency.minedMoneyUnlockWindow());
  // Global indexes 4 and 5 stay locked.
  pushTestBlock(*root, blockWith({testTransaction({1}, {70, 70}, 1000)}));
  // Six outputs exist and five are asked for, so the draw has to pass over the locked 4 and 5 and
  // runs out of candidates with four in hand. Where the locked ones turn up is random, hence the
  // many rounds.
  for (int round = 0; round < 30; ++round) {
    std::vector<uint32_t> drawn = root->getRandomOutsByAmount(70, 5, window + 8);
    EXPECT_EQ((std::set<uint32_t>{0, 1, 2, 3}), std::set<uint32_t>(drawn.begin(), drawn.end()));
    EXPECT_EQ(4u, drawn.size());
  }
}

TEST_F(DatabaseBlockchainCacheTest, ShortWindowsWithAndWithoutGenesis) {
  TestBlockPlan plan;
  plan.timestamp = 1000;
  pushTestBlock(*root, plan);
  // Three are asked for, but without the genesis block there is just block 1 to give.
  EXPECT_THAT(root->getLastTimestamps(3, 1, false), ElementsAre(1000));
  EXPECT_THAT(root->getLastTimestamps(3, 1, true), ElementsAre(currency.genesisBlock().timestamp, 1000));
  EXPECT_THAT(root->getLastTimestamps(0, 1, true), IsEmpty());
  // The same windows must come out when the segment has been loaded from the database instead of
  // built by pushes.
  reopen();
  EXPECT_THAT(root->getLastTimestamps(3, 1, false), ElementsAre(1000));
  EXPECT_THAT(root->getLastTimestamps(3, 1, true), ElementsAre(currency.genesisBlock().timestamp, 1000));
  // The top is block 1, so there is no block 2 to compute from.
  EXPECT_THROW(root->getDifficultyForNextBlock(2), std::out_of_range);
}

TEST_F(DatabaseBlockchainCacheTest, LongWindowsJoinTheDatabaseAndTheRecentBlocks) {
  for (uint32_t i = 1; i <= 5000; ++i) {
    TestBlockPlan plan;
    // The timestamp tells the block index, so a window shifted by one block shows in the
    // comparison.
    plan.timestamp = 100000 + i;
    plan.minerOutputs = {};
    pushTestBlock(*root, plan);
  }
  auto expectedWindow = [](uint32_t first, uint32_t last) {
    std::vector<uint64_t> timestamps;
    for (uint32_t i = first; i <= last; ++i) {
      timestamps.push_back(100000 + i);
    }
    return timestamps;
  };

  size_t keys = faults.keysRead;
  EXPECT_EQ(expectedWindow(3801, 5000), root->getLastTimestamps(1200, 5000, false));
  // 1200 timestamps ending at 5000 begin at 3801. The newest 1000 blocks, 4001 to 5000, are in
  // memory, which leaves 200 keys to read.
  EXPECT_EQ(200u, faults.keysRead - keys) << "blocks 3801 to 4000 from the database, the rest from memory";
  EXPECT_EQ(expectedWindow(4001, 4100), root->getLastTimestamps(100, 4100, false));
  // This window lies wholly below the blocks held in memory, while the one before lies wholly
  // within them.
  EXPECT_EQ(expectedWindow(3000, 3100), root->getLastTimestamps(101, 3100, false));
  EXPECT_EQ(expectedWindow(3801, 5000), root->getLastTimestamps(1200, 9000, false)) << "above the top reads the top";
  uint64_t difficulty = root->getDifficultyForNextBlock();

  reopen();
  // Taken anew because the loading itself reads keys.
  keys = faults.keysRead;
  EXPECT_EQ(expectedWindow(3801, 5000), root->getLastTimestamps(1200, 5000, false));
  EXPECT_EQ(200u, faults.keysRead - keys) << "the newest 1000 records were loaded with the segment";
  EXPECT_EQ(expectedWindow(4001, 4100), root->getLastTimestamps(100, 4100, false));
  EXPECT_EQ(expectedWindow(3000, 3100), root->getLastTimestamps(101, 3100, false));
  EXPECT_EQ(difficulty, root->getDifficultyForNextBlock());
}

TEST_F(DatabaseBlockchainCacheTest, RestartedSegmentAnswersItsFirstWindowFromTheCache) {
  for (uint32_t i = 1; i <= 40; ++i) {
    TestBlockPlan plan;
    plan.timestamp = 100000 + 7 * i;
    plan.minerOutputs = {};
    pushTestBlock(*root, plan);
  }
  // Answers of the segment that pushed the blocks, kept as the expected values for the reloaded
  // one.
  const std::vector<uint64_t> timestamps = root->getLastTimestamps(17);
  const std::vector<uint64_t> sizes = root->getLastBlocksSizes(30, 40, true);
  const uint64_t difficulty = root->getDifficultyForNextBlock();

  reopen();
  const size_t keys = faults.keysRead;
  const size_t reads = faults.reads;
  EXPECT_EQ(timestamps, root->getLastTimestamps(17));
  EXPECT_EQ(sizes, root->getLastBlocksSizes(30, 40, true));
  EXPECT_EQ(difficulty, root->getDifficultyForNextBlock());
  EXPECT_EQ(std::vector<uint64_t>{currency.genesisBlock().timestamp}, root->getLastTimestamps(1, 0, true))
      << "the genesis block is cached too";
  EXPECT_EQ(keys, faults.keysRead);
  EXPECT_EQ(reads, faults.reads);

  // The cache goes on from the loaded records: the next block's window still reads nothing.
  TestBlockPlan plan;
  plan.timestamp = 100000 + 7 * 41;
  plan.minerOutputs = {};
  pushTestBlock(*root, plan);
  // Taken after the push, whose own reads are not what is measured here.
  const size_t keysAfterPush = faults.keysRead;
  EXPECT_EQ(100000u + 7 * 41, root->getLastTimestamps(1).back());
  EXPECT_EQ(keysAfterPush, faults.keysRead);
}

TEST(DatabaseDifficultyTest, AboveTheHeightOfVersionThreeVersionThreeRules) {
  Logging::LoggerGroup logger(Logging::ERROR);
  CoinParameters currency = testCoinParametersBuilder(logger)
                                .upgradeHeight(2, 1)
                                .upgradeHeight(3, 2)
                                .upgradeHeight(4, 3)
                                .upgradeHeight(5, 4)
                                .build();
  // The directory is declared before the store, so it is destroyed after it and the files outlive
  // their user.
  TemporaryDirectory directory;
  RocksDBWrapper store(logger);
  store.init(makeTestDataBaseConfig(directory.path()));
  {
    DatabaseBlockchainCacheFactory factory(store, logger);
    std::unique_ptr<IBlockchainCache> root = factory.createRootBlockchainCache(currency);
    for (uint32_t i = 1; i <= 8; ++i) {
      TestBlockPlan plan;
      plan.timestamp = currency.genesisBlock().timestamp + 120 * i;
      // Unequal difficulties keep the cumulative values from forming an even line, so a window of
      // the wrong blocks is more likely to change the result.
      plan.difficulty = 1000 + i;
      pushTestBlock(*root, plan);
    }
    const uint32_t blockIndex = 8;
    // At block 8 the upgrade to version 5 has long been passed, yet both the window length and the
    // formula are taken for version 3, and the root has to arrive at the same number.
    size_t count = static_cast<size_t>(currency.difficultyBlockCount(3, blockIndex));
    uint64_t expected = currency.nextDifficulty(3, blockIndex, root->getLastTimestamps(count, blockIndex, false),
                                                root->getLastCumulativeDifficulties(count, blockIndex, false));
    EXPECT_EQ(expected, root->getDifficultyForNextBlock(blockIndex));
  }
  // The inner scope has ended by now, so the root and the factory, which use the store, are gone
  // before it shuts down.
  store.shutdown();
}

TEST(DatabaseBlockchainCacheFactoryTest, MemorySegmentsStartEmptyAtTheGivenIndex) {
  Logging::LoggerGroup logger(Logging::ERROR);
  CoinParameters currency = makeTestCoinParameters(logger);
  TemporaryDirectory directory;
  RocksDBWrapper store(logger);
  store.init(makeTestDataBaseConfig(directory.path()));
  {
    DatabaseBlockchainCacheFactory factory(store, logger);
    std::unique_ptr<IBlockchainCache> root = factory.createRootBlockchainCache(currency);
    pushTestBlocks(*root, 3);
    // Blocks 0 to 3 are in the root, so 4 is the next index. The new segment gets the root as its
    // parent but holds no block yet.
    std::unique_ptr<IBlockchainCache> segment = factory.createBlockchainCache(currency, root.get(), 4);
    EXPECT_EQ(root.get(), segment->getParent());
    EXPECT_EQ(4u, segment->getStartBlockIndex());
    EXPECT_EQ(0u, segment->getBlockCount());
    // The link goes one way at first: the segment knows its parent, while the root does not list
    // it as a child until the caller adds it.
    EXPECT_EQ(0u, root->getChildCount()) << "linking is the caller's";
    EXPECT_NE(nullptr, dynamic_cast<DatabaseBlockchainCache*>(root.get()));
  }
  store.shutdown();
}

} // namespace
} // namespace Testing
} // namespace Quorvane
