#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "chain/ChainRecords.h"
#include "chain/ITransaction.h"
#include "crypto/CryptoTypes.h"
#include "node_access/IObservable.h"
#include "transfers/IStreamSerializable.h"

namespace Quorvane {

class ITransfersContainer;

// Where a consumer wants scanning to begin: the earliest block time and block index it must see.
struct SyncStart {
  uint64_t timestamp = 0;
  uint64_t height = 0;
};

// One block as handed to consumers. Without `block` the node sent only the hash; with it,
// `transactions` holds the miner transaction first, then the others in block order, shared by
// every consumer of the batch.
struct ConsumerBlock {
  Crypto::Hash blockHash = {};
  std::optional<BlockTemplate> block;
  std::vector<std::shared_ptr<ITransactionReader>> transactions;
};

class IBlockchainConsumer;

// The listener of one consumer; each event names the consumer that raises it. Events run on the
// synchronizer's worker with its consumers mutex held: an observer must not call back into the
// synchronizer.
class IBlockchainConsumerObserver {
public:
  // The batch was scanned; none of it is applied yet.
  virtual void onBlocksAdded(IBlockchainConsumer* /*consumer*/, const std::vector<Crypto::Hash>& /*blockHashes*/) {}
  virtual void onBlockchainDetach(IBlockchainConsumer* /*consumer*/, uint32_t /*blockIndex*/) {}
  virtual void onTransactionDeleteBegin(IBlockchainConsumer* /*consumer*/, Crypto::Hash /*transactionHash*/) {}
  virtual void onTransactionDeleteEnd(IBlockchainConsumer* /*consumer*/, Crypto::Hash /*transactionHash*/) {}
  virtual void onTransactionUpdated(IBlockchainConsumer* /*consumer*/, const Crypto::Hash& /*transactionHash*/,
                                    const std::vector<ITransfersContainer*>& /*containers*/) {}

protected:
  ~IBlockchainConsumerObserver() = default;
};

// What the blockchain synchronizer feeds: blocks in chain order and pool changes. Called on the
// synchronizer's worker only.
class IBlockchainConsumer : public IObservable<IBlockchainConsumerObserver> {
public:
  virtual ~IBlockchainConsumer() {}
  virtual SyncStart getSyncStart() = 0;
  virtual const std::unordered_set<Crypto::Hash>& getKnownPoolTxIds() const = 0;
  // Forget everything at and above this block index.
  virtual void onBlockchainDetach(uint32_t height) = 0;
  // The first block has index startHeight; returns how many leading blocks were processed
  // completely (0 = none).
  virtual uint32_t onNewBlocks(const ConsumerBlock* blocks, uint32_t startHeight, uint32_t count) = 0;
  virtual std::error_code onPoolUpdated(const std::vector<std::unique_ptr<ITransactionReader>>& addedTransactions,
                                        const std::vector<Crypto::Hash>& deletedTransactions) = 0;
  // A transaction the wallet sent that is not yet in a block.
  virtual std::error_code addUnconfirmedTransaction(const ITransactionReader& transaction) = 0;
  virtual void removeUnconfirmedTransaction(const Crypto::Hash& transactionHash) = 0;
};

// Progress and completion of synchronization; called on the worker with no synchronizer lock held.
class IBlockchainSynchronizerObserver {
public:
  virtual void synchronizationProgressUpdated(uint32_t /*processedBlockCount*/, uint32_t /*totalBlockCount*/) {}
  virtual void synchronizationCompleted(std::error_code /*result*/) {}

protected:
  ~IBlockchainSynchronizerObserver() = default;
};

class IBlockchainSynchronizer : public IObservable<IBlockchainSynchronizerObserver>, public IStreamSerializable {
public:
  // Consumers are added and removed, and their states read, only while stopped.
  virtual void addConsumer(IBlockchainConsumer* consumer) = 0;
  virtual bool removeConsumer(IBlockchainConsumer* consumer) = 0;
  virtual IStreamSerializable* getConsumerState(IBlockchainConsumer* consumer) const = 0;
  virtual std::vector<Crypto::Hash> getConsumerKnownBlocks(IBlockchainConsumer& consumer) const = 0;

  // Only while running. The caller keeps the argument alive until the future is ready.
  virtual std::future<std::error_code> addUnconfirmedTransaction(const ITransactionReader& transaction) = 0;
  virtual std::future<void> removeUnconfirmedTransaction(const Crypto::Hash& transactionHash) = 0;

  virtual void start() = 0;
  virtual void stop() = 0;

protected:
  ~IBlockchainSynchronizer() = default;
};

} // namespace Quorvane
