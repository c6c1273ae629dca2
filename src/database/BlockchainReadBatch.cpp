/*
 * Collects typed database requests, turns them into raw keys, and puts the raw answers back into
 * the same containers. The answers carry no keys of their own, so they are matched to requests
 * purely by position: getRawKeys and submitRawValues must visit the containers and scalars in one
 * identical order. The calls go requests first, then getRawKeys, the read, one submit and
 * extractResult. Entries the database did not hold are removed during the submit, which leaves
 * only found keys in the result.
 */
#include "database/BlockchainReadBatch.h"

#include <stdexcept>

#include "database/DBUtils.h"

namespace Quorvane {

using namespace DB;

namespace {

// Adds one key per entry in the container's iteration order; the mapped values are still
// placeholders and are ignored. For an unordered_map that order is arbitrary, but it stays the
// same while the container is not modified, and ResultCursor depends on that.
template <typename Container>
void appendKeys(const Container& container, const std::string& prefix, std::vector<std::string>& keys) {
  for (const auto& entry : container) {
    keys.push_back(serializeKey(prefix, entry.first));
  }
}

// Walks the container in the order of appendKeys, taking one answer per key.
class ResultCursor {
public:
  // Keeps references only, so both vectors must outlive the cursor. Nothing here checks bounds;
  // submitRawValues compares the sizes before making one.
  ResultCursor(const std::vector<std::string_view>& values, const std::vector<bool>& states)
      : values(values), states(states) {}

  // For three entries with states true, false, true, the first and third get their values, the
  // second is erased, and position moves on by three.
  template <typename Container> void take(Container& container, const std::string& prefix) {
    for (auto entry = container.begin(); entry != container.end();) {
      if (states[position]) {
        deserializeValue(values[position], entry->second, prefix);
        ++entry;
      } else {
        // Erasing returns the next entry and keeps the order of the remaining ones, so the walk
        // stays in step with the keys.
        entry = container.erase(entry);
      }
      // A missing key still has its slot in the answers, so the position moves in both cases.
      ++position;
    }
  }

