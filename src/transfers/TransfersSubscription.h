#pragma once

#include <string>
#include <system_error>
#include <vector>

#include "chain/CoinParameters.h"
#include "logging/LogChannel.h"
#include "transfers/ITransfersSynchronizer.h"
#include "transfers/TransfersContainer.h"

namespace Quorvane {

// One subscribed address: owns its transfers container and tells its observers when a transaction
// of the address was added, confirmed or removed, or when synchronization failed. The consumer of
// the address's view key calls the changing operations on the synchronizer's worker; the wallet
// reads the container and registers observers from its own thread. No lock of its own: the
// container and the observer list guard themselves.
class TransfersSubscription : public IObservableImpl<ITransfersObserver, ITransfersSubscription> {
public:
  TransfersSubscription(const CoinParameters& coinParameters, Logging::ILogger& logger,
                        const SubscriptionSettings& settings);
  TransfersSubscription(const TransfersSubscription&) = delete;
  TransfersSubscription& operator=(const TransfersSubscription&) = delete;
  // Wipes the secret keys of its settings.
  ~TransfersSubscription() override;

  AccountAddress getAddress() override;
  ITransfersContainer& getContainer() override;

  const SenderKeys& getKeys() const;
  SyncStart getSyncStart() const;

  // Container exceptions pass through, with no notification.
  bool addTransaction(const TransactionPosition& position, const ITransactionReader& transaction,
                      const std::vector<IncomingOutput>& outputs);
  void markTransactionConfirmed(const TransactionPosition& position, const Crypto::Hash& transactionHash,
                                const std::vector<uint32_t>& globalIndices);
  void deleteUnconfirmedTransaction(const Crypto::Hash& transactionHash);
  bool advanceHeight(uint32_t height);
  void onBlockchainDetach(uint32_t height);
  // At a block index (not the pool's all ones) the container first drops what it holds from there,
  // reporting each dropped transaction; then observers get the error.
  void onError(const std::error_code& error, uint32_t height);

private:
  void reportDeleted(const std::vector<Crypto::Hash>& transactionHashes);

  Logging::LogChannel logger;
  TransfersContainer transfers;
  SubscriptionSettings subscription;
  std::string m_address;
};

} // namespace Quorvane
