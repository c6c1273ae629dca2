/*
 * Exercises the chain database's batches at two levels. The first tests look only at what a batch
 * holds: the raw entries and keys a write batch yields for its builder calls, and the raw keys a
 * read batch asks for, compared with entries made through serializeKey and serializeKeyValue. The
 * fixture tests then push batches through a RocksDBWrapper on a temporary directory: a write batch
 * is built and written, a read batch collects requests, is read, and hands over its findings
 * through extractResult. Some of them write hand-made raw values to pin how odd or unparsable
 * stored data is treated.
 */
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/BlockchainReadBatch.h"
#include "database/BlockchainWriteBatch.h"
#include "database/DBUtils.h"
#include "database/DatabaseTestSupport.h"
#include "database/DatabaseVersionBatches.h"
#include "database/RocksDBWrapper.h"
#include "support/FilledHash.h"

namespace Quorvane {
namespace Testing {
namespace {

using namespace DB;

// Fills the whole image with one byte, so images made from different bytes differ and a test can
// name an image by a single number.
Crypto::KeyImage filledKeyImage(uint8_t byte) {
  Crypto::KeyImage image;
  std::memset(image.data, byte, sizeof(image.data));
  return image;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Keys = std::vector<std::string>;

// Puts and deletes are compared as vectors, so the order in which a builder emits its entries is
// part of what is checked, not just the set of them.
TEST(BlockchainWriteBatchTest, BuildersProduceTheTabledEntries) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each one
    // carries its own arguments.
    void (*build)(BlockchainWriteBatch&);
    Pairs puts;
    Keys deletes;
  };
  // The totals passed to the builders are the counts after the change. Inserting a payment id
  // transaction with total 1 therefore uses ordinal 1 - 1 = 0, while removing one with 0 left
  // deletes ordinal 0, the first one past the remaining count.
  const Case cases[] = {
      {"new amounts {5, 20} with total 12 take ordinals 10 and 11",
       [](BlockchainWriteBatch& b) {
         // The amounts are given in descending order on purpose: the expected entries have 5
         // before 20, so the builder must sort them. The first ordinal is the total less the
         // number of new amounts, 12 - 2 = 10.
         b.insertKeyOutputAmounts({20, 5}, 12);
       },
       {serializeKeyValue(KEY_OUTPUT_AMOUNTS_PREFIX, KEY_OUTPUT_AMOUNTS_COUNT_KEY, uint32_t{12}),
        serializeKeyValue(KEY_OUTPUT_AMOUNTS_PREFIX, uint32_t{10}, uint64_t{5}),
        serializeKeyValue(KEY_OUTPUT_AMOUNTS_PREFIX, uint32_t{11}, uint64_t{20})},
       {}},
      {"three outputs with total 8 take global indexes 5 to 7",
       [](BlockchainWriteBatch& b) {
         // The first index is 8 - 3 = 5, and the outputs keep the order they are given in, unlike
         // the amounts above. The count record for amount 100 comes first and holds the new total
         // 8.
         b.insertKeyOutputGlobalIndexes(100, {PackedOutIndex(1), PackedOutIndex(2), PackedOutIndex(3)}, 8);
       },
       {serializeKeyValue(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, uint64_t{100}, uint32_t{8}),
        serializeKeyValue(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, KeyOutputKey(100, 5), PackedOutIndex(1)),
        serializeKeyValue(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, KeyOutputKey(100, 6), PackedOutIndex(2)),
        serializeKeyValue(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, KeyOutputKey(100, 7), PackedOutIndex(3))},
       {}},
      {"removing 3 outputs down to total 5 deletes global indexes 5 to 7",
       [](BlockchainWriteBatch& b) { b.removeKeyOutputGlobalIndexes(100, 3, 5); },
       {serializeKeyValue(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, uint64_t{100}, uint32_t{5})},
       {serializeKey(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, KeyOutputKey(100, 5)),
        serializeKey(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, KeyOutputKey(100, 6)),
        serializeKey(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, KeyOutputKey(100, 7))}},
      {"first payment id transaction takes ordinal 0",
       [](BlockchainWriteBatch& b) { b.insertPaymentId(filledHash(1), filledHash(9), 1); },
       {serializeKeyValue(PAYMENT_ID_TRANSACTIONS_PREFIX, filledHash(9), uint32_t{1}),
        serializeKeyValue(PAYMENT_ID_TRANSACTIONS_PREFIX, PaymentIdOrdinalKey(filledHash(9), 0), filledHash(1))},
       {}},
      {"removing the last payment id transaction deletes ordinal 0",
       [](BlockchainWriteBatch& b) { b.removePaymentId(filledHash(9), 0); },
       {serializeKeyValue(PAYMENT_ID_TRANSACTIONS_PREFIX, filledHash(9), uint32_t{0})},
       {serializeKey(PAYMENT_ID_TRANSACTIONS_PREFIX, PaymentIdOrdinalKey(filledHash(9), 0))}},
      {"removing block 7 makes 6 the top",
       [](BlockchainWriteBatch& b) { b.removeCachedBlock(filledHash(7), 7); },
       {serializeKeyValue(LAST_BLOCK_INDEX_PREFIX, LAST_BLOCK_INDEX_KEY, uint32_t{6})},
       {serializeKey(CACHED_BLOCK_BY_INDEX_PREFIX, uint32_t{7}),
        serializeKey(TRANSACTION_HASHES_BY_BLOCK_PREFIX, uint32_t{7}),
        serializeKey(BLOCK_INDEX_BY_HASH_PREFIX, filledHash(7))}},
      {"removing spent key images deletes the list, then each image",
       [](BlockchainWriteBatch& b) {
         // Nothing is put here, since no count is kept for key images. Both directions of the
         // mapping must go: block 3 to its list, and each image to its block.
         b.removeSpentKeyImages(3, {filledKeyImage(1), filledKeyImage(2)});
       },
       {},
       {serializeKey(SPENT_KEY_IMAGES_BY_BLOCK_PREFIX, uint32_t{3}),
        serializeKey(BLOCK_INDEX_BY_KEY_IMAGE_PREFIX, filledKeyImage(1)),
        serializeKey(BLOCK_INDEX_BY_KEY_IMAGE_PREFIX, filledKeyImage(2))}},
  };

