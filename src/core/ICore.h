#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

#include "chain/BinaryArray.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

class BlockchainMessage;
class CachedBlock;
class CoinParameters;
struct RawBlock;
template <class MessageType> class MessageQueue;
struct AccountAddress;
struct BlockDetails;
struct BlockFullInfo;
struct BlockShortInfo;
struct BlockTemplate;
struct CoreStatistics;
struct TransactionDetails;
struct TransactionPrefixInfo;

// The node's block chain as its users see it: adding blocks and transactions and asking
// about the main chain. Every operation runs on the dispatcher thread of the implementation,
// one at a time. Operations other than the message-queue registry and load throw
// std::system_error "Core is not initialized" until load has finished.
class ICore {
public:
  virtual ~ICore() {}

  // Observers receive a copy of every message from then on; false when the queue is
  // registered already (or, for removal, not registered).
  virtual bool addMessageQueue(MessageQueue<BlockchainMessage>& messageQueue) = 0;
  virtual bool removeMessageQueue(MessageQueue<BlockchainMessage>& messageQueue) = 0;

  // The parameters the core was built with; usable before load, and always.
  virtual const CoinParameters& getCoinParameters() const = 0;

  virtual uint32_t getTopBlockIndex() const = 0;
  virtual Crypto::Hash getTopBlockHash() const = 0;
  // Throws std::out_of_range for an index above the top.
  virtual Crypto::Hash getBlockHashByIndex(uint32_t blockIndex) const = 0;
  // On the main chain or on any alternative branch.
  virtual bool hasBlock(const Crypto::Hash& blockHash) const = 0;
  // Main-chain hashes from the top down, ever sparser (top, top - 1, top - 2, top - 4, ...),
  // ending with the genesis hash.
  virtual std::vector<Crypto::Hash> buildSparseChain() const = 0;
  virtual uint64_t getDifficultyForNextBlock() const = 0;

  // The result is one of ADDED_TO_MAIN_CHAIN, ADDED_TO_ALTERNATIVE_CHAIN and CHAIN_SWITCHED
  // when the block was taken; otherwise the reason, of the add-block, block validation or
  // transaction validation category. Refusals change nothing.
  virtual std::error_code addBlock(RawBlock&& rawBlock) = 0;
  // The cached block must be the block of the raw block.
  virtual std::error_code addBlock(const CachedBlock& cachedBlock, RawBlock&& rawBlock) = 0;
  // A mined block template; its transactions are taken from the pool.
  virtual std::error_code submitBlock(BinaryArray&& rawBlockTemplate) = 0;

  // True when the transaction entered the pool.
  virtual bool addTransactionToPool(const BinaryArray& transactionBinaryArray) = 0;
  // Highest fee per byte first.
  virtual std::vector<Crypto::Hash> getPoolTransactionHashes() const = 0;

  // Drops the alternative branches and folds the main chain into the root segment.
  virtual void save() = 0;
  // Opens the chain and reconciles the raw block storage with it; once per object.
  virtual void load() = 0;

  // Queries of the chain, the pool, block templates and explorer details. Indexes and
  // counts may come straight from clients: an index above the main chain's top is refused,
  // never read.

