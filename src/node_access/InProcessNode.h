#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/BlockchainMessage.h"
#include "core/MessageQueue.h"
#include "node_access/INode.h"
#include "node_access/InProcessNodeErrors.h"
#include "node_access/ObserverList.h"
#include "p2p/IQuorvaneProtocolObserver.h"
#include "system/Event.h"
#include "system/SpawnGroup.h"

namespace System {
class Dispatcher;
}

namespace Quorvane {

class ICore;
class IQuorvaneProtocolHandler;

// A node in the wallet's own process: INode over the blockchain core and the chain protocol
// handler that run on one dispatcher (the core's). The node has no thread of its own.
//
// Everything that touches the core or the handler is posted to the core's dispatcher and
// counted, so that shutdown can wait for it. Request callbacks and the notifications raised by
// core messages run on short-lived threads while the posting context waits, so they never
// block the core's thread; protocol events are passed on at once, on the handler's thread.
//
// init, shutdown and the destructor run in a context of the core's dispatcher (init waits
// there for its callback, shutdown for the posted work). Every other operation may be called
// from any thread, including the core's own: none of them waits for the core.
class InProcessNode : public INode, public IQuorvaneProtocolObserver {
public:
  // Holds the three by reference; they must outlive the node. Touches neither the core nor
  // the handler.
  InProcessNode(ICore& core, IQuorvaneProtocolHandler& protocol, System::Dispatcher& dispatcher);
  InProcessNode(const InProcessNode&) = delete;
  InProcessNode& operator=(const InProcessNode&) = delete;
  ~InProcessNode() override;

  bool addObserver(INodeObserver* observer) override;
  bool removeObserver(INodeObserver* observer) override;

  // The callback has run when init returns.
  void init(const Callback& callback) override;
  // Returns once every posted request and the message processing have finished.
  bool shutdown() override;

  size_t getPeerCount() const override;
  uint32_t getLastLocalBlockHeight() const override;
  uint32_t getLastKnownBlockHeight() const override;
  uint32_t getLocalBlockCount() const override;
  uint32_t getKnownBlockCount() const override;
  uint64_t getLastLocalBlockTimestamp() const override;
  // A node in the wallet's process publishes neither: always empty.
  std::string getFeeAddress() const override;
  std::string getCollateralHash() const override;

  // Before init these two throw std::system_error NotInitialized instead of calling back.
  void getBlockHashesByTimestamps(uint64_t timestampBegin, uint64_t secondsCount,
                                  std::vector<Crypto::Hash>& blockHashes, const Callback& callback) override;
  void getTransactionHashesByPaymentId(const Crypto::Hash& paymentId, std::vector<Crypto::Hash>& transactionHashes,
                                       const Callback& callback) override;

  LastBlockHeader getLastBlockHeader() const override;

  void relayTransaction(const Transaction& transaction, const Callback& callback) override;
  void getRandomOutsByAmounts(std::vector<uint64_t>&& amounts, uint16_t outsCount,
                              std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result,
                              const Callback& callback) override;
  void getNewBlocks(std::vector<Crypto::Hash>&& knownBlockIds, std::vector<RawBlock>& newBlocks, uint32_t& startHeight,
                    const Callback& callback) override;
  void getTransactionGlobalIndexes(const Crypto::Hash& transactionHash, std::vector<uint32_t>& outsGlobalIndices,
                                   const Callback& callback) override;
  void queryBlocks(std::vector<Crypto::Hash>&& knownBlockIds, uint64_t timestamp,
                   std::vector<BlockShortEntry>& newBlocks, uint32_t& startHeight, const Callback& callback) override;
  void getPoolChanges(std::vector<Crypto::Hash>&& knownPoolTxIds, const Crypto::Hash& knownBlockId,
                      bool& isTailBlockActual, std::vector<std::unique_ptr<ITransactionReader>>& newTxs,
                      std::vector<Crypto::Hash>& deletedTxIds, const Callback& callback) override;
  void getBlockDetailsByHashes(const std::vector<Crypto::Hash>& blockHashes, std::vector<BlockDetails>& blocks,
                               const Callback& callback) override;
  void getBlockDetailsByHeights(const std::vector<uint32_t>& blockHeights,
                                std::vector<std::vector<BlockDetails>>& blocks, const Callback& callback) override;
  void getBlockDetailsByHeight(uint32_t blockHeight, BlockDetails& block, const Callback& callback) override;
  void getTransactionDetailsByHashes(const std::vector<Crypto::Hash>& transactionHashes,
                                     std::vector<TransactionDetails>& transactions, const Callback& callback) override;
  // Answer "" with success at once, in every state.
  void requestFeeAddress(std::string& feeAddress, const Callback& callback) override;
  void requestCollateralHash(std::string& collateralHash, const Callback& callback) override;
  void isSynced(bool& result, const Callback& callback) override;

