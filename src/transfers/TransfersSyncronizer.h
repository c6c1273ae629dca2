#pragma once

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chain/CoinParameters.h"
#include "logging/LogChannel.h"
#include "node_access/INode.h"
#include "node_access/ObserverList.h"
#include "transfers/BlockchainSynchronizer.h"
#include "transfers/ITransfersSynchronizer.h"
#include "transfers/TransfersConsumer.h"

namespace Quorvane {

// The wallet's entry to the synchronization stack. Addresses that share a view public key share
// one TransfersConsumer, made on demand and registered with the blockchain synchronizer; the
// consumers' events go on to the observers of their view key. Saves and loads, as one blob, the
// synchronizer's genesis check, every consumer's synchronization state and every container.
//
// Called from the wallet's thread; the tables change only while the blockchain synchronizer is
// stopped, which is what lets the fan-out on its worker read them without a lock.
class TransfersSyncronizer : public ITransfersSynchronizer, public IBlockchainConsumerObserver {
public:
  // workerCount is handed to every consumer (0: one scan task per hardware thread).
  TransfersSyncronizer(const CoinParameters& coinParameters, Logging::ILogger& logger,
                       BlockchainSynchronizer& synchronizer, INode& node, size_t workerCount = 0);
  TransfersSyncronizer(const TransfersSyncronizer&) = delete;
  TransfersSyncronizer& operator=(const TransfersSyncronizer&) = delete;
  ~TransfersSyncronizer() override;

  void save(std::ostream& out) override;
  // All or nothing for what it touches: a failure restores every state and container it began to
  // replace, then rethrows.
  void load(std::istream& in) override;

  ITransfersSubscription& addSubscription(const SubscriptionSettings& settings) override;
  bool removeSubscription(const AccountAddress& address) override;
  void getSubscriptions(std::vector<AccountAddress>& subscriptions) override;
  ITransfersSubscription* getSubscription(const AccountAddress& address) override;
  std::vector<Crypto::Hash> getViewKeyKnownBlocks(const Crypto::PublicKey& viewPublicKey) override;

  bool addViewKeyObserver(const Crypto::PublicKey& viewPublicKey, ITransfersSynchronizerObserver* observer);
  // Throws std::out_of_range for a key that never had an observer.
  bool removeViewKeyObserver(const Crypto::PublicKey& viewPublicKey, ITransfersSynchronizerObserver* observer);
  void seedKnownPoolTransactions(const std::unordered_set<Crypto::Hash>& uncommittedTransactions);

  void onBlocksAdded(IBlockchainConsumer* consumer, const std::vector<Crypto::Hash>& blockHashes) override;
  void onBlockchainDetach(IBlockchainConsumer* consumer, uint32_t blockIndex) override;
  void onTransactionDeleteBegin(IBlockchainConsumer* consumer, Crypto::Hash transactionHash) override;
  void onTransactionDeleteEnd(IBlockchainConsumer* consumer, Crypto::Hash transactionHash) override;
  void onTransactionUpdated(IBlockchainConsumer* consumer, const Crypto::Hash& transactionHash,
                            const std::vector<ITransfersContainer*>& containers) override;

private:
  using ObserverListOfKey = ObserverList<ITransfersSynchronizerObserver>;
  ObserverListOfKey* observersOf(IBlockchainConsumer* consumer, Crypto::PublicKey& viewPublicKey);

  Logging::LogChannel m_logger;
  Logging::ILogger& m_loggerTarget;
  std::unordered_map<Crypto::PublicKey, std::unique_ptr<TransfersConsumer>> m_consumers;
  std::unordered_map<Crypto::PublicKey, std::unique_ptr<ObserverListOfKey>> m_subscribers;
  BlockchainSynchronizer& m_sync;
  INode& m_node;
  const CoinParameters& m_coinParameters;
  const size_t m_workerCount;
};

} // namespace Quorvane