  for (const Case& c : cases) {
    // Adds the case name to failure messages, as all cases share the same assertion lines.
    SCOPED_TRACE(c.name);
    BlockchainWriteBatch batch;
    c.build(batch);
    // Extraction empties the batch, which is why each list is taken just once here and the
    // repeated calls below must return nothing.
    EXPECT_EQ(c.puts, batch.extractRawDataToInsert());
    EXPECT_EQ(c.deletes, batch.extractRawKeysToRemove());
    // A second extraction is empty.
    EXPECT_TRUE(batch.extractRawDataToInsert().empty());
    EXPECT_TRUE(batch.extractRawKeysToRemove().empty());
  }
}

// The order of the returned keys is fixed by the kind of request, not by the order of the calls,
// and a repeated request adds no second key.
TEST(BlockchainReadBatchTest, KeysComeOnceEachInRequestTableOrder) {
  BlockchainReadBatch empty;
  EXPECT_TRUE(empty.getRawKeys().empty());

  BlockchainReadBatch batch;
  // The calls are deliberately out of the expected order: the transactions count is asked for
  // first but its key comes last, and the spent key images are asked for late but come first.
  // Block 4 is requested twice, so seven calls give six keys.
  batch.requestTransactionsCount()
      .requestLastBlockIndex()
      .requestKeyOutputInfo(1, 2)
      .requestCachedBlock(4)
      .requestCachedBlock(4)
      .requestSpentKeyImagesByBlock(3)
      .requestKeyOutputAmountsCount();
  Keys expected = {serializeKey(SPENT_KEY_IMAGES_BY_BLOCK_PREFIX, uint32_t{3}),
                   serializeKey(CACHED_BLOCK_BY_INDEX_PREFIX, uint32_t{4}),
                   serializeKey(KEY_OUTPUT_INFO_PREFIX, KeyOutputKey(1, 2)),
                   serializeKey(LAST_BLOCK_INDEX_PREFIX, LAST_BLOCK_INDEX_KEY),
                   serializeKey(KEY_OUTPUT_AMOUNTS_PREFIX, KEY_OUTPUT_AMOUNTS_COUNT_KEY),
                   serializeKey(TRANSACTION_BY_HASH_PREFIX, TRANSACTIONS_COUNT_KEY)};
  EXPECT_EQ(expected, batch.getRawKeys());
}

// Gives every test an open database of its own, as gtest builds a new fixture object for each
// test. The member order matters: config is made from the directory's path and database from
// logger, so the members they depend on must be declared, and thus constructed, before them.
// Destruction runs the other way, so the database goes before its logger and the directory goes
// last.
class BlockchainBatchesDatabaseTest : public testing::Test {
protected:
  void SetUp() override { database.init(config); }
  void TearDown() override { database.shutdown(); }

