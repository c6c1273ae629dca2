/*
 * Checks how a batch read gives back block index and unlock time for a list of transaction hashes.
 * The tests stand in for the database: they take the batch's raw keys, build values and found
 * flags in the same order, submit both, and only then ask for the result.
 */
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/DBUtils.h"
#include "database/TransactionUnlockReadBatch.h"

namespace Quorvane {
namespace Testing {
namespace {

using namespace DB;

Crypto::Hash filledHash(uint8_t byte) {
  Crypto::Hash hash;
  std::memset(hash.data, byte, sizeof(hash.data));
  return hash;
}

std::string recordOf(uint32_t blockIndex, uint64_t unlockTime) {
  ExtendedTransactionInfo transaction;
  transaction.blockIndex = blockIndex;
  transaction.unlockTime = unlockTime;
  return serializeValue(transaction, TRANSACTION_BY_HASH_PREFIX);
}

// Answers each key the batch asks for from the records given by key.
void answer(TransactionUnlockReadBatch& batch, const std::vector<std::pair<Crypto::Hash, std::string>>& records) {
  std::vector<std::string> values;
  std::vector<bool> found;
  for (const std::string& key : batch.getRawKeys()) {
    // A key without a record keeps this empty value and its false flag, so both vectors stay as
    // long as the key list and match it by position.
    values.emplace_back();
    found.push_back(false);
    for (const auto& record : records) {
      if (serializeKey(TRANSACTION_BY_HASH_PREFIX, record.first) == key) {
        values.back() = record.second;
        found.back() = true;
      }
    }
  }
  batch.submitRawResult(values, found);
}

TEST(TransactionUnlockReadBatchTest, AsksEachHashOnceAndAnswersInTheOrderGiven) {
  // The first hash is bytewise greater than the second, so answers in sorted order would put block
  // 9 at infos[0], where 7 is expected.
  const Crypto::Hash first = filledHash(0xF0);
  const Crypto::Hash second = filledHash(0x01);
  TransactionUnlockReadBatch batch({first, second, first});
  EXPECT_EQ(2u, batch.getRawKeys().size());
  answer(batch, {{first, recordOf(7, 100)}, {second, recordOf(9, 0)}});
  std::vector<TransactionUnlockInfo> infos;
  ASSERT_TRUE(batch.getResult(infos));
  ASSERT_EQ(3u, infos.size());
  EXPECT_EQ(7u, infos[0].blockIndex);
  EXPECT_EQ(100u, infos[0].unlockTime);
  EXPECT_EQ(9u, infos[1].blockIndex);
  EXPECT_EQ(7u, infos[2].blockIndex);
}

TEST(TransactionUnlockReadBatchTest, MissingRecordGivesNoResultAndBadRecordIsRefused) {
  const Crypto::Hash first = filledHash(2);
  const Crypto::Hash second = filledHash(3);
  TransactionUnlockReadBatch missing({first, second});
  answer(missing, {{first, recordOf(1, 1)}});
  std::vector<TransactionUnlockInfo> infos;
  EXPECT_FALSE(missing.getResult(infos));
  EXPECT_TRUE(infos.empty());

  TransactionUnlockReadBatch damaged({first});
  std::string record = recordOf(1, 1);
  // With the last byte cut off, the submit inside answer throws, so the damage is reported before
  // a result is asked for.
  EXPECT_THROW(answer(damaged, {{first, record.substr(0, record.size() - 1)}}), std::runtime_error);
  // The batch was built for one hash, so two empty vectors cannot answer it.
  EXPECT_THROW(damaged.submitRawResult({}, {}), std::invalid_argument);
}

} // namespace
} // namespace Testing
} // namespace Quorvane
