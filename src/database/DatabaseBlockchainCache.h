#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chain/CoinParameters.h"
#include "core/IBlockchainCache.h"
#include "core/IBlockchainCacheFactory.h"
#include "database/BlockchainReadBatch.h"
#include "database/BlockchainWriteBatch.h"
#include "database/IDataBase.h"
#include "logging/LogChannel.h"

namespace Quorvane {

// The root of the core's segment tree on a node: the main chain from the genesis block up,
// kept in the database, one atomic write per pushed block and per split. The members below
// only cache what the database holds and are refilled from it when empty. Not thread-safe:
// queries fill the caches, so the core's thread alone uses it.
class DatabaseBlockchainCache : public IBlockchainCache {
public:
  static constexpr uint32_t CURRENT_DB_SCHEME_VERSION = 2;

  // The database must be open. Writes the scheme version and the genesis block into an
  // empty database.
  DatabaseBlockchainCache(const CoinParameters& currency, IDataBase& database,
                          IBlockchainCacheFactory& blockchainCacheFactory, Logging::ILogger& logger);
  ~DatabaseBlockchainCache() override;

  // False when the database holds an older scheme and must be built anew; throws for a
  // newer one.
  static bool checkDBSchemeVersion(IDataBase& database, Logging::ILogger& logger);

  RawBlock getBlockByIndex(uint32_t blockIndex) const override;
  BinaryArray getRawTransaction(const Crypto::Hash& transactionHash) const override;
  BinaryArray getRawTransaction(uint32_t blockIndex, uint32_t transactionIndex) const override;

  std::unique_ptr<IBlockchainCache> split(uint32_t splitBlockIndex) override;
  void pushBlock(const CachedBlock& cachedBlock, std::vector<CachedTransaction>&& cachedTransactions,
                 const TransactionValidatorState& validatorState, uint32_t blockSize, uint64_t generatedCoins,
                 uint64_t blockDifficulty, RawBlock&& rawBlock) override;
  PushedBlockInfo getPushedBlockInfo(uint32_t blockIndex) const override;

  bool checkIfSpent(const Crypto::KeyImage& keyImage) const override;
  bool checkIfSpent(const Crypto::KeyImage& keyImage, uint32_t blockIndex) const override;

  bool isTransactionSpendTimeUnlocked(uint64_t unlockTime, uint32_t blockIndex) const override;
  bool isTransactionSpendTimeUnlocked(uint64_t unlockTime) const override;

  ExtractOutputKeysResult extractKeyOutputKeys(uint64_t amount, uint32_t blockIndex,
                                               const std::vector<uint32_t>& globalIndexes,
                                               std::vector<Crypto::PublicKey>& publicKeys) const override;
  ExtractOutputKeysResult extractKeyOutputKeys(uint64_t amount, const std::vector<uint32_t>& globalIndexes,
                                               std::vector<Crypto::PublicKey>& publicKeys) const override;
  ExtractOutputKeysResult extractKeyOutputIndexes(uint64_t amount, const std::vector<uint32_t>& globalIndexes,
                                                  std::vector<PackedOutIndex>& outIndexes) const override;
  ExtractOutputKeysResult
  extractKeyOutputReferences(uint64_t amount, const std::vector<uint32_t>& globalIndexes,
                             std::vector<std::pair<Crypto::Hash, size_t>>& outputReferences) const override;
  ExtractOutputKeysResult extractKeyOutputs(uint64_t amount, uint32_t blockIndex,
                                            const std::vector<uint32_t>& globalIndexes,
                                            OutputKeyVisitor visitor) const override;

  uint32_t getTopBlockIndex() const override;
  Crypto::Hash getStartBlockHash() const override;
  Crypto::Hash getTopBlockHash() const override;
  uint32_t getBlockCount() const override;
  bool hasBlock(const Crypto::Hash& blockHash) const override;
  uint32_t getBlockIndex(const Crypto::Hash& blockHash) const override;
  std::vector<std::optional<uint32_t>> findBlockIndexes(const std::vector<Crypto::Hash>& blockHashes) const override;
  std::vector<RawBlock> getBlocksByIndexes(const std::vector<uint32_t>& blockIndexes) const override;
  bool hasTransaction(const Crypto::Hash& transactionHash) const override;