  // Closes the database and opens it again with the same config, so that later reads depend on
  // what the earlier session stored.
  void reopen() {
    database.shutdown();
    database.init(config);
  }

  TemporaryDirectory directory;
  Tests::RecordingLogger logger;
  DataBaseConfig config = makeTestDataBaseConfig(directory.path());
  RocksDBWrapper database{logger};
};

// Absent keys are not an error: the read succeeds, the maps stay empty and the single values keep
// their defaults.
TEST_F(BlockchainBatchesDatabaseTest, NothingFoundLeavesTheResultEmpty) {
  BlockchainReadBatch batch;
  batch.requestCachedBlock(1)
      .requestRawBlock(2)
      .requestKeyOutputInfo(3, 4)
      .requestLastBlockIndex()
      .requestKeyOutputAmountsCount()
      .requestTransactionsCount()
      .requestTransactionHashByPaymentId(filledHash(1), 0);
  // A false result means success here, so the assertion reads as "no error", for writes as well as
  // reads.
  ASSERT_FALSE(database.read(batch));
  BlockchainReadResult result = batch.extractResult();
  EXPECT_TRUE(result.getCachedBlocks().empty());
  EXPECT_TRUE(result.getRawBlocks().empty());
  EXPECT_TRUE(result.getKeyOutputInfo().empty());
  EXPECT_TRUE(result.getTransactionHashesByPaymentIds().empty());
  // The last block index carries a found flag, because 0 is also a valid index. The amounts count
  // below has no such flag, so an absent count reads the same as a count of zero.
  EXPECT_EQ(std::make_pair(uint32_t{0}, false), result.getLastBlockIndex());
  EXPECT_EQ(0u, result.getKeyOutputAmountsCount());
  EXPECT_EQ(std::make_pair(uint64_t{0}, false), result.getTransactionsCount());
  // The extracted batch starts afresh.
  EXPECT_TRUE(batch.getRawKeys().empty());
}

// Writes one record of each kind in a single batch, reopens the database and asks for all of them
// in a single read, so a mix-up between kinds would show as a missing or wrong value.
TEST_F(BlockchainBatchesDatabaseTest, EveryRecordKindReadsBackAfterReopen) {
  CachedBlockInfo block;
  block.blockHash = filledHash(0x10);
  block.timestamp = 1700000000;
  block.cumulativeDifficulty = 123456789;
  block.alreadyGeneratedCoins = 1000000;
  block.alreadyGeneratedTransactions = 3;
  block.blockSize = 500;

  ExtendedTransactionInfo transaction;
  transaction.blockIndex = 1;
  transaction.transactionIndex = 1;
  transaction.transactionHash = filledHash(0x20);
  transaction.unlockTime = 10;
  KeyOutput output;
  output.key.data[0] = 7;
  transaction.outputs = {OutputTarget(output)};
  transaction.globalIndexes = {0};
  // Amount 100 maps to the list of its global indexes, here just index 0, which agrees with the
  // single output stored for that amount below.
  transaction.amountToKeyIndexes = {{100, {0}}};

  KeyOutputInfo outputInfo;
  outputInfo.publicKey = output.key;
  outputInfo.transactionHash = transaction.transactionHash;
  outputInfo.unlockTime = 10;
  outputInfo.outputIndex = 3;

  RawBlock rawBlock;
  // Mixes bytes below and above 0x80 with a zero byte, since the raw block encoding treats high
  // bytes differently and a zero must not end the value. The second transaction is empty, to check
  // that an empty blob keeps its place in the list.
  rawBlock.block = {0x01, 0x80, 0xFF, 0x00};
  rawBlock.transactions = {{0x02, 0x90}, {}};

  // Several of these calls store more than one record. insertCachedBlock also sets the block's
  // transaction hashes, the index by block hash and the last block index, and the calls that take
  // a total also store a count. The reads below ask for those derived records as well as the main
  // ones.
  BlockchainWriteBatch write;
  write.insertCachedBlock(block, 1, {transaction.transactionHash})
      .insertCachedTransaction(transaction, 2)
      .insertClosestTimestampBlockIndex(1699920000, 1)
      .insertKeyOutputAmounts({100}, 1)
      .insertKeyOutputGlobalIndexes(100, {PackedOutIndex(1, 1, 0)}, 1)
      .insertKeyOutputInfo(100, 0, outputInfo)
      .insertPaymentId(transaction.transactionHash, filledHash(0x30), 1)
      .insertRawBlock(1, rawBlock)
      .insertSpentKeyImages(1, {filledKeyImage(0x40)})
      .insertTimestamp(block.timestamp, {block.blockHash});
  ASSERT_FALSE(database.write(write));
  // Without this step the values could still be served by the session that wrote them.
  reopen();

  BlockchainReadBatch read;
  read.requestSpentKeyImagesByBlock(1)
      .requestBlockIndexBySpentKeyImage(filledKeyImage(0x40))
      .requestCachedTransaction(transaction.transactionHash)
      .requestTransactionHashesByBlock(1)
      .requestCachedBlock(1)
      .requestBlockIndexByBlockHash(block.blockHash)
      .requestKeyOutputGlobalIndexesCountForAmount(100)
      .requestKeyOutputGlobalIndexForAmount(100, 0)
      .requestRawBlock(1)
      .requestClosestTimestampBlockIndex(1699920000)
      .requestTransactionCountByPaymentId(filledHash(0x30))
      .requestTransactionHashByPaymentId(filledHash(0x30), 0)
      .requestBlockHashesByTimestamp(block.timestamp)
      .requestKeyOutputInfo(100, 0)
      .requestLastBlockIndex()
      .requestKeyOutputAmountsCount()
      .requestTransactionsCount();
  ASSERT_FALSE(database.read(read));
  BlockchainReadResult result = read.extractResult();

  EXPECT_EQ(std::vector<Crypto::KeyImage>{filledKeyImage(0x40)}, result.getSpentKeyImagesByBlock().at(1));
  EXPECT_EQ(1u, result.getBlockIndexesBySpentKeyImages().at(filledKeyImage(0x40)));
  const ExtendedTransactionInfo& transactionBack = result.getCachedTransactions().at(transaction.transactionHash);
  EXPECT_EQ(transaction.amountToKeyIndexes, transactionBack.amountToKeyIndexes);
  EXPECT_EQ(transaction.globalIndexes, transactionBack.globalIndexes);
  EXPECT_EQ(transaction.unlockTime, transactionBack.unlockTime);
  // This list is the third argument of insertCachedBlock, not something taken from the cached
  // transaction.
  EXPECT_EQ(std::vector<Crypto::Hash>{transaction.transactionHash}, result.getTransactionHashesByBlocks().at(1));
  const CachedBlockInfo& blockBack = result.getCachedBlocks().at(1);
  EXPECT_EQ(block.blockHash, blockBack.blockHash);
  EXPECT_EQ(block.timestamp, blockBack.timestamp);
  EXPECT_EQ(block.cumulativeDifficulty, blockBack.cumulativeDifficulty);
  EXPECT_EQ(block.alreadyGeneratedCoins, blockBack.alreadyGeneratedCoins);
  EXPECT_EQ(block.alreadyGeneratedTransactions, blockBack.alreadyGeneratedTransactions);
  EXPECT_EQ(block.blockSize, blockBack.blockSize);
  EXPECT_EQ(1u, result.getBlockIndexesByBlockHashes().at(block.blockHash));
  EXPECT_EQ(1u, result.getKeyOutputGlobalIndexesCountForAmounts().at(100));
  EXPECT_EQ(PackedOutIndex(1, 1, 0), result.getKeyOutputGlobalIndexesForAmounts().at(KeyOutputKey(100, 0)));
  EXPECT_EQ(rawBlock.block, result.getRawBlocks().at(1).block);
  // The comparison covers the number of transactions too, so the empty second one must come back
  // as an entry of its own.
  EXPECT_EQ(rawBlock.transactions, result.getRawBlocks().at(1).transactions);
  EXPECT_EQ(1u, result.getClosestTimestampBlockIndex().at(1699920000));
  EXPECT_EQ(1u, result.getTransactionCountByPaymentIds().at(filledHash(0x30)));
  EXPECT_EQ(transaction.transactionHash,
            result.getTransactionHashesByPaymentIds().at(PaymentIdOrdinalKey(filledHash(0x30), 0)));
  EXPECT_EQ(std::vector<Crypto::Hash>{block.blockHash}, result.getBlockHashesByTimestamp().at(block.timestamp));
  const KeyOutputInfo& outputBack = result.getKeyOutputInfo().at(KeyOutputKey(100, 0));
  EXPECT_EQ(outputInfo.publicKey, outputBack.publicKey);
  EXPECT_EQ(outputInfo.transactionHash, outputBack.transactionHash);
  EXPECT_EQ(outputInfo.unlockTime, outputBack.unlockTime);
  EXPECT_EQ(outputInfo.outputIndex, outputBack.outputIndex);
  // Index 1 comes from insertCachedBlock, which records the block it inserts as the top one; no
  // other call sets it.
  EXPECT_EQ(std::make_pair(uint32_t{1}, true), result.getLastBlockIndex());
  EXPECT_EQ(1u, result.getKeyOutputAmountsCount());
  // The stored count is the total passed to insertCachedTransaction, 2, not the number of
  // transactions in the batch, which is 1.
  EXPECT_EQ(std::make_pair(uint64_t{2}, true), result.getTransactionsCount());

  // The same batch, reused, asks only for its new request.
  read.requestCachedBlock(1);
  EXPECT_EQ(1u, read.getRawKeys().size());
  ASSERT_FALSE(database.read(read));
  BlockchainReadResult second = read.extractResult();
  EXPECT_EQ(1u, second.getCachedBlocks().size());
  EXPECT_TRUE(second.getRawBlocks().empty());
  // The first result had this flag set, so false here shows that neither requests nor findings
  // carry over into the next use of the batch.
  EXPECT_FALSE(second.getLastBlockIndex().second);
}

// The version is read leniently, as a decimal number at the start of the text. Leading blanks and
// a plus sign are skipped and trailing characters ignored, so " +7x" gives 7. Text with no number
// gives 0, and "-1" wraps round to the largest 32-bit value.
TEST_F(BlockchainBatchesDatabaseTest, SchemeVersionReadsByTheTextRule) {
  struct Case {
    const char* stored;
    // An absent record gives no value at all, which differs from unreadable text, which gives 0.
    std::optional<uint32_t> expected;
  };
  const Case cases[] = {
      {"2", 2u}, {"1", 1u}, {"3", 3u}, {"abc", 0u}, {" +7x", 7u}, {"-1", 4294967295u}, {nullptr, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    // Puts the text under the version key exactly as given, which DatabaseVersionWriteBatch could
    // not do, since it takes a number.
    class RawVersion : public IWriteBatch {
    public:
      explicit RawVersion(const char* text) : text(text) {}
      std::vector<std::pair<std::string, std::string>> extractRawDataToInsert() override {
        if (text == nullptr) {
          return {};
        }
        return {{DB_SCHEME_VERSION_KEY, text}};
      }
      std::vector<std::string> extractRawKeysToRemove() override {
        // The cases share one database, so the record left by the case before must be deleted for
        // the version to be absent.
        if (text == nullptr) {
          return {DB_SCHEME_VERSION_KEY};
        }
        return {};
      }
      const char* text;
    } write(c.stored);
    ASSERT_FALSE(database.write(write));
    DatabaseVersionReadBatch read;
    ASSERT_FALSE(database.read(read));
    EXPECT_EQ(c.expected, read.getDbSchemeVersion());
  }
}

// Unlike a missing key, a value that cannot be parsed is reported by an exception, not by the
// returned status.
TEST_F(BlockchainBatchesDatabaseTest, UnparsableValueRaisesOutOfTheRead) {
  class Corrupt : public IWriteBatch {
  public:
    std::vector<std::pair<std::string, std::string>> extractRawDataToInsert() override {
      // The explicit length 3 keeps the final zero byte, which would otherwise end the literal.
      // The value claims a block of one byte and then gives it as 80 00, a longer form than
      // needed, which the raw block reader refuses.
      return {{serializeKey(RAW_BLOCK_BY_INDEX_PREFIX, uint32_t{1}), std::string("\x01\x80\x00", 3)},
              {serializeKey(CACHED_BLOCK_BY_INDEX_PREFIX, uint32_t{1}), "garbage"}};
    }
    std::vector<std::string> extractRawKeysToRemove() override { return {}; }
  } corrupt;
  // Writing succeeds because raw values are stored as they are; parsing happens only on reading.
  ASSERT_FALSE(database.write(corrupt));

  BlockchainReadBatch rawBlock;
  rawBlock.requestRawBlock(1);
  EXPECT_THROW(database.read(rawBlock), std::runtime_error);
  // Each bad record gets its own batch, so one exception cannot stand in for the other.
  BlockchainReadBatch cachedBlock;
  cachedBlock.requestCachedBlock(1);
  EXPECT_THROW(database.read(cachedBlock), std::runtime_error);
}

} // namespace
} // namespace Testing
} // namespace Quorvane
