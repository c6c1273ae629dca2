/*
 * Turns typed chain records into the raw key and value strings that a store writes as one batch.
 * The insert methods serialize their records at once and append them to the put list; the remove
 * methods append keys to the delete list and, where a count or last index is kept, put its new
 * value too. Nothing is read back, so totals and indexes must come in correct. Because deletes are
 * applied after puts, a key that is both removed and inserted in one batch ends up deleted,
 * whichever call came first.
 */
#include "database/BlockchainWriteBatch.h"

#include "database/DBUtils.h"

namespace Quorvane {

using namespace DB;

BlockchainWriteBatch& BlockchainWriteBatch::insertCachedBlock(const CachedBlockInfo& info, uint32_t blockIndex,
                                                              const std::vector<Crypto::Hash>& transactionHashes) {
  // The block is stored under its index, with a second record leading from its hash back to that
  // index; removeCachedBlock has to undo both.
  rawDataToInsert.emplace_back(serializeKeyValue(CACHED_BLOCK_BY_INDEX_PREFIX, blockIndex, info));
  rawDataToInsert.emplace_back(serializeKeyValue(TRANSACTION_HASHES_BY_BLOCK_PREFIX, blockIndex, transactionHashes));
  rawDataToInsert.emplace_back(serializeKeyValue(BLOCK_INDEX_BY_HASH_PREFIX, info.blockHash, blockIndex));
  // One fixed key holds the last index, so each call overwrites it. With several blocks in a batch
  // the highest must be inserted last.
  rawDataToInsert.emplace_back(serializeKeyValue(LAST_BLOCK_INDEX_PREFIX, LAST_BLOCK_INDEX_KEY, blockIndex));
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::insertCachedTransaction(const ExtendedTransactionInfo& info,
                                                                    uint64_t totalTransactions) {
  rawDataToInsert.emplace_back(serializeKeyValue(TRANSACTION_BY_HASH_PREFIX, info.transactionHash, info));
  // The count shares the prefix with the transactions but cannot collide with one: its key part is
  // a 9-character text, theirs are 32-byte hashes.
  rawDataToInsert.emplace_back(
      serializeKeyValue(TRANSACTION_BY_HASH_PREFIX, TRANSACTIONS_COUNT_KEY, totalTransactions));
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::insertClosestTimestampBlockIndex(uint64_t dayStart, uint32_t blockIndex) {
  // One record per dayStart: a later call for the same day replaces the earlier index.
  rawDataToInsert.emplace_back(serializeKeyValue(CLOSEST_TIMESTAMP_BLOCK_INDEX_PREFIX, dayStart, blockIndex));
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::insertKeyOutputAmounts(const std::set<uint64_t>& amounts,
                                                                   uint32_t totalAmounts) {
  rawDataToInsert.reserve(rawDataToInsert.size() + amounts.size() + 1);
  rawDataToInsert.emplace_back(
      serializeKeyValue(KEY_OUTPUT_AMOUNTS_PREFIX, KEY_OUTPUT_AMOUNTS_COUNT_KEY, totalAmounts));
  // The new amounts take the last ordinals: with totalAmounts 10 and three amounts, they get 7, 8
  // and 9. The total must already include them, or the unsigned subtraction wraps. An empty set
  // writes just the count.
  uint32_t ordinal = totalAmounts - static_cast<uint32_t>(amounts.size());
  for (uint64_t amount : amounts) {
    rawDataToInsert.emplace_back(serializeKeyValue(KEY_OUTPUT_AMOUNTS_PREFIX, ordinal, amount));
    ++ordinal;
  }
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::insertKeyOutputGlobalIndexes(uint64_t amount,
                                                                         const std::vector<PackedOutIndex>& outputs,
                                                                         uint32_t totalOutputs) {
  rawDataToInsert.reserve(rawDataToInsert.size() + outputs.size() + 1);
  // The amount alone is the key of the count, while the pair of amount and global index is the key
  // of an output.
  rawDataToInsert.emplace_back(serializeKeyValue(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, amount, totalOutputs));
  // With totalOutputs 12 and two outputs, the indexes are 10 and 11, in the order of the vector.
  uint32_t globalIndex = totalOutputs - static_cast<uint32_t>(outputs.size());
  for (const PackedOutIndex& output : outputs) {
    rawDataToInsert.emplace_back(
        serializeKeyValue(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, KeyOutputKey(amount, globalIndex), output));
    ++globalIndex;
  }
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::insertKeyOutputInfo(uint64_t amount, uint32_t globalIndex,
                                                                const KeyOutputInfo& info) {
  rawDataToInsert.emplace_back(serializeKeyValue(KEY_OUTPUT_INFO_PREFIX, KeyOutputKey(amount, globalIndex), info));
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::insertPaymentId(const Crypto::Hash& transactionHash,
                                                            const Crypto::Hash& paymentId, uint32_t totalTransactions) {
  rawDataToInsert.emplace_back(serializeKeyValue(PAYMENT_ID_TRANSACTIONS_PREFIX, paymentId, totalTransactions));
  // The total includes this transaction, so the first one for a payment id comes with 1 and gets
  // ordinal 0. Several in one batch need rising totals, or they overwrite each other.
  rawDataToInsert.emplace_back(serializeKeyValue(
      PAYMENT_ID_TRANSACTIONS_PREFIX, PaymentIdOrdinalKey(paymentId, totalTransactions - 1), transactionHash));
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::insertRawBlock(uint32_t blockIndex, const RawBlock& block) {
  // The value takes the raw block record's own binary form, not a key-value storage; just the key
  // is built like the others.
  rawDataToInsert.emplace_back(serializeKeyValue(RAW_BLOCK_BY_INDEX_PREFIX, blockIndex, block));
  return *this;
}

BlockchainWriteBatch&
BlockchainWriteBatch::insertSpentKeyImages(uint32_t blockIndex, const std::unordered_set<Crypto::KeyImage>& keyImages) {
  rawDataToInsert.reserve(rawDataToInsert.size() + keyImages.size() + 1);
  // The same fact is kept in two directions: the block's whole list of images, and for each image
  // the block that spent it.
  rawDataToInsert.emplace_back(serializeKeyValue(SPENT_KEY_IMAGES_BY_BLOCK_PREFIX, blockIndex, keyImages));
  for (const Crypto::KeyImage& keyImage : keyImages) {
    rawDataToInsert.emplace_back(serializeKeyValue(BLOCK_INDEX_BY_KEY_IMAGE_PREFIX, keyImage, blockIndex));
  }
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::insertTimestamp(uint64_t timestamp,
                                                            const std::vector<Crypto::Hash>& blockHashes) {
  // The list is replaced as a whole, so blockHashes must hold every hash that is to stay under
  // this timestamp.
  rawDataToInsert.emplace_back(serializeKeyValue(TIMESTAMP_BLOCK_HASHES_PREFIX, timestamp, blockHashes));
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::removeCachedBlock(const Crypto::Hash& blockHash, uint32_t blockIndex) {
  // The block before becomes the last one, so blockIndex must be at least 1. When several blocks
  // are removed in one batch, go from the highest down, so that the final put names the lowest
  // survivor.
  rawDataToInsert.emplace_back(serializeKeyValue(LAST_BLOCK_INDEX_PREFIX, LAST_BLOCK_INDEX_KEY, blockIndex - 1));
  rawKeysToRemove.emplace_back(serializeKey(CACHED_BLOCK_BY_INDEX_PREFIX, blockIndex));
  rawKeysToRemove.emplace_back(serializeKey(TRANSACTION_HASHES_BY_BLOCK_PREFIX, blockIndex));
  // The hash must be that of the block at blockIndex, or its entry in the hash index stays behind.
  rawKeysToRemove.emplace_back(serializeKey(BLOCK_INDEX_BY_HASH_PREFIX, blockHash));
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::removeCachedTransaction(const Crypto::Hash& transactionHash,
                                                                    uint64_t totalTransactions) {
  rawDataToInsert.emplace_back(
      serializeKeyValue(TRANSACTION_BY_HASH_PREFIX, TRANSACTIONS_COUNT_KEY, totalTransactions));
  rawKeysToRemove.emplace_back(serializeKey(TRANSACTION_BY_HASH_PREFIX, transactionHash));
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::removeClosestTimestampBlockIndex(uint64_t dayStart) {
  rawKeysToRemove.emplace_back(serializeKey(CLOSEST_TIMESTAMP_BLOCK_INDEX_PREFIX, dayStart));
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::removeKeyOutputGlobalIndexes(uint64_t amount, uint32_t outputsToRemove,
                                                                         uint32_t totalOutputs) {
  rawKeysToRemove.reserve(rawKeysToRemove.size() + outputsToRemove);
  rawDataToInsert.emplace_back(serializeKeyValue(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, amount, totalOutputs));
  // The total is the count left, which is also the first index to delete: with 10 left and 2
  // removed, 10 and 11 go.
  for (uint32_t i = 0; i < outputsToRemove; ++i) {
    rawKeysToRemove.emplace_back(
        serializeKey(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, KeyOutputKey(amount, totalOutputs + i)));
  }
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::removeKeyOutputInfo(uint64_t amount, uint32_t globalIndex) {
  rawKeysToRemove.emplace_back(serializeKey(KEY_OUTPUT_INFO_PREFIX, KeyOutputKey(amount, globalIndex)));
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::removePaymentId(const Crypto::Hash& paymentId, uint32_t totalTransactions) {
  rawDataToInsert.emplace_back(serializeKeyValue(PAYMENT_ID_TRANSACTIONS_PREFIX, paymentId, totalTransactions));
  // The count left equals the ordinal of the removed transaction: going from 4 to 3 deletes
  // ordinal 3. The count record itself stays, even at 0.
  rawKeysToRemove.emplace_back(
      serializeKey(PAYMENT_ID_TRANSACTIONS_PREFIX, PaymentIdOrdinalKey(paymentId, totalTransactions)));
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::removeRawBlock(uint32_t blockIndex) {
  rawKeysToRemove.emplace_back(serializeKey(RAW_BLOCK_BY_INDEX_PREFIX, blockIndex));
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::removeSpentKeyImages(uint32_t blockIndex,
                                                                 const std::vector<Crypto::KeyImage>& keyImages) {
  rawKeysToRemove.reserve(rawKeysToRemove.size() + keyImages.size() + 1);
  rawKeysToRemove.emplace_back(serializeKey(SPENT_KEY_IMAGES_BY_BLOCK_PREFIX, blockIndex));
  // The per-image entries are found through keyImages alone, so it must list every image stored
  // for the block.
  for (const Crypto::KeyImage& keyImage : keyImages) {
    rawKeysToRemove.emplace_back(serializeKey(BLOCK_INDEX_BY_KEY_IMAGE_PREFIX, keyImage));
  }
  return *this;
}

BlockchainWriteBatch& BlockchainWriteBatch::removeTimestamp(uint64_t timestamp) {
  rawKeysToRemove.emplace_back(serializeKey(TIMESTAMP_BLOCK_HASHES_PREFIX, timestamp));
  return *this;
}

std::vector<std::pair<std::string, std::string>> BlockchainWriteBatch::extractRawDataToInsert() {
  // Moves the list out and leaves an empty one, so a second call returns nothing. The deletes are
  // held apart and need their own extraction.
  return std::exchange(rawDataToInsert, {});
}

std::vector<std::string> BlockchainWriteBatch::extractRawKeysToRemove() {
  return std::exchange(rawKeysToRemove, {});
}

} // namespace Quorvane