  // Protocol events, on the handler's thread; each is passed on to the observers at once.
  void onPeerCountChanged(size_t count) override;
  void onObservedHeightChanged(uint32_t height) override;
  void onBlockchainSynchronized(uint32_t topIndex) override;

private:
  enum State : uint32_t { NotInitialized = 0, Initialized = 1 };

  // With mutex held.
  void throwIfNotInitialized() const;
  bool initializedNow() const;

  // Accepts a request: fails it at once when the node is not initialized, else posts the
  // worker and delivers its code to the callback.
  void accept(const Callback& callback, std::function<std::error_code()>&& worker);
  // As accept, but a node that is not initialized throws NotInitialized.
  void acceptOrThrow(const Callback& callback, std::function<std::error_code()>&& worker);
  void post(const Callback& callback, std::function<std::error_code()>&& worker);

  // Posts the procedure to the core's dispatcher, counted until it has ended.
  void spawnOnCore(std::function<void()>&& procedure);
  void countedEnd();
  // Runs the delivery on a thread of its own while the current context of the core's
  // dispatcher waits for it.
  void deliverCallback(std::function<void()>&& delivery);

  void processMessages(MessageQueue<BlockchainMessage>& queue);
  void blockchainUpdated(uint32_t topIndex);
  // With mutex held; a failing core read leaves the header as it was.
  void updateLastBlockHeader();

  std::error_code doGetNewBlocks(const std::vector<Crypto::Hash>& knownBlockIds, std::vector<RawBlock>& newBlocks,
                                 uint32_t& startHeight);
  std::error_code doGetBlockDetailsByHeights(const std::vector<uint32_t>& blockHeights,
                                             std::vector<std::vector<BlockDetails>>& blocks);
  std::error_code doGetBlockDetailsByHashes(const std::vector<Crypto::Hash>& blockHashes,
                                            std::vector<BlockDetails>& blocks);
  std::error_code doGetTransactionDetailsByHashes(const std::vector<Crypto::Hash>& transactionHashes,
                                                  std::vector<TransactionDetails>& transactions);
  std::error_code doGetTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                                std::vector<uint32_t>& outsGlobalIndices);
  std::error_code
  doGetRandomOutsByAmounts(const std::vector<uint64_t>& amounts, uint16_t outsCount,
                           std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result);
  std::error_code doGetPoolChanges(const std::vector<Crypto::Hash>& knownPoolTxIds, const Crypto::Hash& knownBlockId,
                                   bool& isTailBlockActual, std::vector<std::unique_ptr<ITransactionReader>>& newTxs,
                                   std::vector<Crypto::Hash>& deletedTxIds);
  std::error_code doQueryBlocks(const std::vector<Crypto::Hash>& knownBlockIds, uint64_t timestamp,
                                std::vector<BlockShortEntry>& newBlocks, uint32_t& startHeight);
  std::error_code doRelayTransaction(const Transaction& transaction);
  std::error_code doGetBlockHashesByTimestamps(uint64_t timestampBegin, uint64_t secondsCount,
                                               std::vector<Crypto::Hash>& blockHashes);
  std::error_code doGetTransactionHashesByPaymentId(const Crypto::Hash& paymentId,
                                                    std::vector<Crypto::Hash>& transactionHashes);
  std::error_code doIsSynced(bool& result);

  // Written under mutex; read without it only by the observer registration.
  std::atomic<uint32_t> state;
  System::Dispatcher& dispatcher;
  // Posted functions that have not ended, plus the message processing while it runs.
  std::atomic<uint64_t> pendingRequests;
  // Set on the core's dispatcher each time a counted function ends.
  System::Event requestsDone;
  ICore& core;
  IQuorvaneProtocolHandler& protocol;
  ObserverList<INodeObserver> observers;
  LastBlockHeader lastBlockHeader;
  // What the protocol handler last reported, so that the getters never wait for the core's
  // thread: read at init, refreshed by the protocol events.
  size_t peerCount;
  uint32_t observedHeight;
  // Made anew by each init: a stopped queue stays stopped.
  std::unique_ptr<MessageQueue<BlockchainMessage>> messageQueue;
  // Holds the message processing; destroyed before the queue it reads.
  System::SpawnGroup contextGroup;
  // Guards state, lastBlockHeader, peerCount and observedHeight; never held while a callback
  // or an observer runs.
  mutable std::mutex mutex;
};

} // namespace Quorvane
