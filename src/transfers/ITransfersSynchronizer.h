#pragma once

#include <cstdint>
#include <system_error>
#include <vector>

#include "chain/ChainRecords.h"
#include "chain/ITransaction.h"
#include "crypto/CryptoTypes.h"
#include "node_access/IObservable.h"
#include "transfers/IBlockchainSynchronizer.h"
#include "transfers/IStreamSerializable.h"
#include "transfers/ITransfersContainer.h"

namespace Quorvane {

// One address the wallet follows. The spend secret key is all zero for an address whose spend
// key the wallet does not hold; the view secret key is the consumer's.
struct SubscriptionSettings {
  SenderKeys keys;
  SyncStart syncStart;
  // Blocks an incoming output stays soft-locked after its block.
  uint64_t transactionSpendableAge = 0;
};

class ITransfersSubscription;

// The listener of one subscription. Called on the blockchain synchronizer's worker.
class ITransfersObserver {
public:
  // Synchronization of the address failed at that block index (all ones for the pool).
  virtual void onError(ITransfersSubscription* /*object*/, uint32_t /*height*/, std::error_code /*error*/) {}
  // A transaction of the address was added or confirmed.
  virtual void onTransactionUpdated(ITransfersSubscription* /*object*/, const Crypto::Hash& /*transactionHash*/) {}
  virtual void onTransactionDeleted(ITransfersSubscription* /*object*/, const Crypto::Hash& /*transactionHash*/) {}

protected:
  ~ITransfersObserver() = default;
};

class ITransfersSubscription : public IObservable<ITransfersObserver> {
public:
  virtual ~ITransfersSubscription() {}
  virtual AccountAddress getAddress() = 0;
  // Lives exactly as long as the subscription.
  virtual ITransfersContainer& getContainer() = 0;
};

// Consumer events of one view key, passed on with the view public key in place of the consumer.
// Called on the blockchain synchronizer's worker with its consumers mutex held: an observer must
// not call back into the synchronizers.
class ITransfersSynchronizerObserver {
public:
  virtual void onBlocksAdded(const Crypto::PublicKey& /*viewPublicKey*/,
                             const std::vector<Crypto::Hash>& /*blockHashes*/) {}
  virtual void onBlockchainDetach(const Crypto::PublicKey& /*viewPublicKey*/, uint32_t /*blockIndex*/) {}
  virtual void onTransactionDeleteBegin(const Crypto::PublicKey& /*viewPublicKey*/, Crypto::Hash /*transactionHash*/) {}
  virtual void onTransactionDeleteEnd(const Crypto::PublicKey& /*viewPublicKey*/, Crypto::Hash /*transactionHash*/) {}
  virtual void onTransactionUpdated(const Crypto::PublicKey& /*viewPublicKey*/, const Crypto::Hash& /*transactionHash*/,
                                    const std::vector<ITransfersContainer*>& /*containers*/) {}

protected:
  ~ITransfersSynchronizerObserver() = default;
};

// The wallet's entry to the synchronization stack: subscriptions by address, and the saved
// transfers state of the whole stack.
class ITransfersSynchronizer : public IStreamSerializable {
public:
  virtual ~ITransfersSynchronizer() {}
  virtual ITransfersSubscription& addSubscription(const SubscriptionSettings& settings) = 0;
  virtual bool removeSubscription(const AccountAddress& address) = 0;
  // Appends.
  virtual void getSubscriptions(std::vector<AccountAddress>& subscriptions) = 0;
  // Null when not subscribed.
  virtual ITransfersSubscription* getSubscription(const AccountAddress& address) = 0;
  virtual std::vector<Crypto::Hash> getViewKeyKnownBlocks(const Crypto::PublicKey& viewPublicKey) = 0;
};

} // namespace Quorvane