  std::vector<uint64_t> getLastTimestamps(size_t count, uint32_t blockIndex, bool useGenesis) const override;
  std::vector<uint64_t> getLastTimestamps(size_t count) const override;
  std::vector<uint64_t> getLastBlocksSizes(size_t count, uint32_t blockIndex, bool useGenesis) const override;
  std::vector<uint64_t> getLastBlocksSizes(size_t count) const override;
  std::vector<uint64_t> getLastCumulativeDifficulties(size_t count) const override;
  std::vector<uint64_t> getLastCumulativeDifficulties(size_t count, uint32_t blockIndex,
                                                      bool useGenesis) const override;

  uint64_t getDifficultyForNextBlock(uint32_t blockIndex) const override;
  uint64_t getDifficultyForNextBlock() const override;

  uint64_t getCurrentCumulativeDifficulty(uint32_t blockIndex) const override;
  uint64_t getCurrentCumulativeDifficulty() const override;

  uint64_t getAlreadyGeneratedCoins(uint32_t blockIndex) const override;
  uint64_t getAlreadyGeneratedCoins() const override;
  uint64_t getAlreadyGeneratedTransactions(uint32_t blockIndex) const override;

  Crypto::Hash getBlockHash(uint32_t blockIndex) const override;
  std::vector<Crypto::Hash> getBlockHashes(uint32_t startBlockIndex, size_t maxCount) const override;

  IBlockchainCache* getParent() const override;
  void setParent(IBlockchainCache* parent) override;
  uint32_t getStartBlockIndex() const override;

  uint32_t getKeyOutputsCountForAmount(uint64_t amount, uint32_t blockIndex) const override;
  uint32_t getTimestampLowerBoundBlockIndex(uint64_t timestamp) const override;

  std::vector<BinaryArray> getRawTransactions(const std::vector<Crypto::Hash>& transactionHashes) const override;
  std::vector<BinaryArray> getRawTransactions(const std::vector<Crypto::Hash>& transactionHashes,
                                              std::vector<Crypto::Hash>& missedTransactions) const override;
  void getRawTransactions(const std::vector<Crypto::Hash>& transactionHashes, std::vector<BinaryArray>& transactions,
                          std::vector<Crypto::Hash>& missedTransactions) const override;
  bool getTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                   std::vector<uint32_t>& globalIndexes) const override;
  uint64_t getTransactionCount() const override;
  uint32_t getBlockIndexContainingTransaction(const Crypto::Hash& transactionHash) const override;

  size_t getChildCount() const override;
  void addChild(IBlockchainCache* child) override;
  bool deleteChild(IBlockchainCache* child) override;

  void save() override;
  void load() override;

  std::vector<uint64_t> getLastUnits(size_t count, uint32_t blockIndex, bool useGenesis,
                                     BlockInfoSelector selector) const override;
  std::vector<Crypto::Hash> getTransactionHashes() const override;
  std::vector<uint32_t> getRandomOutsByAmount(uint64_t amount, size_t count, uint32_t blockIndex) const override;
  std::vector<Crypto::Hash> getTransactionHashesByPaymentId(const Crypto::Hash& paymentId) const override;
  std::vector<Crypto::Hash> getBlockIndexesByTimestamp(uint64_t timestampBegin, uint64_t secondsCount) const override;

private:
  struct PushedBlockInfoWithTimestamp {
    PushedBlockInfo pushedBlockInfo;
    uint64_t timestamp = 0;
  };

  // What split keeps of each moved block until the deletions are built.
  struct MovedBlock {
    uint64_t timestamp;
    std::unordered_set<Crypto::KeyImage> spentKeyImages;
    Crypto::Hash blockHash;
    uint32_t blockIndex;
  };

  void addGenesisBlock(CachedBlock&& genesisBlock);
  void pushTransaction(const CachedTransaction& transaction, uint32_t blockIndex, uint16_t transactionIndex,
                       BlockchainWriteBatch& batch);
  int32_t updateKeyOutputCount(uint64_t amount, int32_t diff) const;
  void appendTimestampBlockHash(BlockchainWriteBatch& batch, uint64_t timestamp, const Crypto::Hash& blockHash);
  void addPaymentIdTransaction(BlockchainWriteBatch& batch, const Crypto::Hash& transactionHash,
                               const Crypto::Hash& paymentId);
  // Empties the counters that a failed push or split may have moved ahead of the database.
  void forgetCounters() const;

