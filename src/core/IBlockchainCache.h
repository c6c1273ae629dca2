#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "chain/BinaryArray.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainRecords.h"
#include "core/BlockchainCacheRecords.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

class CachedBlock;

// Called once per extracted output with the transaction holding it, its position and its
// global index; anything but SUCCESS ends the extraction with that result.
using OutputKeyVisitor = std::function<ExtractOutputKeysResult(const CachedTransactionInfo& transaction,
                                                               PackedOutIndex index, uint32_t globalIndex)>;
// Picks the value a window query returns for one block.
using BlockInfoSelector = std::function<uint64_t(const CachedBlockInfo& info)>;

// One segment of the chain: a run of consecutive blocks from getStartBlockIndex up to
// getTopBlockIndex with everything derived from them. Segments form a tree; the blocks below
// a segment's start are held by its parent, and the path from any segment to the root is
// one complete chain.
//
// Operations that take a block index and answer for the chain ("with ancestors") hand the
// part of a request below the start index to the parent and join the answers oldest first;
// the others (hasBlock, hasTransaction, getBlockIndex, getTransactionGlobalIndexes,
// getRawTransactions with the missed list, getBlockIndexContainingTransaction,
// getTransactionHashes, getPushedBlockInfo) answer for this segment's own blocks only.
// Global indexes handed to the extraction operations are sorted ascending. The forms
// without a block index use getTopBlockIndex of the same object.
//
// A segment neither owns nor destroys its parent or children; the links change only
// through setParent, addChild, deleteChild and split. Not thread-safe: used from the
// core's thread only.
class IBlockchainCache {
public:
  virtual ~IBlockchainCache() {}

  // The index must not exceed the top.
  virtual RawBlock getBlockByIndex(uint32_t blockIndex) const = 0;
  // The transaction must be in the chain.
  virtual BinaryArray getRawTransaction(const Crypto::Hash& transactionHash) const = 0;
  // Transaction index 0 is the miner transaction.
  virtual BinaryArray getRawTransaction(uint32_t blockIndex, uint32_t transactionIndex) const = 0;

  // Moves the blocks from the split index up into a new segment, which becomes this
  // segment's only child and takes over its former children. The index must lie above the
  // start index and not above the top.
  virtual std::unique_ptr<IBlockchainCache> split(uint32_t splitBlockIndex) = 0;
  // Appends a validated block on top; its index is the top index + 1.
  virtual void pushBlock(const CachedBlock& cachedBlock, std::vector<CachedTransaction>&& cachedTransactions,
                         const TransactionValidatorState& validatorState, uint32_t blockSize, uint64_t generatedCoins,
                         uint64_t blockDifficulty, RawBlock&& rawBlock) = 0;
  // The index must lie in this segment.
  virtual PushedBlockInfo getPushedBlockInfo(uint32_t blockIndex) const = 0;

  virtual bool checkIfSpent(const Crypto::KeyImage& keyImage) const = 0;
  // Spent in a block at or below the index.
  virtual bool checkIfSpent(const Crypto::KeyImage& keyImage, uint32_t blockIndex) const = 0;

  virtual bool isTransactionSpendTimeUnlocked(uint64_t unlockTime, uint32_t blockIndex) const = 0;
  virtual bool isTransactionSpendTimeUnlocked(uint64_t unlockTime) const = 0;

  // The keys of the outputs, refusing outputs locked at the block index and outputs of
  // blocks above it.
  virtual ExtractOutputKeysResult extractKeyOutputKeys(uint64_t amount, uint32_t blockIndex,
                                                       const std::vector<uint32_t>& globalIndexes,
                                                       std::vector<Crypto::PublicKey>& publicKeys) const = 0;
  virtual ExtractOutputKeysResult extractKeyOutputKeys(uint64_t amount, const std::vector<uint32_t>& globalIndexes,
                                                       std::vector<Crypto::PublicKey>& publicKeys) const = 0;
  // Positions and references of the outputs; no lock test.
  virtual ExtractOutputKeysResult extractKeyOutputIndexes(uint64_t amount, const std::vector<uint32_t>& globalIndexes,
                                                          std::vector<PackedOutIndex>& outIndexes) const = 0;
  virtual ExtractOutputKeysResult
  extractKeyOutputReferences(uint64_t amount, const std::vector<uint32_t>& globalIndexes,
                             std::vector<std::pair<Crypto::Hash, size_t>>& outputReferences) const = 0;
  // The engine of the four above. Outputs handed to the visitor before a failure stay
  // handed; an output of a block above the block index is an invalid global index.
  virtual ExtractOutputKeysResult extractKeyOutputs(uint64_t amount, uint32_t blockIndex,
                                                    const std::vector<uint32_t>& globalIndexes,
                                                    OutputKeyVisitor visitor) const = 0;

