/*
 * Exercises the record-list batches without a database, the tests playing the store's part. A
 * batch is asked for its raw keys, is given one value and one found flag for each, and only then
 * can be searched by key or by asked position. One helper produces such answers from a list of
 * records; another checks that both ways of getting the raw keys agree and that the keys come out
 * strictly ascending, without repeats.
 */
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "database/DBUtils.h"
#include "database/RecordListReadBatch.h"
#include "support/FilledHash.h"

namespace Quorvane {
namespace Testing {
namespace {

using namespace DB;

// Serializes the full transaction record, while UnlockBatch reads it as TransactionUnlockInfo. The
// tests thus also show that the smaller type can be read from a full record.
std::string recordOf(uint32_t blockIndex, uint64_t unlockTime) {
  ExtendedTransactionInfo transaction;
  transaction.blockIndex = blockIndex;
  transaction.unlockTime = unlockTime;
  return serializeValue(transaction, TRANSACTION_BY_HASH_PREFIX);
}

using UnlockBatch = RecordListReadBatch<Crypto::Hash, TransactionUnlockInfo>;

// Answers each key the batch asks for from the records given by key.
template <typename Batch, typename Key>
void answer(Batch& batch, const std::string& prefix, const std::vector<std::pair<Key, std::string>>& records) {
  // Both lists grow by one for each raw key, in the batch's own order, since an answer is matched
  // to its key by position alone. A key with no record keeps the empty value and false.
  std::vector<std::string> values;
  std::vector<bool> found;
  for (const std::string& rawKey : batch.getRawKeys()) {
    values.emplace_back();
    found.push_back(false);
    for (const auto& record : records) {
      // Comparing serialized keys lets callers list the records in any order. Were a key listed
      // twice, the later record would win.
      if (serializeKey(prefix, record.first) == rawKey) {
        values.back() = record.second;
        found.back() = true;
      }
    }
  }
  batch.submitRawResult(values, found);
}

TEST(RecordListReadBatchTest, AsksEachKeyOnceAndFindsWhatTheStoreHolds) {
  // The first key asked sorts after the second in bytes, so asked positions and raw key positions
  // differ and findAsked has to translate between them.
  const Crypto::Hash first = filledHash(0xF0);
  const Crypto::Hash second = filledHash(0x01);
  const Crypto::Hash absent = filledHash(0x02);
  UnlockBatch batch(TRANSACTION_BY_HASH_PREFIX, {first, second, first, absent});
  // Four keys are asked but `first` is repeated, so the store sees three.
  EXPECT_EQ(3u, batch.getRawKeys().size());
  answer(batch, TRANSACTION_BY_HASH_PREFIX,
         std::vector<std::pair<Crypto::Hash, std::string>>{{first, recordOf(7, 100)}, {second, recordOf(9, 0)}});
  ASSERT_NE(nullptr, batch.find(first));
  EXPECT_EQ(7u, batch.find(first)->blockIndex);
  EXPECT_EQ(100u, batch.find(first)->unlockTime);
  ASSERT_NE(nullptr, batch.find(second));
  EXPECT_EQ(9u, batch.find(second)->blockIndex);
  EXPECT_EQ(nullptr, batch.find(absent));
  EXPECT_EQ(nullptr, batch.find(filledHash(0x03))) << "a key not asked for";
  // By the place each key was asked at, a repeated one at both.
  EXPECT_EQ(batch.find(first), batch.findAsked(0));
  EXPECT_EQ(batch.find(second), batch.findAsked(1));
  EXPECT_EQ(batch.find(first), batch.findAsked(2));
  EXPECT_EQ(nullptr, batch.findAsked(3));
  // Positions run from 0 to 3 over the keys as asked, repeats included, so 4 is the first one out
  // of range.
  EXPECT_THROW(batch.findAsked(4), std::out_of_range);
}

TEST(RecordListReadBatchTest, BlockRecordsByIndex) {
  CachedBlockInfo block;
  block.timestamp = 1234;
  RecordListReadBatch<uint32_t, CachedBlockInfo> batch(CACHED_BLOCK_BY_INDEX_PREFIX, {5, 4, 6});
  EXPECT_EQ(nullptr, batch.find(5)) << "nothing is found before the read";
  // Only 4 is answered, asked second but first in ascending order, so a value matched to the wrong
  // place would turn up under 5.
  answer(batch, CACHED_BLOCK_BY_INDEX_PREFIX,
         std::vector<std::pair<uint32_t, std::string>>{{4, serializeValue(block, CACHED_BLOCK_BY_INDEX_PREFIX)}});
  ASSERT_NE(nullptr, batch.find(4));
  EXPECT_EQ(1234u, batch.find(4)->timestamp);
  EXPECT_EQ(nullptr, batch.find(5));
  EXPECT_EQ(nullptr, batch.find(6));
}

TEST(RecordListReadBatchTest, BadRecordOrAnswerIsRefused) {
  const Crypto::Hash first = filledHash(2);
  UnlockBatch damaged(TRANSACTION_BY_HASH_PREFIX, {first});
  const std::string record = recordOf(1, 1);
  // One byte missing from the record must fail while the answer is submitted, not later in find.
  EXPECT_THROW(answer(damaged, TRANSACTION_BY_HASH_PREFIX,
                      std::vector<std::pair<Crypto::Hash, std::string>>{{first, record.substr(0, record.size() - 1)}}),
               std::runtime_error);
  // No values for one asked key is a mismatch of sizes, reported by a different exception type
  // than a damaged record.
  EXPECT_THROW(damaged.submitRawResult({}, {}), std::invalid_argument);
}

TEST(RecordListReadBatchTest, APairOfListsIsOneRead) {
  CachedBlockInfo block;
  block.timestamp = 77;
  PackedOutIndex position;
  position.packedValue = 12;
  // Asked as 3, 1 but sent in ascending order, so the first answer below belongs to 1.
  RecordListReadBatch<uint32_t, PackedOutIndex> positions(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, {3, 1});
  RecordListReadBatch<uint32_t, CachedBlockInfo> blocks(CACHED_BLOCK_BY_INDEX_PREFIX, {1, 2});
  // The pair passes its answer on to these two batches, and the results are then read from them.
  RecordListPairReadBatch pair(positions, blocks);
  const std::vector<std::string> rawKeys = pair.getRawKeys();
  ASSERT_EQ(4u, rawKeys.size());
  // The first list's keys come first, then the second's, each half in the order its batch gives by
  // itself. The answer is split at the same place.
  EXPECT_EQ(positions.getRawKeys(), std::vector<std::string>(rawKeys.begin(), rawKeys.begin() + 2));
  EXPECT_EQ(blocks.getRawKeys(), std::vector<std::string>(rawKeys.begin() + 2, rawKeys.end()));
  RawKeyList inPlace;
  pair.writeRawKeys(inPlace);
  ASSERT_EQ(4u, inPlace.size());
  for (size_t i = 0; i < rawKeys.size(); ++i) {
    EXPECT_EQ(rawKeys[i], inPlace[i]) << i;
  }

  // Record 1 of each prefix is found, the others are absent.
  pair.submitRawResult({serializeValue(position, KEY_OUTPUT_GLOBAL_INDEXES_PREFIX), "",
                        serializeValue(block, CACHED_BLOCK_BY_INDEX_PREFIX), ""},
                       {true, false, true, false});
  ASSERT_NE(nullptr, positions.find(1));
  EXPECT_EQ(12u, positions.find(1)->packedValue);
  EXPECT_EQ(nullptr, positions.find(3));
  ASSERT_NE(nullptr, blocks.find(1));
  EXPECT_EQ(77u, blocks.find(1)->timestamp);
  EXPECT_EQ(nullptr, blocks.find(2));

  // Three answers for four keys cannot be divided between the lists and are refused.
  EXPECT_THROW(pair.submitRawResult({"", "", ""}, {false, false, false}), std::invalid_argument);
}

// The raw keys of a batch over `keys`: what getRawKeys gives, checked against the one buffer
// of writeRawKeys and against the store's byte order.
template <typename Key> std::vector<std::string> checkedRawKeys(const std::string& prefix, std::vector<Key> keys) {
  // No answer is submitted here, so the record type plays no part in the checks.
  RecordListReadBatch<Key, PackedOutIndex> batch(prefix, std::move(keys));
  const std::vector<std::string> rawKeys = batch.getRawKeys();
  RawKeyList inPlace;
  // Old content in the buffer shows whether writeRawKeys starts afresh or merely appends.
  inPlace.bytes = "left from a previous read";
  batch.writeRawKeys(inPlace);
  EXPECT_EQ(rawKeys.size(), inPlace.size());
  // Bounded by both sizes, so a mismatch already reported above does not lead to reading past the
  // shorter list.
  for (size_t i = 0; i < rawKeys.size() && i < inPlace.size(); ++i) {
    EXPECT_EQ(rawKeys[i], inPlace[i]) << i;
    if (i > 0) {
      // Strictly less, so a repeated key fails here just as a misplaced one does.
      EXPECT_LT(rawKeys[i - 1], rawKeys[i]) << "key " << i << " out of the store's order";
    }
  }
  return rawKeys;
}

TEST(RecordListReadBatchTest, RawKeysAreWrittenInPlaceInTheStoresOrder) {
  // Values whose numeric order differs from their bytes' order, repeated.
  const std::vector<uint32_t> indexes = {0,      1,        255,        256,        257,        0x0100,
                                         0xFF00, 0x010000, 0x01000000, 0x80000000, 0xFFFFFFFF, 0x7F,
                                         0x80,   1,        0x12345678, 0x78563412};
  // Sixteen values, of which 1 appears twice and 256 appears again as 0x0100, leave 14 keys.
  EXPECT_EQ(14u, checkedRawKeys(CACHED_BLOCK_BY_INDEX_PREFIX, indexes).size());

  std::vector<KeyOutputKey> outputs;
  for (uint64_t amount : {uint64_t{1}, uint64_t{256}, uint64_t{1} << 56, ~uint64_t{0}, uint64_t{500}}) {
    for (uint32_t index : {0u, 1u, 256u, 0xFFFFFFFFu, 0x01000000u}) {
      outputs.emplace_back(amount, index);
    }
  }
  // Repeats a pair from the loops: five amounts by five indexes make 25 keys, and this one must
  // not add a 26th.
  outputs.emplace_back(500, 256);
  EXPECT_EQ(25u, checkedRawKeys(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, outputs).size());

  // 0x7F and 0x80 lie on either side of the sign bit, so comparing bytes as signed would put them
  // in the wrong order. The repeated zero hash leaves four keys.
  const std::vector<Crypto::Hash> hashes = {filledHash(0xFF), filledHash(0), filledHash(0x80), filledHash(0x7F),
                                            filledHash(0)};
  EXPECT_EQ(4u, checkedRawKeys(TRANSACTION_BY_HASH_PREFIX, hashes).size());

  // An empty list is valid and asks for nothing.
  EXPECT_TRUE(checkedRawKeys(TRANSACTION_BY_HASH_PREFIX, std::vector<Crypto::Hash>()).empty());
}

} // namespace
} // namespace Testing
} // namespace Quorvane
