/*
 * Applies each change to one address's container and then tells the observers what happened. The
 * container goes first every time, so an observer that reads it inside the callback sees the new
 * state, and an exception from it skips the callback. Removals, whether of one pool transaction,
 * by a chain detach or after an error, all end in reportDeleted.
 */
#include "transfers/TransfersSubscription.h"

#include <string.h>

#include "transfers/HexText.h"

namespace Quorvane {

using namespace Logging;

// Inside the initializers, logger names the parameter, which hides the member, so the container
// gets the caller's ILogger and not this object's channel. The address text is built once because
// the log lines reuse it.
TransfersSubscription::TransfersSubscription(const CoinParameters& coinParameters, ILogger& logger,
                                             const SubscriptionSettings& settings)
    : logger(logger, "TransfersSubscription"), transfers(coinParameters, logger, settings.transactionSpendableAge),
      subscription(settings), m_address(coinParameters.formatAccountAddress(settings.keys.address)) {
}

TransfersSubscription::~TransfersSubscription() {
  // A plain memset right before the object dies may be dropped as a dead store; explicit_bzero is
  // kept. It clears just the copy held here.
  explicit_bzero(&subscription.keys.spendSecretKey, sizeof(subscription.keys.spendSecretKey));
  explicit_bzero(&subscription.keys.viewSecretKey, sizeof(subscription.keys.viewSecretKey));
}

AccountAddress TransfersSubscription::getAddress() {
  return subscription.keys.address;
}

ITransfersContainer& TransfersSubscription::getContainer() {
  return transfers;
}

// The reference points into this object, so it must not be used after the subscription is
// destroyed.
const SenderKeys& TransfersSubscription::getKeys() const {
  return subscription.keys;
}

SyncStart TransfersSubscription::getSyncStart() const {
  return subscription.syncStart;
}

bool TransfersSubscription::addTransaction(const TransactionPosition& position, const ITransactionReader& transaction,
                                           const std::vector<IncomingOutput>& outputs) {
  bool added = transfers.addTransaction(position, transaction, outputs);
  if (added) {
    Crypto::Hash hash = transaction.getTransactionHash();
    logger(TRACE) << "Transaction updates balance of wallet " << m_address << ", hash " << hexText(hash);
    m_observerManager.notify(&ITransfersObserver::onTransactionUpdated, this, hash);
  }
  return added;
}

void TransfersSubscription::markTransactionConfirmed(const TransactionPosition& position,
                                                     const Crypto::Hash& transactionHash,
                                                     const std::vector<uint32_t>& globalIndices) {
  transfers.markTransactionConfirmed(position, transactionHash, globalIndices);
  m_observerManager.notify(&ITransfersObserver::onTransactionUpdated, this, transactionHash);
}

void TransfersSubscription::deleteUnconfirmedTransaction(const Crypto::Hash& transactionHash) {
  if (transfers.deleteUnconfirmedTransaction(transactionHash)) {
    reportDeleted({transactionHash});
  }
}

bool TransfersSubscription::advanceHeight(uint32_t height) {
  return transfers.advanceHeight(height);
}

void TransfersSubscription::onBlockchainDetach(uint32_t height) {
  reportDeleted(transfers.detach(height));
}

void TransfersSubscription::onError(const std::error_code& error, uint32_t height) {
  // The unconfirmed marker is not a block index, so there is nothing to cut back and just the
  // error goes out.
  if (height != UNCONFIRMED_TRANSACTION_HEIGHT) {
    // Reported like a detach, so that the wallet's balances follow the container.
    reportDeleted(transfers.detach(height));
  }
  m_observerManager.notify(&ITransfersObserver::onError, this, height, error);
}

void TransfersSubscription::reportDeleted(const std::vector<Crypto::Hash>& transactionHashes) {
  // One callback per hash, all sent after the container has finished removing; an empty list sends
  // none.
  for (const Crypto::Hash& hash : transactionHashes) {
    logger(TRACE) << "Transaction deleted from wallet " << m_address << ", hash " << hexText(hash);
    m_observerManager.notify(&ITransfersObserver::onTransactionDeleted, this, hash);
  }
}

} // namespace Quorvane