  BlockchainReadResult readDatabase(BlockchainReadBatch& batch) const;
  // Throws, having logged it, when the store fails the read.
  void readDatabase(IReadBatch& batch) const;
  // The count of the amount's key outputs in the store, 0 for none; throws as readDatabase.
  uint32_t readKeyOutputCount(uint64_t amount) const;
  CachedBlockInfo readBlockInfo(uint32_t blockIndex) const;
  PushedBlockInfoWithTimestamp readPushedBlockInfo(uint32_t blockIndex) const;
  BinaryArray transactionBinaryFromRawBlock(const RawBlock& rawBlock, uint32_t transactionIndex) const;

  // Fills recentBlockInfos with the newest stored records, ending at the top block.
  void loadRecentBlockInfos();
  // Where in recentBlockInfos the newest `count` records up to blockIndex lie, as (first,
  // count); a count of 0 when it holds none of them.
  std::pair<size_t, size_t> recentBlockInfosRange(uint32_t blockIndex, size_t count, bool useGenesis) const;
  std::vector<CachedBlockInfo> readBlockInfosFromDatabase(uint32_t blockIndex, uint64_t count, bool useGenesis) const;

  Crypto::Hash pushBlockToChild(IBlockchainCache& child, PushedBlockInfo&& info);
  void deleteSpentOutputs(BlockchainWriteBatch& batch, uint32_t blockIndex,
                          const std::unordered_set<Crypto::KeyImage>& keyImages);
  void deleteTimestampBlockHash(BlockchainWriteBatch& batch, uint64_t timestamp, const Crypto::Hash& blockHash,
                                std::unordered_map<uint64_t, std::vector<Crypto::Hash>>& timestampLists);
  std::vector<Crypto::Hash> readTransactionHashesFromBlock(uint32_t splitBlockIndex) const;
  void deletePaymentIds(BlockchainWriteBatch& batch, const std::vector<Crypto::Hash>& transactionHashes);
  bool requestPaymentId(const Crypto::Hash& transactionHash, Crypto::Hash& paymentId) const;
  uint32_t readPaymentIdTransactionsCount(const Crypto::Hash& paymentId) const;
  void deleteKeyOutputs(BlockchainWriteBatch& batch, const std::map<uint64_t, uint32_t>& firstGlobalIndexes);
  void deleteKeyOutputRange(BlockchainWriteBatch& batch, uint64_t amount, uint32_t firstGlobalIndex, uint32_t count);
  void deleteClosestTimestampBlockIndex(BlockchainWriteBatch& batch, uint32_t splitBlockIndex, uint64_t firstMovedDay,
                                        uint64_t lastMovedDay);

  const CoinParameters& currency;
  IDataBase& database;
  IBlockchainCacheFactory& blockchainCacheFactory;
  mutable std::optional<uint32_t> cachedTopBlockIndex;
  mutable std::optional<Crypto::Hash> cachedStartBlockHash;
  mutable std::optional<Crypto::Hash> cachedTopBlockHash;
  mutable std::optional<uint64_t> cachedTransactionsCount;
  mutable std::optional<uint32_t> cachedKeyOutputAmountsCount;
  mutable std::unordered_map<uint64_t, uint32_t> keyOutputCountByAmount;
  // Per payment id, the transactions of the block being pushed that carry it so far.
  std::unordered_map<Crypto::Hash, uint32_t> blockPaymentIdCounts;
  std::vector<IBlockchainCache*> childSegments;
  Logging::LogChannel logger;
  // The records of the most recent blocks, oldest first, ending at the top block; filled at
  // construction from the database and kept up by push and split.
  std::deque<CachedBlockInfo> recentBlockInfos;
  const size_t recentBlockInfosLimit = 1000;
};

// The start of the timestamp's day; throws "Timestamp is too big" for one with its top bit set.
uint64_t roundToMidnight(uint64_t timestamp);

} // namespace Quorvane
