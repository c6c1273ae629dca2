#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "chain/ChainRecords.h"
#include "chain/CheckpointTable.h"
#include "chain/ExplorerRecords.h"
#include "core/BlockTemplateBuilder.h"
#include "core/BlockchainMessage.h"
#include "core/ChainSegmentTree.h"
#include "core/ChainValidator.h"
#include "core/CoreQueryRecords.h"
#include "core/DiskSpaceFloor.h"
#include "core/ExplorerDetails.h"
#include "core/ICore.h"
#include "core/ICoreInformation.h"
#include "core/MessageQueue.h"
#include "crypto/SlowHash.h"
#include "logging/LogChannel.h"
#include "system/SpawnGroup.h"

namespace System {
class Dispatcher;
class WorkerPool;
}

namespace Quorvane {

class CachedTransaction;
class CoinParameters;
class IBlockchainCache;
class IBlockchainCacheFactory;
class IMainChainStorage;
class ITransactionPoolCleanWrapper;
class IUpgradeManager;
struct TransactionValidatorState;

// The node's block chain: the tree of chain segments (the root over the node's storage,
// memory segments for the branches above it), the raw blocks of the main chain, the pool
// of unconfirmed transactions and the rules that admit blocks and transactions.
//
// Thread rules: no lock of its own. Every operation runs on the dispatcher the core is given,
// one at a time; the core's only context, the pool cleaning, runs on the same dispatcher and
// interleaves with the operations only while it sleeps. Observers on other threads receive
// messages through their queues. The only other threads are the workers that check inputs:
// they read copies of what they check, never the core or the dispatcher, and the core's
// thread waits for them before it goes on.
class Core : public ICore, public ICoreInformation {
public:
  // The coin parameters and the logger must outlive the core. Nothing is read before load.
  Core(const CoinParameters& coinParameters, Logging::ILogger& logger, CheckpointTable&& checkpoints,
       System::Dispatcher& dispatcher, std::unique_ptr<IBlockchainCacheFactory>&& segmentFactory,
       std::unique_ptr<IMainChainStorage>&& mainChainStorage);
  // The same with the pool and the pause between two cleaning passes chosen by the caller,
  // so that expiry can be driven by hand.
  Core(const CoinParameters& coinParameters, Logging::ILogger& logger, CheckpointTable&& checkpoints,
       System::Dispatcher& dispatcher, std::unique_ptr<IBlockchainCacheFactory>&& segmentFactory,
       std::unique_ptr<IMainChainStorage>&& mainChainStorage, std::unique_ptr<ITransactionPoolCleanWrapper>&& pool,
       std::chrono::nanoseconds poolCleaningInterval);
  // Stops the pool cleaning; writes nothing.
  ~Core() override;

  // How many threads check the inputs of a block (and of a pool transaction), the core's own
  // included: the subgroup tests of key images and the ring signatures. 1 checks them one by
  // one on the core's thread; 0 restores the default, the hardware thread count. The answer
  // does not depend on it.
  void setInputCheckThreads(size_t threadCount);
  size_t getInputCheckThreads() const;
  static size_t defaultInputCheckThreads();

  // How many blocks below the top the main chain may stay in memory segments above the
  // root while an alternative chain forks there; 0 restores the default, one day of blocks.
  // An alternative chain forking deeper that took no block while the main chain took half
  // this many has stopped growing and is dropped, and the main chain goes back into the
  // root. So the root lags the top by at most this many blocks (after a switch of up to
  // half of it), except while a deeper competing chain still grows: that one keeps what it
  // needs, and wins if it becomes heavier.
  void setMemoryChainDepth(uint32_t blockCount);
  uint32_t getMemoryChainDepth() const;
  static uint32_t defaultMemoryChainDepth(const CoinParameters& coinParameters);

  // How the core meets a disk that can no longer hold the chain: before it stores a block it
  // asks the floor (when there is one), and a write of the block files or the database that
  // fails counts as well. Then it logs why at ERROR, calls `onFailure` with the reason (once,
  // on the core's thread), and from then on stores nothing: every block is answered
  // NOT_STORED, so that no write is tried again on a store that failed.
  void watchStorage(DiskSpaceFloor floor, std::function<void(const std::string&)> onFailure);
  bool hasStorageFailed() const { return storageFailed; }

  bool addMessageQueue(MessageQueue<BlockchainMessage>& messageQueue) override;
  bool removeMessageQueue(MessageQueue<BlockchainMessage>& messageQueue) override;

  uint32_t getTopBlockIndex() const override;
  Crypto::Hash getTopBlockHash() const override;
  Crypto::Hash getBlockHashByIndex(uint32_t blockIndex) const override;
  bool hasBlock(const Crypto::Hash& blockHash) const override;
  std::vector<Crypto::Hash> buildSparseChain() const override;
  uint64_t getDifficultyForNextBlock() const override;

