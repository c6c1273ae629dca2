/*
 * Declares a typed batch read and its result. BlockchainReadBatch gathers requests as entries of a
 * BlockchainReadResult, presents them to the database as raw keys through IReadBatch, and fills
 * the same entries from the answers. extractResult then hands that object to the caller, who reads
 * it through const getters. Because one object serves as both request list and result, its content
 * can be read as found data only after a submit.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chain/ChainRecords.h"
#include "core/BlockchainCacheRecords.h"
#include "crypto/CryptoTypes.h"
#include "database/DBUtils.h"
#include "database/IDataBase.h"

namespace Quorvane {

// Hash of a two-part request key.
struct PairHash {
  // The standard library has no hash for std::pair, so the maps with two-part keys name this one.
  // Both parts need a std::hash of their own.
  template <typename First, typename Second> size_t operator()(const std::pair<First, Second>& value) const {
    size_t first = std::hash<First>()(value.first);
    // The shifts mix the first hash into the sum, so the two parts do not play the same role and
    // swapping them normally changes the result. The unsigned arithmetic wraps on overflow, which
    // is harmless in a hash. With 64-bit size_t, a first hash of 8 and a second of 0, the shifts
    // add 512 + 2 = 514, and the result is 0x9e3779b97f4a7e1f.
    return first ^ (std::hash<Second>()(value.second) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
  }
};

// What one read found: only the requested keys that the database holds. Scalars are pairs
// of a value and a found flag.
class BlockchainReadResult {
public:
  BlockchainReadResult() = default;
  // Declaring the moves removes the implicit copies, so a result with its blocks and transactions
  // can be handed on but not duplicated by accident.
  BlockchainReadResult(BlockchainReadResult&&) = default;
  BlockchainReadResult& operator=(BlockchainReadResult&&) = default;

  // The getters return references into this object, valid only while it lives and is not moved
  // from. A requested key absent from a map was not in the database, so look it up with find or
  // at.
  const std::unordered_map<uint32_t, std::vector<Crypto::KeyImage>>& getSpentKeyImagesByBlock() const {
    return spentKeyImagesByBlock;
  }
  const std::unordered_map<Crypto::KeyImage, uint32_t>& getBlockIndexesBySpentKeyImages() const {
    return blockIndexesBySpentKeyImages;
  }
  const std::unordered_map<Crypto::Hash, ExtendedTransactionInfo>& getCachedTransactions() const {
    return cachedTransactions;
  }
  const std::unordered_map<uint32_t, std::vector<Crypto::Hash>>& getTransactionHashesByBlocks() const {
    return transactionHashesByBlocks;
  }
  const std::unordered_map<uint32_t, CachedBlockInfo>& getCachedBlocks() const { return cachedBlocks; }
  const std::unordered_map<Crypto::Hash, uint32_t>& getBlockIndexesByBlockHashes() const {
    return blockIndexesByBlockHashes;
  }
  // Maps an amount to its number of global indexes; the entries themselves come from the next
  // getter and need their own requests.
  const std::unordered_map<uint64_t, uint32_t>& getKeyOutputGlobalIndexesCountForAmounts() const {
    return keyOutputGlobalIndexesCountForAmounts;
  }
  const std::unordered_map<KeyOutputKey, PackedOutIndex, PairHash>& getKeyOutputGlobalIndexesForAmounts() const {
    return keyOutputGlobalIndexesForAmounts;
  }
  const std::unordered_map<uint32_t, RawBlock>& getRawBlocks() const { return rawBlocks; }
  const std::unordered_map<uint64_t, uint32_t>& getClosestTimestampBlockIndex() const {
    return closestTimestampBlockIndex;
  }
  const std::unordered_map<Crypto::Hash, uint32_t>& getTransactionCountByPaymentIds() const {
    return transactionCountByPaymentIds;
  }
  const std::unordered_map<PaymentIdOrdinalKey, Crypto::Hash, PairHash>& getTransactionHashesByPaymentIds() const {
    return transactionHashesByPaymentIds;
  }
  const std::unordered_map<uint64_t, std::vector<Crypto::Hash>>& getBlockHashesByTimestamp() const {
    return blockHashesByTimestamp;
  }
  const std::unordered_map<KeyOutputKey, KeyOutputInfo, PairHash>& getKeyOutputInfo() const { return keyOutputInfo; }
  // Check the flag before using the value: a first of 0 with the flag false means no stored index,
  // while 0 with the flag true is block 0.
  const std::pair<uint32_t, bool>& getLastBlockIndex() const { return lastBlockIndex; }
  // 0 when the database holds no count.
  uint32_t getKeyOutputAmountsCount() const { return keyOutputAmountsCount.first; }
  const std::pair<uint64_t, bool>& getTransactionsCount() const { return transactionsCount; }

private:
  // Lets the batch write its requests and answers straight into the private containers, while
  // other code has the const getters.
  friend class BlockchainReadBatch;

  // Each new field needs a line in rawKeyCount, getRawKeys and submitRawValues, at the same place
  // in the last two.
  std::unordered_map<uint32_t, std::vector<Crypto::KeyImage>> spentKeyImagesByBlock;
  std::unordered_map<Crypto::KeyImage, uint32_t> blockIndexesBySpentKeyImages;
  std::unordered_map<Crypto::Hash, ExtendedTransactionInfo> cachedTransactions;
  std::unordered_map<uint32_t, std::vector<Crypto::Hash>> transactionHashesByBlocks;
  std::unordered_map<uint32_t, CachedBlockInfo> cachedBlocks;
  std::unordered_map<Crypto::Hash, uint32_t> blockIndexesByBlockHashes;
  std::unordered_map<uint64_t, uint32_t> keyOutputGlobalIndexesCountForAmounts;
  std::unordered_map<KeyOutputKey, PackedOutIndex, PairHash> keyOutputGlobalIndexesForAmounts;
  std::unordered_map<uint32_t, RawBlock> rawBlocks;
  std::unordered_map<uint64_t, uint32_t> closestTimestampBlockIndex;
  std::unordered_map<Crypto::Hash, uint32_t> transactionCountByPaymentIds;
  std::unordered_map<PaymentIdOrdinalKey, Crypto::Hash, PairHash> transactionHashesByPaymentIds;
  std::unordered_map<uint64_t, std::vector<Crypto::Hash>> blockHashesByTimestamp;
  std::unordered_map<KeyOutputKey, KeyOutputInfo, PairHash> keyOutputInfo;
  // The flags start false, so a fresh state requests no scalar.
  std::pair<uint32_t, bool> lastBlockIndex{0, false};
  std::pair<uint32_t, bool> keyOutputAmountsCount{0, false};
  std::pair<uint64_t, bool> transactionsCount{0, false};
};

// Typed requests of one read. Requests chain (each returns the batch); asking for a key
// twice asks once. Before the read a scalar's flag means "requested", after it "found".
// The containers must not change between getRawKeys and submitRawResult. One thread.
class BlockchainReadBatch : public IReadBatch {
public:
  BlockchainReadBatch() = default;
  // Moving a batch carries its pending requests along. Copying is unavailable, as the state cannot
  // be copied.
  BlockchainReadBatch(BlockchainReadBatch&&) = default;
  BlockchainReadBatch& operator=(BlockchainReadBatch&&) = default;
  ~BlockchainReadBatch() = default;

  BlockchainReadBatch& requestSpentKeyImagesByBlock(uint32_t blockIndex);
  BlockchainReadBatch& requestBlockIndexBySpentKeyImage(const Crypto::KeyImage& keyImage);
  BlockchainReadBatch& requestCachedTransaction(const Crypto::Hash& transactionHash);
  BlockchainReadBatch& requestTransactionHashesByBlock(uint32_t blockIndex);
  BlockchainReadBatch& requestCachedBlock(uint32_t blockIndex);
  BlockchainReadBatch& requestBlockIndexByBlockHash(const Crypto::Hash& blockHash);
  BlockchainReadBatch& requestKeyOutputGlobalIndexesCountForAmount(uint64_t amount);
  BlockchainReadBatch& requestKeyOutputGlobalIndexForAmount(uint64_t amount, uint32_t globalIndex);
  BlockchainReadBatch& requestRawBlock(uint32_t blockIndex);
  // The result holds the answer under this same dayStart value.
  BlockchainReadBatch& requestClosestTimestampBlockIndex(uint64_t dayStart);
  BlockchainReadBatch& requestTransactionCountByPaymentId(const Crypto::Hash& paymentId);
  // Asks for one hash; a caller wanting all hashes of a payment ID needs the count first, which
  // takes an earlier read.
  BlockchainReadBatch& requestTransactionHashByPaymentId(const Crypto::Hash& paymentId, uint32_t ordinal);
  BlockchainReadBatch& requestBlockHashesByTimestamp(uint64_t timestamp);
  BlockchainReadBatch& requestKeyOutputInfo(uint64_t amount, uint32_t globalIndex);
  BlockchainReadBatch& requestLastBlockIndex();
  BlockchainReadBatch& requestKeyOutputAmountsCount();
  BlockchainReadBatch& requestTransactionsCount();

  // Leaves the requests in place, since the submit walks them again to match the answers.
  std::vector<std::string> getRawKeys() const override;
  // Throws the value readers' errors for a value that does not parse; the batch is then
  // partly filled and not to be used further.
  void submitRawResult(const std::vector<std::string>& values, const std::vector<bool>& resultStates) override;
  // The form that does the work; submitRawResult forwards to it. Both vectors need one element per
  // raw key in the order of getRawKeys, otherwise std::invalid_argument is thrown. A value whose
  // state is false is not looked at.
  void submitRawValues(const std::vector<std::string_view>& values, const std::vector<bool>& resultStates) override;

  // Moves the result out and leaves the batch empty, ready for new requests.
  BlockchainReadResult extractResult();

private:
  // Counts the requests before a submit; afterwards the same sum counts what was found.
  size_t rawKeyCount() const;

  // Holds placeholders until the submit and found values after it; extractResult replaces it with
  // an empty one.
  BlockchainReadResult state;
};

} // namespace Quorvane