  virtual uint32_t getTopBlockIndex() const = 0;
  virtual Crypto::Hash getStartBlockHash() const = 0;
  virtual Crypto::Hash getTopBlockHash() const = 0;
  virtual uint32_t getBlockCount() const = 0;
  virtual bool hasBlock(const Crypto::Hash& blockHash) const = 0;
  // Throws std::runtime_error "no such block" for a hash this segment does not hold.
  virtual uint32_t getBlockIndex(const Crypto::Hash& blockHash) const = 0;
  // hasBlock and getBlockIndex for many hashes at once, in the order asked: the index of each
  // hash this segment holds, nothing for the others.
  virtual std::vector<std::optional<uint32_t>> findBlockIndexes(const std::vector<Crypto::Hash>& blockHashes) const = 0;
  // getBlockByIndex for many indexes at once, in the order asked; none may exceed the top.
  virtual std::vector<RawBlock> getBlocksByIndexes(const std::vector<uint32_t>& blockIndexes) const = 0;
  virtual bool hasTransaction(const Crypto::Hash& transactionHash) const = 0;

  // Window queries: up to count values of the blocks ending at the block index, oldest
  // first. useGenesis tells whether block 0 may be among them.
  virtual std::vector<uint64_t> getLastTimestamps(size_t count, uint32_t blockIndex, bool useGenesis) const = 0;
  virtual std::vector<uint64_t> getLastTimestamps(size_t count) const = 0;
  virtual std::vector<uint64_t> getLastBlocksSizes(size_t count, uint32_t blockIndex, bool useGenesis) const = 0;
  virtual std::vector<uint64_t> getLastBlocksSizes(size_t count) const = 0;
  virtual std::vector<uint64_t> getLastCumulativeDifficulties(size_t count) const = 0;
  virtual std::vector<uint64_t> getLastCumulativeDifficulties(size_t count, uint32_t blockIndex,
                                                              bool useGenesis) const = 0;

  // Of the block that would follow the given one.
  virtual uint64_t getDifficultyForNextBlock(uint32_t blockIndex) const = 0;
  virtual uint64_t getDifficultyForNextBlock() const = 0;

  virtual uint64_t getCurrentCumulativeDifficulty(uint32_t blockIndex) const = 0;
  virtual uint64_t getCurrentCumulativeDifficulty() const = 0;

  virtual uint64_t getAlreadyGeneratedCoins(uint32_t blockIndex) const = 0;
  virtual uint64_t getAlreadyGeneratedCoins() const = 0;
  virtual uint64_t getAlreadyGeneratedTransactions(uint32_t blockIndex) const = 0;

  virtual Crypto::Hash getBlockHash(uint32_t blockIndex) const = 0;
  // Ascending from the start index, at most maxCount hashes.
  virtual std::vector<Crypto::Hash> getBlockHashes(uint32_t startBlockIndex, size_t maxCount) const = 0;

  virtual IBlockchainCache* getParent() const = 0;
  virtual void setParent(IBlockchainCache* parent) = 0;
  virtual uint32_t getStartBlockIndex() const = 0;

  // The number of key outputs of the amount in the blocks below the index.
  virtual uint32_t getKeyOutputsCountForAmount(uint64_t amount, uint32_t blockIndex) const = 0;
  // The first block whose timestamp is at least the given one.
  virtual uint32_t getTimestampLowerBoundBlockIndex(uint64_t timestamp) const = 0;

  virtual std::vector<BinaryArray> getRawTransactions(const std::vector<Crypto::Hash>& transactionHashes) const = 0;
  virtual std::vector<BinaryArray> getRawTransactions(const std::vector<Crypto::Hash>& transactionHashes,
                                                      std::vector<Crypto::Hash>& missedTransactions) const = 0;
  // Hashes this segment does not hold are appended to the missed list.
  virtual void getRawTransactions(const std::vector<Crypto::Hash>& transactionHashes,
                                  std::vector<BinaryArray>& transactions,
                                  std::vector<Crypto::Hash>& missedTransactions) const = 0;
  // False, with the vector untouched, for a transaction this segment does not hold.
  virtual bool getTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                           std::vector<uint32_t>& globalIndexes) const = 0;
  // Miner transactions included.
  virtual uint64_t getTransactionCount() const = 0;
  virtual uint32_t getBlockIndexContainingTransaction(const Crypto::Hash& transactionHash) const = 0;

  virtual size_t getChildCount() const = 0;
  virtual void addChild(IBlockchainCache* child) = 0;
  // False when the segment is not a child.
  virtual bool deleteChild(IBlockchainCache* child) = 0;

  virtual void save() = 0;
  virtual void load() = 0;

  // The engine of the window queries.
  virtual std::vector<uint64_t> getLastUnits(size_t count, uint32_t blockIndex, bool useGenesis,
                                             BlockInfoSelector selector) const = 0;
  // This segment's transactions other than miner transactions, in no particular order.
  virtual std::vector<Crypto::Hash> getTransactionHashes() const = 0;
  // Up to count distinct global indexes of unlocked key outputs of the amount, at random.
  virtual std::vector<uint32_t> getRandomOutsByAmount(uint64_t amount, size_t count, uint32_t blockIndex) const = 0;
  // Ancestors' transactions first.
  virtual std::vector<Crypto::Hash> getTransactionHashesByPaymentId(const Crypto::Hash& paymentId) const = 0;
  // The blocks whose timestamp t satisfies first <= t < first + seconds.
  virtual std::vector<Crypto::Hash> getBlockIndexesByTimestamp(uint64_t timestampBegin,
                                                               uint64_t secondsCount) const = 0;
};

} // namespace Quorvane
