#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chain/ChainRecords.h"
#include "core/BlockchainCacheRecords.h"
#include "crypto/CryptoTypes.h"
#include "database/IDataBase.h"

namespace Quorvane {

// Typed records of one atomic write. Builders chain (each returns the batch) and append
// puts and deletes in call order; the store applies all puts, then all deletes. A total is
// the count after the change, computed by the caller. One thread.
class BlockchainWriteBatch : public IWriteBatch {
public:
  BlockchainWriteBatch() = default;
  ~BlockchainWriteBatch() = default;

  BlockchainWriteBatch& insertCachedBlock(const CachedBlockInfo& info, uint32_t blockIndex,
                                          const std::vector<Crypto::Hash>& transactionHashes);
  BlockchainWriteBatch& insertCachedTransaction(const ExtendedTransactionInfo& info, uint64_t totalTransactions);
  BlockchainWriteBatch& insertClosestTimestampBlockIndex(uint64_t dayStart, uint32_t blockIndex);
  // The amounts that are new, ordinals running up to totalAmounts - 1 in ascending order.
  BlockchainWriteBatch& insertKeyOutputAmounts(const std::set<uint64_t>& amounts, uint32_t totalAmounts);
  BlockchainWriteBatch& insertKeyOutputGlobalIndexes(uint64_t amount, const std::vector<PackedOutIndex>& outputs,
                                                     uint32_t totalOutputs);
  BlockchainWriteBatch& insertKeyOutputInfo(uint64_t amount, uint32_t globalIndex, const KeyOutputInfo& info);
  BlockchainWriteBatch& insertPaymentId(const Crypto::Hash& transactionHash, const Crypto::Hash& paymentId,
                                        uint32_t totalTransactions);
  BlockchainWriteBatch& insertRawBlock(uint32_t blockIndex, const RawBlock& block);
  BlockchainWriteBatch& insertSpentKeyImages(uint32_t blockIndex,
                                             const std::unordered_set<Crypto::KeyImage>& keyImages);
  BlockchainWriteBatch& insertTimestamp(uint64_t timestamp, const std::vector<Crypto::Hash>& blockHashes);

  BlockchainWriteBatch& removeCachedBlock(const Crypto::Hash& blockHash, uint32_t blockIndex);
  BlockchainWriteBatch& removeCachedTransaction(const Crypto::Hash& transactionHash, uint64_t totalTransactions);
  BlockchainWriteBatch& removeClosestTimestampBlockIndex(uint64_t dayStart);
  BlockchainWriteBatch& removeKeyOutputGlobalIndexes(uint64_t amount, uint32_t outputsToRemove, uint32_t totalOutputs);
  BlockchainWriteBatch& removeKeyOutputInfo(uint64_t amount, uint32_t globalIndex);
  BlockchainWriteBatch& removePaymentId(const Crypto::Hash& paymentId, uint32_t totalTransactions);
  BlockchainWriteBatch& removeRawBlock(uint32_t blockIndex);
  BlockchainWriteBatch& removeSpentKeyImages(uint32_t blockIndex, const std::vector<Crypto::KeyImage>& keyImages);
  BlockchainWriteBatch& removeTimestamp(uint64_t timestamp);

  std::vector<std::pair<std::string, std::string>> extractRawDataToInsert() override;
  std::vector<std::string> extractRawKeysToRemove() override;

private:
  std::vector<std::pair<std::string, std::string>> rawDataToInsert;
  std::vector<std::string> rawKeysToRemove;
};

} // namespace Quorvane