  std::error_code addBlock(RawBlock&& rawBlock) override;
  std::error_code addBlock(const CachedBlock& cachedBlock, RawBlock&& rawBlock) override;
  std::error_code submitBlock(BinaryArray&& rawBlockTemplate) override;

  bool addTransactionToPool(const BinaryArray& transactionBinaryArray) override;
  std::vector<Crypto::Hash> getPoolTransactionHashes() const override;

  // Throws what merging a segment into the root throws; segments merged before stay merged.
  // The core goes on working afterwards.
  void save() override;
  // Lets every failure of the storage through, with the core left unusable. A second call
  // throws std::logic_error: a core is loaded once.
  void load() override;

  size_t getPoolTransactionCount() const override;
  size_t getAlternativeBlockCount() const override;
  bool hasPoolTransaction(const Crypto::Hash& transactionHash) const override;

  // Queries of the chain, the pool, block templates and explorer details.
  uint64_t getBlockTimestampByIndex(uint32_t blockIndex) const override;
  BlockTemplate getBlockByIndex(uint32_t blockIndex) const override;
  BlockTemplate getBlockByHash(const Crypto::Hash& blockHash) const override;
  std::vector<Crypto::Hash> findBlockchainSupplement(const std::vector<Crypto::Hash>& remoteBlockHashes,
                                                     size_t maxCount, uint32_t& totalBlockCount,
                                                     uint32_t& startBlockIndex) const override;
  void getBlocks(const std::vector<Crypto::Hash>& blockHashes, std::vector<RawBlock>& blocks,
                 std::vector<Crypto::Hash>& missedHashes) const override;
  std::vector<RawBlock> getBlocks(uint32_t startBlockIndex, uint32_t count) const override;
  bool queryBlocks(const std::vector<Crypto::Hash>& knownBlockHashes, uint64_t timestamp, uint32_t& startBlockIndex,
                   uint32_t& currentBlockIndex, uint32_t& fullOffset,
                   std::vector<BlockFullInfo>& entries) const override;
  bool queryBlocksLite(const std::vector<Crypto::Hash>& knownBlockHashes, uint64_t timestamp, uint32_t& startBlockIndex,
                       uint32_t& currentBlockIndex, uint32_t& fullOffset,
                       std::vector<BlockShortInfo>& entries) const override;
  bool hasTransaction(const Crypto::Hash& transactionHash) const override;
  void getTransactions(const std::vector<Crypto::Hash>& transactionHashes, std::vector<BinaryArray>& transactions,
                       std::vector<Crypto::Hash>& missedHashes) const override;
  uint64_t getBlockDifficulty(uint32_t blockIndex) const override;
  bool getTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                   std::vector<uint32_t>& globalIndexes) const override;
  bool getRandomOutputs(uint64_t amount, uint16_t count, std::vector<uint32_t>& globalIndexes,
                        std::vector<Crypto::PublicKey>& publicKeys) const override;
  bool getPoolChanges(const Crypto::Hash& tailBlockHash, const std::vector<Crypto::Hash>& knownHashes,
                      std::vector<BinaryArray>& addedTransactions,
                      std::vector<Crypto::Hash>& deletedHashes) const override;
  bool getPoolChangesLite(const Crypto::Hash& tailBlockHash, const std::vector<Crypto::Hash>& knownHashes,
                          std::vector<TransactionPrefixInfo>& addedTransactions,
                          std::vector<Crypto::Hash>& deletedHashes) const override;
  bool getBlockTemplate(BlockTemplate& block, const AccountAddress& minerAddress, const BinaryArray& extraNonce,
                        uint64_t& difficulty, uint32_t& height) const override;
  CoreStatistics getStatistics() const override;
  BlockDetails getBlockDetails(const Crypto::Hash& blockHash) const override;
  BlockDetails getBlockDetails(uint32_t blockIndex) const override;
  TransactionDetails getTransactionDetails(const Crypto::Hash& transactionHash) const override;
  std::vector<Crypto::Hash> getAlternativeBlockHashesAtIndex(uint32_t blockIndex) const override;
  std::vector<Crypto::Hash> getBlockHashesByTimestamps(uint64_t timestampBegin, uint64_t secondsCount) const override;
  std::vector<Crypto::Hash> getTransactionHashesByPaymentId(const Crypto::Hash& paymentId) const override;
  // From the blocks of any branch, not the pool.
  bool getTransaction(const Crypto::Hash& transactionHash, BinaryArray& transaction) const;
  uint32_t getMainChainStorageBlockCount() const override;
  const CoinParameters& getCoinParameters() const override { return coinParameters; }

  uint64_t getBlockchainTransactionCount() const override;
  // Usable before load.
  std::vector<std::pair<const IBlockchainCache*, uint32_t>> getAlternativeChains() const override;
  uint64_t getTotalGeneratedAmount() const override;
  std::vector<BlockTemplate> getAlternativeBlocks() const override;
  bool getPoolTransaction(const Crypto::Hash& transactionHash, Transaction& transaction) const override;
  std::vector<Transaction> getPoolTransactions() const override;
  // End of the queries.

private:
  // The pool that runs a batch of that many checks, made when first needed; null when the
  // checks are better run on the core's thread.
  System::WorkerPool* inputCheckPool(size_t checkCount);