  // Throws std::out_of_range for an index above the top.
  virtual uint64_t getBlockTimestampByIndex(uint32_t blockIndex) const = 0;
  // Main-chain blocks. An index above the top throws std::out_of_range; a hash off the main
  // chain throws std::runtime_error.
  virtual BlockTemplate getBlockByIndex(uint32_t blockIndex) const = 0;
  virtual BlockTemplate getBlockByHash(const Crypto::Hash& blockHash) const = 0;
  // The main-chain hashes from the first of the remote hashes that the main chain holds,
  // at most maxCount of them; throws std::runtime_error when it holds none.
  virtual std::vector<Crypto::Hash> findBlockchainSupplement(const std::vector<Crypto::Hash>& remoteBlockHashes,
                                                             size_t maxCount, uint32_t& totalBlockCount,
                                                             uint32_t& startBlockIndex) const = 0;
  // Blocks of any branch; unknown hashes go to the missed list.
  virtual void getBlocks(const std::vector<Crypto::Hash>& blockHashes, std::vector<RawBlock>& blocks,
                         std::vector<Crypto::Hash>& missedHashes) const = 0;
  // Main-chain blocks from the start index on, ascending; fewer when the chain ends first.
  virtual std::vector<RawBlock> getBlocks(uint32_t startBlockIndex, uint32_t count) const = 0;
  // Wallet synchronization from the first known hash: hash-only entries up to the block of
  // the timestamp, then a bounded run of full entries. False when no known hash is on the
  // main chain or the timestamp lies beyond the top block's.
  virtual bool queryBlocks(const std::vector<Crypto::Hash>& knownBlockHashes, uint64_t timestamp,
                           uint32_t& startBlockIndex, uint32_t& currentBlockIndex, uint32_t& fullOffset,
                           std::vector<BlockFullInfo>& entries) const = 0;
  virtual bool queryBlocksLite(const std::vector<Crypto::Hash>& knownBlockHashes, uint64_t timestamp,
                               uint32_t& startBlockIndex, uint32_t& currentBlockIndex, uint32_t& fullOffset,
                               std::vector<BlockShortInfo>& entries) const = 0;
  // In a block of any branch or in the pool.
  virtual bool hasTransaction(const Crypto::Hash& transactionHash) const = 0;
  // From the blocks of any branch, not the pool; found blobs come in no particular order.
  virtual void getTransactions(const std::vector<Crypto::Hash>& transactionHashes,
                               std::vector<BinaryArray>& transactions,
                               std::vector<Crypto::Hash>& missedHashes) const = 0;
  // Throws std::out_of_range for an index above the top.
  virtual uint64_t getBlockDifficulty(uint32_t blockIndex) const = 0;
  virtual bool getTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                           std::vector<uint32_t>& globalIndexes) const = 0;
  // Unlocked key outputs of the amount for ring members, sorted by global index.
  virtual bool getRandomOutputs(uint64_t amount, uint16_t count, std::vector<uint32_t>& globalIndexes,
                                std::vector<Crypto::PublicKey>& publicKeys) const = 0;
  // What the pool holds that the caller does not know, and what the caller knows that the
  // pool no longer holds. True when the tail block hash is the main chain's top.
  virtual bool getPoolChanges(const Crypto::Hash& tailBlockHash, const std::vector<Crypto::Hash>& knownHashes,
                              std::vector<BinaryArray>& addedTransactions,
                              std::vector<Crypto::Hash>& deletedHashes) const = 0;
  virtual bool getPoolChangesLite(const Crypto::Hash& tailBlockHash, const std::vector<Crypto::Hash>& knownHashes,
                                  std::vector<TransactionPrefixInfo>& addedTransactions,
                                  std::vector<Crypto::Hash>& deletedHashes) const = 0;
  // A block on the main chain's top paying the miner, which addBlock accepts once a nonce
  // meets the difficulty. difficulty and height are set even when the result is false.
  virtual bool getBlockTemplate(BlockTemplate& block, const AccountAddress& minerAddress, const BinaryArray& extraNonce,
                                uint64_t& difficulty, uint32_t& height) const = 0;
  virtual CoreStatistics getStatistics() const = 0;
  // Throws std::runtime_error for an unknown hash.
  virtual BlockDetails getBlockDetails(const Crypto::Hash& blockHash) const = 0;
  // Main chain first, then the alternative branches; throws std::runtime_error when no
  // branch reaches the index.
  virtual BlockDetails getBlockDetails(uint32_t blockIndex) const = 0;
  virtual TransactionDetails getTransactionDetails(const Crypto::Hash& transactionHash) const = 0;
  virtual std::vector<Crypto::Hash> getAlternativeBlockHashesAtIndex(uint32_t blockIndex) const = 0;
  // Main-chain blocks stamped in [timestampBegin, timestampBegin + secondsCount).
  virtual std::vector<Crypto::Hash> getBlockHashesByTimestamps(uint64_t timestampBegin,
                                                               uint64_t secondsCount) const = 0;
  // Main-chain transactions, oldest first, then pooled ones.
  virtual std::vector<Crypto::Hash> getTransactionHashesByPaymentId(const Crypto::Hash& paymentId) const = 0;
};

} // namespace Quorvane