  // Here the flag is read as "requested" and left meaning "found".
  template <typename Value> void take(std::pair<Value, bool>& scalar, const std::string& prefix) {
    // A scalar that was not requested added no key, so it must not use up an answer; moving the
    // position here would shift every later scalar.
    if (!scalar.second) {
      return;
    }
    if (states[position]) {
      deserializeValue(values[position], scalar.first, prefix);
    } else {
      // Clearing the flag turns "requested" into "not found", and the value goes back to 0.
      scalar = {0, false};
    }
    ++position;
  }

private:
  const std::vector<std::string_view>& values;
  const std::vector<bool>& states;
  size_t position = 0;
};

} // namespace

// Like the other keyed requests, this stores an empty placeholder under the key. emplace leaves an
// existing entry alone, so a repeated request adds no second key.
BlockchainReadBatch& BlockchainReadBatch::requestSpentKeyImagesByBlock(uint32_t blockIndex) {
  state.spentKeyImagesByBlock.emplace(blockIndex, std::vector<Crypto::KeyImage>());
  return *this;
}

BlockchainReadBatch& BlockchainReadBatch::requestBlockIndexBySpentKeyImage(const Crypto::KeyImage& keyImage) {
  state.blockIndexesBySpentKeyImages.emplace(keyImage, 0);
  return *this;
}

BlockchainReadBatch& BlockchainReadBatch::requestCachedTransaction(const Crypto::Hash& transactionHash) {
  state.cachedTransactions.emplace(transactionHash, ExtendedTransactionInfo());
  return *this;
}

BlockchainReadBatch& BlockchainReadBatch::requestTransactionHashesByBlock(uint32_t blockIndex) {
  state.transactionHashesByBlocks.emplace(blockIndex, std::vector<Crypto::Hash>());
  return *this;
}

BlockchainReadBatch& BlockchainReadBatch::requestCachedBlock(uint32_t blockIndex) {
  state.cachedBlocks.emplace(blockIndex, CachedBlockInfo());
  return *this;
}

BlockchainReadBatch& BlockchainReadBatch::requestBlockIndexByBlockHash(const Crypto::Hash& blockHash) {
  state.blockIndexesByBlockHashes.emplace(blockHash, 0);
  return *this;
}

BlockchainReadBatch& BlockchainReadBatch::requestKeyOutputGlobalIndexesCountForAmount(uint64_t amount) {
  state.keyOutputGlobalIndexesCountForAmounts.emplace(amount, 0);
  return *this;
}

// Amount and index together form the key, so two indexes of one amount are two separate requests.
BlockchainReadBatch& BlockchainReadBatch::requestKeyOutputGlobalIndexForAmount(uint64_t amount, uint32_t globalIndex) {
  state.keyOutputGlobalIndexesForAmounts.emplace(KeyOutputKey(amount, globalIndex), PackedOutIndex());
  return *this;
}

BlockchainReadBatch& BlockchainReadBatch::requestRawBlock(uint32_t blockIndex) {
  state.rawBlocks.emplace(blockIndex, RawBlock());
  return *this;
}

// The value is used as the key unchanged; no rounding to a day happens here, so the caller has to
// pass the exact stored key.
BlockchainReadBatch& BlockchainReadBatch::requestClosestTimestampBlockIndex(uint64_t dayStart) {
  state.closestTimestampBlockIndex.emplace(dayStart, 0);
  return *this;
}

BlockchainReadBatch& BlockchainReadBatch::requestTransactionCountByPaymentId(const Crypto::Hash& paymentId) {
  state.transactionCountByPaymentIds.emplace(paymentId, 0);
  return *this;
}

BlockchainReadBatch& BlockchainReadBatch::requestTransactionHashByPaymentId(const Crypto::Hash& paymentId,
                                                                            uint32_t ordinal) {
  state.transactionHashesByPaymentIds.emplace(PaymentIdOrdinalKey(paymentId, ordinal), Crypto::Hash());
  return *this;
}

BlockchainReadBatch& BlockchainReadBatch::requestBlockHashesByTimestamp(uint64_t timestamp) {
  state.blockHashesByTimestamp.emplace(timestamp, std::vector<Crypto::Hash>());
  return *this;
}

BlockchainReadBatch& BlockchainReadBatch::requestKeyOutputInfo(uint64_t amount, uint32_t globalIndex) {
  state.keyOutputInfo.emplace(KeyOutputKey(amount, globalIndex), KeyOutputInfo());
  return *this;
}

// A scalar has one fixed database key, so requesting it only raises its flag.
BlockchainReadBatch& BlockchainReadBatch::requestLastBlockIndex() {
  state.lastBlockIndex.second = true;
  return *this;
}

BlockchainReadBatch& BlockchainReadBatch::requestKeyOutputAmountsCount() {
  state.keyOutputAmountsCount.second = true;
  return *this;
}

BlockchainReadBatch& BlockchainReadBatch::requestTransactionsCount() {
  state.transactionsCount.second = true;
  return *this;
}

// Must count exactly what getRawKeys emits, because submitRawValues checks the answers against it.
// A container added to the state has to be added here, in getRawKeys and in submitRawValues. For
// example, requesting cached block 7 twice, raw block 7 and the last block index gives 1 + 1 + 1 =
// 3.
size_t BlockchainReadBatch::rawKeyCount() const {
  return state.spentKeyImagesByBlock.size() + state.blockIndexesBySpentKeyImages.size() +
         state.cachedTransactions.size() + state.transactionHashesByBlocks.size() + state.cachedBlocks.size() +
         state.blockIndexesByBlockHashes.size() + state.keyOutputGlobalIndexesCountForAmounts.size() +
         state.keyOutputGlobalIndexesForAmounts.size() + state.rawBlocks.size() +
         state.closestTimestampBlockIndex.size() + state.transactionCountByPaymentIds.size() +
         state.transactionHashesByPaymentIds.size() + state.blockHashesByTimestamp.size() + state.keyOutputInfo.size() +
         (state.lastBlockIndex.second ? 1 : 0) + (state.keyOutputAmountsCount.second ? 1 : 0) +
         (state.transactionsCount.second ? 1 : 0);
}

std::vector<std::string> BlockchainReadBatch::getRawKeys() const {
  std::vector<std::string> keys;
  keys.reserve(rawKeyCount());

  // The order from here to the end is the contract with submitRawValues: swapping two lines in
  // only one of the methods would hand answers to the wrong requests.
  appendKeys(state.spentKeyImagesByBlock, SPENT_KEY_IMAGES_BY_BLOCK_PREFIX, keys);
  appendKeys(state.blockIndexesBySpentKeyImages, BLOCK_INDEX_BY_KEY_IMAGE_PREFIX, keys);
  appendKeys(state.cachedTransactions, TRANSACTION_BY_HASH_PREFIX, keys);
  appendKeys(state.transactionHashesByBlocks, TRANSACTION_HASHES_BY_BLOCK_PREFIX, keys);
  appendKeys(state.cachedBlocks, CACHED_BLOCK_BY_INDEX_PREFIX, keys);
  appendKeys(state.blockIndexesByBlockHashes, BLOCK_INDEX_BY_HASH_PREFIX, keys);
  // This prefix serves two containers: the count is keyed by the amount alone, the single entries
  // by amount and global index.
  appendKeys(state.keyOutputGlobalIndexesCountForAmounts, KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, keys);
  appendKeys(state.keyOutputGlobalIndexesForAmounts, KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, keys);
  appendKeys(state.rawBlocks, RAW_BLOCK_BY_INDEX_PREFIX, keys);
  appendKeys(state.closestTimestampBlockIndex, CLOSEST_TIMESTAMP_BLOCK_INDEX_PREFIX, keys);
  // The payment ID prefix is shared the same way, by the ID alone for the count and by ID and
  // ordinal for a hash.
  appendKeys(state.transactionCountByPaymentIds, PAYMENT_ID_TRANSACTIONS_PREFIX, keys);
  appendKeys(state.transactionHashesByPaymentIds, PAYMENT_ID_TRANSACTIONS_PREFIX, keys);
  appendKeys(state.blockHashesByTimestamp, TIMESTAMP_BLOCK_HASHES_PREFIX, keys);
  appendKeys(state.keyOutputInfo, KEY_OUTPUT_INFO_PREFIX, keys);

  // The scalars follow all containers, and each adds a key only when requested.
  if (state.lastBlockIndex.second) {
    keys.push_back(serializeKey(LAST_BLOCK_INDEX_PREFIX, LAST_BLOCK_INDEX_KEY));
  }
  if (state.keyOutputAmountsCount.second) {
    keys.push_back(serializeKey(KEY_OUTPUT_AMOUNTS_PREFIX, KEY_OUTPUT_AMOUNTS_COUNT_KEY));
  }
  if (state.transactionsCount.second) {
    // The total is kept under the prefix of the transactions themselves, with a fixed key in place
    // of a hash.
    keys.push_back(serializeKey(TRANSACTION_BY_HASH_PREFIX, TRANSACTIONS_COUNT_KEY));
  }

  return keys;
}

void BlockchainReadBatch::submitRawResult(const std::vector<std::string>& values,
                                          const std::vector<bool>& resultStates) {
  // The views point into the caller's strings, which live until this call returns, so the bytes
  // are not copied for the second form.
  submitRawValues(std::vector<std::string_view>(values.begin(), values.end()), resultStates);
}

void BlockchainReadBatch::submitRawValues(const std::vector<std::string_view>& values,
                                          const std::vector<bool>& resultStates) {
  // Taken before the cursor starts, since erasing missing entries lowers the count. A mismatch
  // throws while the batch is still unchanged.
  size_t expected = rawKeyCount();
  if (values.size() != expected || resultStates.size() != expected) {
    throw std::invalid_argument("BlockchainReadBatch: result does not answer the requested keys");
  }

  // One cursor serves all the calls below, and its position carries over from one container to the
  // next.
  ResultCursor cursor(values, resultStates);
  cursor.take(state.spentKeyImagesByBlock, SPENT_KEY_IMAGES_BY_BLOCK_PREFIX);
  cursor.take(state.blockIndexesBySpentKeyImages, BLOCK_INDEX_BY_KEY_IMAGE_PREFIX);
  cursor.take(state.cachedTransactions, TRANSACTION_BY_HASH_PREFIX);
  cursor.take(state.transactionHashesByBlocks, TRANSACTION_HASHES_BY_BLOCK_PREFIX);
  cursor.take(state.cachedBlocks, CACHED_BLOCK_BY_INDEX_PREFIX);
  cursor.take(state.blockIndexesByBlockHashes, BLOCK_INDEX_BY_HASH_PREFIX);
  cursor.take(state.keyOutputGlobalIndexesCountForAmounts, KEY_OUTPUT_GLOBAL_INDEXES_PREFIX);
  cursor.take(state.keyOutputGlobalIndexesForAmounts, KEY_OUTPUT_GLOBAL_INDEXES_PREFIX);
  cursor.take(state.rawBlocks, RAW_BLOCK_BY_INDEX_PREFIX);
  cursor.take(state.closestTimestampBlockIndex, CLOSEST_TIMESTAMP_BLOCK_INDEX_PREFIX);
  cursor.take(state.transactionCountByPaymentIds, PAYMENT_ID_TRANSACTIONS_PREFIX);
  cursor.take(state.transactionHashesByPaymentIds, PAYMENT_ID_TRANSACTIONS_PREFIX);
  cursor.take(state.blockHashesByTimestamp, TIMESTAMP_BLOCK_HASHES_PREFIX);
  cursor.take(state.keyOutputInfo, KEY_OUTPUT_INFO_PREFIX);
  // The overload for pairs takes over here and skips the scalars that were not requested.
  cursor.take(state.lastBlockIndex, LAST_BLOCK_INDEX_PREFIX);
  cursor.take(state.keyOutputAmountsCount, KEY_OUTPUT_AMOUNTS_PREFIX);
  cursor.take(state.transactionsCount, TRANSACTION_BY_HASH_PREFIX);
}

BlockchainReadResult BlockchainReadBatch::extractResult() {
  BlockchainReadResult result = std::move(state);
  // Moving a pair of plain values only copies it, so without this reset the scalar flags would
  // stay set and count as requests in the next read.
  state = BlockchainReadResult();
  return result;
}

} // namespace Quorvane