  void throwIfNotInitialized() const;

  // Helpers of the queries.
  void throwIfAboveTop(uint32_t blockIndex) const;
  // Throws std::runtime_error when no hash is on the main chain.
  uint32_t findFirstKnownBlockIndex(const std::vector<Crypto::Hash>& blockHashes) const;
  // Hash-only entries for the main-chain blocks from start up to, not including, end; at
  // most maxCount. Returns the number appended.
  size_t appendFullBlockEntries(uint32_t startIndex, uint32_t endIndex, size_t maxCount,
                                std::vector<BlockFullInfo>& entries) const;
  size_t appendShortBlockEntries(uint32_t startIndex, uint32_t endIndex, size_t maxCount,
                                 std::vector<BlockShortInfo>& entries) const;
  // End of the helpers of the queries.

  void initRootSegment();
  // Pushes the storage's blocks above the common index, which root and storage share, onto
  // the root.
  void importBlocksFromStorage(uint32_t commonIndex);

  void updateBlockSizeMedian();
  // The raw blocks and hashes of the main chain from the first index on, for full entries of
  // the block queries.
  void readFullEntryBlocks(uint32_t firstIndex, uint32_t count, std::vector<RawBlock>& blocks,
                           std::vector<Crypto::Hash>& hashes) const;
  // The block's transactions are those its template commits to, in the same order: the block
  // hash covers the template's list, not the raw transactions.
  static bool carriesCommittedTransactions(const BlockTemplate& block,
                                           const std::vector<CachedTransaction>& transactions);
  bool parseBlockTransactions(const std::vector<BinaryArray>& rawTransactions,
                              std::vector<CachedTransaction>& transactions, uint64_t& cumulativeSize);
  BlockTemplate readRawBlockTemplate(const RawBlock& rawBlock) const;
  uint64_t maximumPoolTransactionSize() const;
  // The largest cumulative size any block the tree can take may have, and the largest
  // template with that many transaction hashes: bounds checked before anything is parsed.
  uint64_t largestAcceptableBlockSize() const;
  uint64_t largestAcceptableTemplateSize(size_t transactionCount) const;

  bool notifyObservers(const BlockchainMessage& message);
  void notifyPoolDeletion(std::vector<Crypto::Hash>&& hashes, Messages::DeleteTransaction::Reason reason);

  // Empty when the block may be stored; otherwise the failure has been reported.
  std::error_code checkStorage();
  void failStorage(const std::string& reason);

  // Returns the index of the last block the former and the new main chain share.
  uint32_t switchMainChain(IBlockchainCache* newLeaf, const std::string& blockText);
  void rewriteMainChainStorage(uint32_t startIndex, IBlockchainCache& newLeaf);
  void revalidatePool();
  void dropConflictingPoolTransactions(const TransactionValidatorState& validatorState);
  void returnTransactionsToPool(IBlockchainCache* oldLeaf);

  // Pool admission: the transaction rules against the main chain's top, then size and fee.
  bool validateTransaction(const CachedTransaction& cachedTransaction, TransactionValidatorState& state);
  bool pushToPool(CachedTransaction&& cachedTransaction);

  void transactionPoolCleaningProcedure();

  const CoinParameters& coinParameters;
  System::Dispatcher& dispatcher;
  System::SpawnGroup spawnGroup;
  Logging::LogChannel logger;
  Crypto::SlowHashContext hashContext;
  CheckpointTable checkpoints;
  std::unique_ptr<IUpgradeManager> upgradeManager;
  // Over the upgrade manager above.
  ChainValidator validator;
  // Every chain segment, the main chain's leaf first among the leaves.
  ChainSegmentTree tree;
  std::unique_ptr<ITransactionPoolCleanWrapper> pool;
  // Over the pool and the upgrade manager above.
  BlockTemplateBuilder templateBuilder;
  // Over the tree and the pool above.
  ExplorerDetails explorerDetails;
  MessageQueue<BlockchainMessage>::List messageQueues;
  std::unique_ptr<IBlockchainCacheFactory> segmentFactory;
  // One raw block per main-chain index, always in step with the main chain.
  std::unique_ptr<IMainChainStorage> mainChainStorage;
  bool initialized;
  // max(median size of the latest main-chain blocks, full-reward zone of the next block),
  // refreshed whenever the main chain's top changes.
  uint64_t blockSizeMedian;
  const std::chrono::nanoseconds poolCleaningInterval;
  // Threads that check a block's inputs, the core's own included; 1 checks them in order here.
  size_t inputCheckThreads;
  std::unique_ptr<System::WorkerPool> inputCheckWorkers;
  std::optional<DiskSpaceFloor> storageFloor;
  std::function<void(const std::string&)> storageFailureHandler;
  bool storageFailed = false;
};

} // namespace Quorvane
