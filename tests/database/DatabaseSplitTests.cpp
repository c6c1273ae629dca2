// A split leaves the database as if only the kept blocks had ever been pushed.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rocksdb/db.h>
#include <rocksdb/iterator.h>

#include "core/TestBlocks.h"
#include "core/TestCoinParameters.h"
#include "database/DBUtils.h"
#include "database/DatabaseBlockchainCacheFactory.h"
#include "database/DatabaseTestSupport.h"
#include "database/FaultInjectingDataBase.h"
#include "database/RocksDBWrapper.h"
#include "logging/LoggerGroup.h"

namespace Quorvane {
namespace Testing {
namespace {

using testing::ElementsAre;
constexpr uint64_t DAY = 86400;

// A database root in its own temporary directory.
class TestDatabase {
public:
  // Creating the root already writes through the fault injector, so faults.writes is not 0 when
  // the first block is pushed.
  TestDatabase(const CoinParameters& currency, Logging::ILogger& logger)
      : currency(currency), store(logger), faults(store), factory(faults, logger) {
    store.init(config);
    root = factory.createRootBlockchainCache(currency);
  }

  ~TestDatabase() {
    root.reset();
    store.shutdown();
  }

  // Every record but the amount ordinals, which a split keeps by design, and the counts an
  // emptied amount or payment id keeps at 0.
  std::map<std::string, std::string> records() {
    // RocksDB itself reads the files, so the store is closed meanwhile. The root is replaced on
    // the way, and pointers to the old one must not be used after this call.
    root.reset();
    store.shutdown();
    std::map<std::string, std::string> result;
    rocksdb::DB* handle = nullptr;
    rocksdb::Status status =
        rocksdb::DB::OpenForReadOnly(rocksdb::Options(), RocksDBWrapper::getDataDir(config), &handle);
    EXPECT_TRUE(status.ok()) << status.ToString();
    std::unique_ptr<rocksdb::DB> db(handle);
    std::unique_ptr<rocksdb::Iterator> iterator(db->NewIterator(rocksdb::ReadOptions()));
    for (iterator->SeekToFirst(); iterator->Valid(); iterator->Next()) {
      std::string key = iterator->key().ToString();
      std::string value = iterator->value().ToString();
      // The character at offset 11 tells the kind of record. Keys of 11 bytes or fewer get 0,
      // match no filter below and are kept in the result.
      char prefix = key.size() > 11 ? key[11] : 0;
      if (prefix == 'h') {
        continue;
      }
      // A stored count is compared in its serialized form, so only an exact 0 under the same
      // prefix is dropped; a wrong nonzero count still shows up as a difference.
      if ((prefix == 'b' || prefix == 'f') && value == DB::serializeValue(uint32_t{0}, std::string(1, prefix))) {
        continue;
      }
      result.emplace(std::move(key), std::move(value));
    }
    // The iterator must go before its database, and the database before the store opens the
    // directory again.
    iterator.reset();
    db.reset();
    store.init(config);
    root = factory.createRootBlockchainCache(currency);
    return result;
  }

