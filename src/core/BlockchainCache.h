#pragma once

#include <memory>
#include <string>

#include "core/IBlockchainCache.h"
#include "logging/LogChannel.h"

namespace Quorvane {

class BlockchainStorage;
class CoinParameters;
class ISerializer;

// A chain segment kept wholly in memory: the core makes one for every alternative branch,
// and without a parent it is a complete chain of its own beginning with the genesis block.
// Every lookup on the push and validation paths is one hash lookup or one ordered range.
// Not thread-safe: used from the core's thread only.
class BlockchainCache : public IBlockchainCache {
public:
  // Without a parent the start index is 0 and the genesis block of the coin parameters is
  // pushed at once; with one the segment starts empty at startIndex. The coin parameters
  // and the logger must outlive the segment; filename names its file for save and load.
  BlockchainCache(const std::string& filename, const CoinParameters& currency, Logging::ILogger& logger,
                  IBlockchainCache* parent, uint32_t startIndex = 0);
  ~BlockchainCache() override;

  RawBlock getBlockByIndex(uint32_t blockIndex) const override;
  BinaryArray getRawTransaction(const Crypto::Hash& transactionHash) const override;
  BinaryArray getRawTransaction(uint32_t blockIndex, uint32_t transactionIndex) const override;

  std::unique_ptr<IBlockchainCache> split(uint32_t splitBlockIndex) override;
  // Refuses, before changing anything, a block whose index is not the next one, whose hash
  // the segment already holds, or with more transactions than 16-bit positions can number.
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

  // Indexes above the top are read as the top. The count-only forms leave the genesis
  // block out.
  std::vector<uint64_t> getLastTimestamps(size_t count, uint32_t blockIndex, bool useGenesis) const override;
  std::vector<uint64_t> getLastTimestamps(size_t count) const override;
  std::vector<uint64_t> getLastBlocksSizes(size_t count, uint32_t blockIndex, bool useGenesis) const override;
  std::vector<uint64_t> getLastBlocksSizes(size_t count) const override;
  std::vector<uint64_t> getLastCumulativeDifficulties(size_t count) const override;
  std::vector<uint64_t> getLastCumulativeDifficulties(size_t count, uint32_t blockIndex,
                                                      bool useGenesis) const override;

  // Throws std::out_of_range for an index above the top.
  uint64_t getDifficultyForNextBlock(uint32_t blockIndex) const override;
  uint64_t getDifficultyForNextBlock() const override;

  // These throw std::out_of_range for an index above the top.
  uint64_t getCurrentCumulativeDifficulty(uint32_t blockIndex) const override;
  uint64_t getCurrentCumulativeDifficulty() const override;
  uint64_t getAlreadyGeneratedCoins(uint32_t blockIndex) const override;
  uint64_t getAlreadyGeneratedCoins() const override;
  uint64_t getAlreadyGeneratedTransactions(uint32_t blockIndex) const override;
  Crypto::Hash getBlockHash(uint32_t blockIndex) const override;
  // Empty when the start index lies above the top index + 1.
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

  // The file holds the indexes, not the raw blocks, the start index or the links. save
  // writes beside the old file and swaps it in; load changes nothing when it fails.
  void save() override;
  void load() override;

  std::vector<uint64_t> getLastUnits(size_t count, uint32_t blockIndex, bool useGenesis,
                                     BlockInfoSelector selector) const override;
  std::vector<Crypto::Hash> getTransactionHashes() const override;
  std::vector<uint32_t> getRandomOutsByAmount(uint64_t amount, size_t count, uint32_t blockIndex) const override;
  std::vector<Crypto::Hash> getTransactionHashesByPaymentId(const Crypto::Hash& paymentId) const override;
  std::vector<Crypto::Hash> getBlockIndexesByTimestamp(uint64_t timestampBegin, uint64_t secondsCount) const override;

  // One walk for both directions of the file form; reading replaces the indexes only when
  // the whole walk succeeded and what was read can have been written (std::runtime_error
  // otherwise: another version, a record twice, records outside the segment's blocks, no
  // block, counts that disagree).
  void serialize(ISerializer& serializer);

private:
  struct Indexes;

  std::unique_ptr<Indexes> readIndexes(ISerializer& serializer) const;
  void checkLoadedIndexes(const Indexes& loaded) const;

  void addTransaction(const CachedTransaction& cachedTransaction, uint32_t blockIndex, uint16_t transactionIndex);
  uint32_t insertKeyOutputToGlobalIndex(uint64_t amount, PackedOutIndex outputIndex, uint32_t blockIndex);
  // Takes back what a push of the block at the index added, after a push that failed.
  void removeBlockData(uint32_t blockIndex, const std::vector<CachedTransaction>& cachedTransactions,
                       const CachedTransaction& minerTransaction);
  // The position of an index of this segment; std::out_of_range for one outside it.
  size_t blockPosition(uint32_t blockIndex, const char* operation) const;

  const uint32_t serializationVersion = 1;
  const std::string filename;
  const CoinParameters& currency;
  // Kept for the segments a split makes.
  Logging::ILogger& loggerSink;
  Logging::LogChannel logger;
  IBlockchainCache* parent;
  const uint32_t startIndex;
  std::unique_ptr<Indexes> indexes;
  std::unique_ptr<BlockchainStorage> storage;
  std::vector<IBlockchainCache*> children;
};

} // namespace Quorvane
