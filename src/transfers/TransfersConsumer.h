#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chain/CoinParameters.h"
#include "logging/LogChannel.h"
#include "node_access/INode.h"
#include "transfers/IBlockchainSynchronizer.h"
#include "transfers/TransfersSubscription.h"

namespace System {
class WorkerPool;
}

namespace Quorvane {

// Turns the blocks and pool changes of the blockchain synchronizer into changes of the transfers
// containers of every address sharing one view key. Each transaction is tested with the view key
// on the consumer's worker pool (one derivation per transaction, one underive per output), the
// calling thread taking parts too; owned outputs of confirmed transactions get their global
// indexes from the node, each scan task going on with further transactions while its requests
// are answered; once every transaction of a batch is prepared without error, the results are
// applied to the subscriptions strictly in chain order on the calling thread.
//
// The IBlockchainConsumer operations run on the synchronizer's worker; the subscription operations
// on the wallet's thread while that synchronizer is stopped. No lock of its own.
class TransfersConsumer : public IObservableImpl<IBlockchainConsumerObserver, IBlockchainConsumer> {
public:
  // scanWorkerCount 0 means one scan task per hardware thread (2 when unknown).
  TransfersConsumer(const CoinParameters& parameters, INode& nodeAccess, Logging::ILogger& logTarget,
                    const Crypto::SecretKey& secretViewKey, size_t scanWorkerCount = 0);
  ~TransfersConsumer() override;

  // An address already subscribed keeps its subscription; the new settings are ignored. Throws
  // when the settings' view secret key is not this consumer's.
  TransfersSubscription& addSubscription(const SubscriptionSettings& settings);
  // True when no subscription is left.
  bool removeSubscription(const AccountAddress& address);
  ITransfersSubscription* getSubscription(const AccountAddress& address);
  void getSubscriptions(std::vector<AccountAddress>& addresses);
  // Takes the containers' unconfirmed transactions, except the wallet's uncommitted ones, as known
  // pool transactions.
  void seedKnownPoolTransactions(const std::unordered_set<Crypto::Hash>& uncommittedTransactions);

  SyncStart getSyncStart() override;
  const std::unordered_set<Crypto::Hash>& getKnownPoolTxIds() const override;
  void onBlockchainDetach(uint32_t height) override;
  uint32_t onNewBlocks(const ConsumerBlock* blocks, uint32_t startHeight, uint32_t count) override;
  std::error_code onPoolUpdated(const std::vector<std::unique_ptr<ITransactionReader>>& addedTransactions,
                                const std::vector<Crypto::Hash>& deletedTransactions) override;
  std::error_code addUnconfirmedTransaction(const ITransactionReader& transaction) override;
  void removeUnconfirmedTransaction(const Crypto::Hash& transactionHash) override;

private:
  struct ScanItem {
    TransactionPosition position;
    const ITransactionReader* transaction = nullptr;
    bool lastInBlock = false;
  };

  struct PreparedTransaction {
    ScanItem item;
    std::unordered_map<Crypto::PublicKey, std::vector<IncomingOutput>> outputs;
    std::vector<uint32_t> globalIndices;
  };

  // What the output scan of one transaction found; its derivation also serves the key images.
  struct OwnedOutputs {
    Crypto::KeyDerivation derivation;
    // The outputs before this position are all key outputs, so each one's key index is its
    // position.
    size_t firstOtherOutput = 0;
    // Positions of the outputs that pay each spend public key.
    std::unordered_map<Crypto::PublicKey, std::vector<uint32_t>> positions;
  };

  // The node's answer of one global-index request; its destructor waits for it, since the
  // answer writes into the prepared transaction.
  class GlobalIndicesAnswer {
  public:
    GlobalIndicesAnswer() = default;
    explicit GlobalIndicesAnswer(std::future<std::error_code>&& answer) : answer(std::move(answer)) {}
    GlobalIndicesAnswer(GlobalIndicesAnswer&&) = default;
    GlobalIndicesAnswer& operator=(GlobalIndicesAnswer&& other) {
      awaitAnswer();
      answer = std::move(other.answer);
      return *this;
    }
    ~GlobalIndicesAnswer() { awaitAnswer(); }

