#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "chain/CheckpointTable.h"
#include "chain/ChainRecords.h"
#include "core/BlockchainMessage.h"
#include "core/ICore.h"
#include "core/ICoreInformation.h"
#include "core/MessageQueue.h"
#include "crypto/SlowHash.h"
#include "logging/LogChannel.h"
#include "system/SpawnGroup.h"

namespace System {
class Dispatcher;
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
// Thread rules: no thread and no lock of its own. Every operation runs on the dispatcher
// the core is given, one at a time; the core's only context, the pool cleaning, runs on the
// same dispatcher and interleaves with the operations only while it sleeps. Observers on
// other threads receive messages through their queues.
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

private:
  // The rules a block meets on its own, against the segment that holds its parent: header,
  // timestamps, merge-mining parent and miner transaction. minerReward gets the sum of the
  // miner transaction's outputs.
  std::error_code validateBlock(const CachedBlock& cachedBlock, IBlockchainCache* segment, uint64_t& minerReward);
  // The rules of a transaction on top of the block at blockIndex of the segment's chain;
  // its key images go into the state (also when a later check fails). fee is written on
  // success.
  std::error_code checkTransactionInputs(const CachedTransaction& cachedTransaction, TransactionValidatorState& state,
                                         IBlockchainCache* segment, uint64_t& fee, uint32_t blockIndex);
  // The rules that need no chain; fee is written on success.
  std::error_code checkTransactionSemantics(const Transaction& transaction, uint64_t& fee, uint32_t blockIndex);

  void throwIfNotInitialized() const;

  void initRootSegment();
  void importBlocksFromStorage(uint32_t commonIndex);
  void cutSegment(IBlockchainCache& segment, uint32_t startIndex);
  uint32_t findStorageCommonIndex();
  Crypto::Hash storageBlockHash(uint32_t blockIndex);

  void updateMainChainSegments();
  void updateBlockSizeMedian();
  IBlockchainCache* findSegmentByBlockHash(const Crypto::Hash& blockHash) const;
  bool parseBlockTransactions(const std::vector<BinaryArray>& rawTransactions,
                              std::vector<CachedTransaction>& transactions, uint64_t& cumulativeSize);
  BlockTemplate readRawBlockTemplate(const RawBlock& rawBlock) const;
  uint64_t maximumPoolTransactionSize() const;

  void deleteLeaf(size_t leafIndex);
  void mergeSegments(IBlockchainCache& target, IBlockchainCache& source);
  void mergeMainChainSegments();

  bool notifyObservers(const BlockchainMessage& message);
  void notifyPoolDeletion(std::vector<Crypto::Hash>&& hashes, Messages::DeleteTransaction::Reason reason);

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
  // Owns every segment of the tree.
  std::vector<std::unique_ptr<IBlockchainCache>> segments;
  // The segments without children; leaves[0] ends the main chain.
  std::vector<IBlockchainCache*> leaves;
  std::unique_ptr<ITransactionPoolCleanWrapper> pool;
  // Exactly the segments from leaves[0] up to the root, rebuilt whenever that path changes.
  std::unordered_set<IBlockchainCache*> mainChainSegments;
  MessageQueue<BlockchainMessage>::List messageQueues;
  std::unique_ptr<IBlockchainCacheFactory> segmentFactory;
  // One raw block per main-chain index, always in step with the main chain.
  std::unique_ptr<IMainChainStorage> mainChainStorage;
  bool initialized;
  // max(median size of the latest main-chain blocks, full-reward zone of the next block),
  // refreshed whenever the main chain's top changes.
  uint64_t blockSizeMedian;
  const std::chrono::nanoseconds poolCleaningInterval;
};

} // namespace Quorvane