  // Held by reference, so the currency must outlive this object.
  const CoinParameters& currency;
  TemporaryDirectory directory;
  DataBaseConfig config = makeTestDataBaseConfig(directory.path());
  RocksDBWrapper store;
  FaultInjectingDataBase faults;
  DatabaseBlockchainCacheFactory factory;
  std::unique_ptr<IBlockchainCache> root;
};

// One chain and the place to cut it. Block splitIndex is the first to move, and plans[0] describes
// block 1, since block 0 is the genesis block. The plans are a function because the start of the
// day is known only once the currency exists.
struct SplitCase {
  const char* name;
  // Plans of blocks 1, 2, ...
  std::function<std::vector<TestBlockPlan>(uint64_t dayStart)> plans;
  uint32_t splitIndex;
};

// Makes one plan per offset, in the given order: stamped(day, {10, 20}) puts block 1 at day + 10
// and block 2 at day + 20.
std::vector<TestBlockPlan> stamped(uint64_t first, std::vector<uint64_t> offsets) {
  std::vector<TestBlockPlan> plans;
  for (uint64_t offset : offsets) {
    TestBlockPlan plan;
    plan.timestamp = first + offset;
    plans.push_back(plan);
  }
  return plans;
}

const SplitCase splitCases[] = {
    {"atTheTop",
     [](uint64_t day) {
       return stamped(day, {10, 20, 30, 40, 50});
     },
     5},
    {"twoMovedBlocksWithOneTimestamp",
     [](uint64_t day) {
       // Blocks 3, 4 and 5 share day + 70, but only 4 and 5 move, so the record for that timestamp
       // must shrink to block 3 rather than vanish.
       return stamped(day, {10, 20, 70, 70, 70});
     },
     4},
    {"threeTransactionsWithOnePaymentId",
     [](uint64_t day) {
       // Block 2 keeps one transaction with the payment id, while two in block 3 and one in block
       // 4 move; the count has to fall from 4 to 1.
       std::vector<TestBlockPlan> plans = stamped(day, {10, 20, 30, 40});
       const Crypto::Hash paymentId = testPaymentId(8);
       plans[1].transactions = {testTransaction({1}, {10}, 0, paymentId)};
       plans[2].transactions = {testTransaction({2}, {10}, 0, paymentId), testTransaction({3}, {10}, 0, paymentId)};
       plans[3].transactions = {testTransaction({4}, {11}, 0, paymentId), testTransaction({5}, {10})};
       return plans;
     },
     3},
    {"anAmountWhoseOutputsAllMove",
     [](uint64_t day) {
       // The amount 12345 first appears in block 3 and again in block 4. Both move, so its count
       // in the root falls to 0.
       std::vector<TestBlockPlan> plans = stamped(day, {10, 20, 30, 40});
       plans[2].minerOutputs = {12345, 100};
       plans[3].transactions = {testTransaction({6}, {12345, 12345})};
       return plans;
     },
     3},
    {"aCutInsideADayAndAcrossAnEmptyDay",
     [](uint64_t day) {
       // Blocks 1 and 2 stay and block 3 moves, all within the first day. The second day has no
       // blocks, and blocks 4 and 5 fall on the third and fourth.
       return stamped(day, {10, 20, 30, 2 * DAY + 5, 3 * DAY + 5});
     },
     3},
    {"aCutAtTheFirstBlockOfADay",
     [](uint64_t day) {
       // Block 2 opens the second day, so that day leaves the root entirely, as does the third,
       // which block 4 begins at its first second.
       return stamped(day, {10, DAY + 1, DAY + 2, 2 * DAY});
     },
     2},
    {"timestampsOutOfOrder",
     [](uint64_t day) {
       // Block 2, which stays, is stamped later than blocks 3 and 4, which move, so the cut has to
       // go by index and not by time.
       return stamped(day, {10, 2 * DAY, DAY, 20, 3 * DAY});
     },
     3},
};

class DatabaseSplitTest : public testing::TestWithParam<SplitCase> {
protected:
  Logging::LoggerGroup logger{Logging::ERROR};
  CoinParameters currency = makeTestCoinParameters(logger);
  // Integer division rounds the genesis timestamp down to the start of its day, so an offset of
  // DAY + 1 is sure to fall on the next day.
  uint64_t day = currency.genesisBlock().timestamp / DAY * DAY;
};

// Pushes the whole chain into one database and only the blocks below the cut into another, splits
// the first, and expects both to answer alike and hold the same records. Pushing the moved blocks
// again must then keep them equal.
TEST_P(DatabaseSplitTest, LeavesTheDatabaseOfTheKeptBlocks) {
  const SplitCase& test = GetParam();
  std::vector<TestBlockPlan> plans = test.plans(day);

  TestDatabase whole(currency, logger);
  TestDatabase kept(currency, logger);
  std::vector<Crypto::Hash> hashes;
  for (size_t i = 0; i < plans.size(); ++i) {
    hashes.push_back(pushTestBlock(*whole.root, plans[i]).blockHash);
    // plans[i] is block i + 1, so with splitIndex 3 only blocks 1 and 2 go into the second
    // database.
    if (i + 1 < test.splitIndex) {
      pushTestBlock(*kept.root, plans[i]);
    }
  }

  std::unique_ptr<IBlockchainCache> upper = whole.root->split(test.splitIndex);
  // Takes off the two writes of creating the root and one for each pushed block: with five plans,
  // 7 come before the split and the total must be 8.
  EXPECT_EQ(1u, whole.faults.writes - (1 + 1 + plans.size())) << "the whole split is one write";
  EXPECT_EQ(test.splitIndex - 1, whole.root->getTopBlockIndex());
  EXPECT_EQ(kept.root->getTopBlockHash(), whole.root->getTopBlockHash());
  EXPECT_EQ(kept.root->getTransactionCount(), whole.root->getTransactionCount());
  EXPECT_EQ(test.splitIndex, upper->getStartBlockIndex());
  EXPECT_EQ(plans.size(), upper->getTopBlockIndex());
  for (uint32_t index = test.splitIndex; index <= plans.size(); ++index) {
    EXPECT_EQ(hashes[index - 1], upper->getBlockHash(index));
  }
  EXPECT_EQ(1u, whole.root->getChildCount());

  // What the segments tell must not depend on how the root came to end where it does.
  for (uint64_t amount : {uint64_t{10}, uint64_t{100}, uint64_t{12345}}) {
    EXPECT_EQ(kept.root->getKeyOutputsCountForAmount(amount, 100),
              whole.root->getKeyOutputsCountForAmount(amount, 100));
  }
  EXPECT_EQ(kept.root->getTransactionHashesByPaymentId(testPaymentId(8)),
            whole.root->getTransactionHashesByPaymentId(testPaymentId(8)));
  EXPECT_EQ(kept.root->getTimestampLowerBoundBlockIndex(day + 3 * DAY),
            whole.root->getTimestampLowerBoundBlockIndex(day + 3 * DAY));

  // The upper segment is released before records() destroys the root it was split from.
  upper.reset();
  whole.root->deleteChild(nullptr);
  std::map<std::string, std::string> wholeRecords = whole.records();
  std::map<std::string, std::string> keptRecords = kept.records();
  EXPECT_EQ(keptRecords.size(), wholeRecords.size());
  // Missing and changed records are looked for first, left-over ones in the second loop. Failures
  // name just the kind of record.
  for (const auto& [key, value] : keptRecords) {
    auto found = wholeRecords.find(key);
    if (found == wholeRecords.end()) {
      ADD_FAILURE() << "missing record of prefix " << (key.size() > 11 ? key[11] : '?');
    } else if (found->second != value) {
      ADD_FAILURE() << "different record of prefix " << (key.size() > 11 ? key[11] : '?');
    }
  }
  for (const auto& [key, value] : wholeRecords) {
    if (keptRecords.count(key) == 0) {
      ADD_FAILURE() << "left-over record of prefix " << (key.size() > 11 ? key[11] : '?');
    }
  }

  // Pushing the moved blocks again numbers them as the first time.
  for (size_t i = test.splitIndex - 1; i < plans.size(); ++i) {
    // Starts at block splitIndex, on the roots that records() has just reopened, so the numbering
    // must come from what is stored and not from memory left by the split.
    pushTestBlock(*whole.root, plans[i]);
    pushTestBlock(*kept.root, plans[i]);
  }
  EXPECT_EQ(kept.records(), whole.records());
}

INSTANTIATE_TEST_SUITE_P(Split, DatabaseSplitTest, testing::ValuesIn(splitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

class DatabaseSplitLinksTest : public testing::Test {
protected:
  Logging::LoggerGroup logger{Logging::ERROR};
  CoinParameters currency = makeTestCoinParameters(logger);
};

TEST_F(DatabaseSplitLinksTest, TheNewSegmentTakesOverTheFormerChildren) {
  TestDatabase database(currency, logger);
  pushTestBlocks(*database.root, 5);
  // The branch starts at 6, right above the root's top block 5. After split(3) blocks 3 to 5
  // belong to the upper segment, so the branch must hang from that one.
  std::unique_ptr<IBlockchainCache> branch = database.factory.createBlockchainCache(currency, database.root.get(), 6);
  database.root->addChild(branch.get());
  pushTestBlock(*branch);

  std::unique_ptr<IBlockchainCache> upper = database.root->split(3);
  EXPECT_EQ(upper.get(), branch->getParent());
  EXPECT_EQ(1u, upper->getChildCount());
  EXPECT_EQ(1u, database.root->getChildCount());
  EXPECT_TRUE(database.root->deleteChild(upper.get()));
  // The branch still sees its whole chain.
  EXPECT_EQ(database.root->getBlockHash(2), branch->getBlockHash(2));
  EXPECT_EQ(upper->getBlockHash(5), branch->getBlockHash(5));
  // Seven is one transaction for each of the blocks 0 to 6, summed across all three segments.
  EXPECT_EQ(7u, branch->getAlreadyGeneratedTransactions(6));
}

TEST_F(DatabaseSplitLinksTest, AFailedSplitLeavesEverythingAsStored) {
  TestDatabase database(currency, logger);
  for (int i = 0; i < 4; ++i) {
    pushTestBlock(*database.root, blockWith({testTransaction({static_cast<uint32_t>(i + 1)}, {900})}));
  }
  // The split's write is made to fail, and the root must then still have its old top, children and
  // transaction count: the genesis transaction plus two in each of four blocks, 9 in all.
  database.faults.failWrites = true;
  EXPECT_THROW(database.root->split(2), std::runtime_error);
  database.faults.failWrites = false;
  EXPECT_EQ(4u, database.root->getTopBlockIndex());
  EXPECT_EQ(0u, database.root->getChildCount());
  EXPECT_EQ(9u, database.root->getTransactionCount());

  PushedTestBlock next = pushTestBlock(*database.root, blockWith({testTransaction({9}, {900})}));
  std::vector<uint32_t> globalIndexes;
  ASSERT_TRUE(database.root->getTransactionGlobalIndexes(next.transactionHashes[0], globalIndexes));
  // The four earlier outputs of 900 hold indexes 0 to 3, so the next gets 4. Had the failed split
  // lowered the count in memory to the one output of block 1, it would get 1.
  EXPECT_THAT(globalIndexes, ElementsAre(4));
  EXPECT_EQ(11u, database.root->getTransactionCount());

  // The genesis block cannot be split off, and after the last push the top is 5, so 6 lies just
  // past the end.
  EXPECT_THROW(database.root->split(0), std::out_of_range);
  EXPECT_THROW(database.root->split(6), std::out_of_range);
}

} // namespace
} // namespace Testing
} // namespace Quorvane