    bool expected() const { return answer.valid(); }
    bool arrived() const { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    std::error_code take() { return answer.get(); }

  private:
    void awaitAnswer() {
      if (answer.valid()) {
        answer.wait();
      }
    }

    std::future<std::error_code> answer;
  };

  // A transaction with owned outputs whose curve work is done, waiting for its global indexes.
  struct PendingTransaction {
    size_t slot = 0;
    OwnedOutputs owned;
    std::vector<std::vector<Crypto::KeyImage>> keyImages; // by entry of owned.positions
    GlobalIndicesAnswer globalIndices;
  };

  OwnedOutputs findOwnedOutputs(const ITransactionReader& transaction,
                                const Crypto::PublicKey& transactionPublicKey) const;
  // The key images of one subscription's owned outputs, one per entry of positions.
  std::vector<Crypto::KeyImage> ownedKeyImages(const ITransactionReader& transaction, const AccountKeys& keys,
                                               const OwnedOutputs& owned, const std::vector<uint32_t>& positions) const;
  std::error_code buildIncomingOutputs(const ITransactionReader& transaction, const TransactionPosition& position,
                                       const std::vector<uint32_t>& positions,
                                       const std::vector<Crypto::KeyImage>& keyImages,
                                       const std::vector<uint32_t>& globalIndices,
                                       std::vector<IncomingOutput>& outputs) const;
  // Asks the node without waiting; its answer fills globalIndices, then the returned future.
  std::future<std::error_code> fetchGlobalIndices(const Crypto::Hash& transactionHash,
                                                  std::vector<uint32_t>& globalIndices) const;
  // The curve work of a transaction and its global-index request, sent but not awaited; false
  // when nothing is left to finish (no owned outputs).
  bool startTransaction(const ScanItem& item, PreparedTransaction& prepared, PendingTransaction& pending) const;
  // Awaits the global indexes and builds the owned outputs.
  std::error_code finishTransaction(PendingTransaction& pending, PreparedTransaction& prepared) const;
  std::error_code prepareTransaction(const ScanItem& item, PreparedTransaction& prepared) const;
  // Prepares items[i] into prepared[i] for every i while no error is met; one call per scan
  // task, which keeps a few global-index requests of its own in flight.
  void prepareItems(const std::vector<ScanItem>& items, std::vector<PreparedTransaction>& prepared,
                    std::vector<std::error_code>& errors, std::atomic<size_t>& nextItem, std::atomic<bool>& stop) const;
  void applyToSubscription(const PreparedTransaction& prepared, TransfersSubscription& subscription, bool& contained,
                           bool& updated);
  void applyTransaction(const PreparedTransaction& prepared);
  std::error_code processTransaction(const TransactionPosition& position, const ITransactionReader& transaction);
  // The pool the scan runs on, started on the first batch and kept for the next ones.
  System::WorkerPool& scanPool();
  void recomputeSyncStart();
  void forEachSubscription(const std::function<void(TransfersSubscription&)>& action);

  SyncStart syncStart;
  // Wiped by the destructor; otherwise not changed.
  Crypto::SecretKey viewSecretKey;
  std::unordered_map<Crypto::PublicKey, std::unique_ptr<TransfersSubscription>> subscriptions;
  std::unordered_set<Crypto::PublicKey> spendKeys;
  std::unordered_set<Crypto::Hash> poolTransactionIds;
  INode& node;
  const CoinParameters& coinParameters;
  Logging::ILogger& loggerTarget;
  Logging::LogChannel logger;
  const size_t workerCount;
  std::unique_ptr<System::WorkerPool> scanWorkerPool;
};

} // namespace Quorvane
