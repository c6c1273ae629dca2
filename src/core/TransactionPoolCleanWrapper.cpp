/*
 * Wraps a pool so that old transactions expire and do not come straight back. A clean pass removes
 * them and notes when in recentDeletions; a push consults those notes before it reaches the pool.
 * Notes past the timeout are dropped at the end of each completed pass, so the map stays bounded
 * by recent deletions only while clean is called regularly.
 */
#include "core/TransactionPoolCleanWrapper.h"

#include <exception>

#include "chain/CachedTransaction.h"
#include "common/StringTools.h"
#include "core/TransactionValidatorState.h"

namespace Quorvane {

namespace {

// The subtraction is unsigned: with now at 90 and then at 100 it would wrap to a huge age and
// expire the transaction at once.
uint64_t ageAt(uint64_t now, uint64_t then) {
  return now > then ? now - then : 0;
}

} // namespace

TransactionPoolCleanWrapper::TransactionPoolCleanWrapper(std::unique_ptr<ITransactionPool> transactionPool,
                                                         std::unique_ptr<ITimeProvider> timeProvider,
                                                         Logging::ILogger& logger, uint64_t timeout)
    : transactionPool(std::move(transactionPool)), timeProvider(std::move(timeProvider)),
      logger(logger, "TransactionPoolCleanWrapper"), timeout(timeout) {
}

TransactionPoolCleanWrapper::~TransactionPoolCleanWrapper() = default;

bool TransactionPoolCleanWrapper::pushTransaction(CachedTransaction&& transaction,
                                                  TransactionValidatorState&& transactionState) {
  // A note may outlive its timeout until the next clean, so its age is checked and not just its
  // presence. With a timeout of 100 and a deletion at 1000, a push at 1099 is refused and one at
  // 1100 goes on to the pool.
  auto deletion = recentDeletions.find(transaction.getTransactionHash());
  if (deletion != recentDeletions.end() && ageAt(timeProvider->now(), deletion->second) < timeout) {
    return false;
  }

  return transactionPool->pushTransaction(std::move(transaction), std::move(transactionState));
}

const CachedTransaction& TransactionPoolCleanWrapper::getTransaction(const Crypto::Hash& hash) const {
  return transactionPool->getTransaction(hash);
}

// Leaves no deletion note, so this removal does not itself bar a later push.
bool TransactionPoolCleanWrapper::removeTransaction(const Crypto::Hash& hash) {
  return transactionPool->removeTransaction(hash);
}

size_t TransactionPoolCleanWrapper::getTransactionCount() const {
  return transactionPool->getTransactionCount();
}

std::vector<Crypto::Hash> TransactionPoolCleanWrapper::getTransactionHashes() const {
  return transactionPool->getTransactionHashes();
}

bool TransactionPoolCleanWrapper::checkIfTransactionPresent(const Crypto::Hash& hash) const {
  return transactionPool->checkIfTransactionPresent(hash);
}

const TransactionValidatorState& TransactionPoolCleanWrapper::getTransactionValidationState() const {
  return transactionPool->getTransactionValidationState();
}

std::vector<CachedTransaction> TransactionPoolCleanWrapper::getPoolTransactions() const {
  return transactionPool->getPoolTransactions();
}

uint64_t TransactionPoolCleanWrapper::getTransactionReceiveTime(const Crypto::Hash& hash) const {
  return transactionPool->getTransactionReceiveTime(hash);
}

std::vector<Crypto::Hash>
TransactionPoolCleanWrapper::getTransactionHashesByPaymentId(const Crypto::Hash& paymentId) const {
  return transactionPool->getTransactionHashesByPaymentId(paymentId);
}

std::vector<Crypto::Hash> TransactionPoolCleanWrapper::clean() {
  try {
    // One reading serves the whole pass, so every transaction and note is judged against the same
    // moment.
    uint64_t now = timeProvider->now();
    std::vector<Crypto::Hash> deleted;
    // The hashes are a copy, so removing from the pool does not disturb the loop.
    for (const Crypto::Hash& hash : transactionPool->getTransactionHashes()) {
      // Receive times are stamped by the pool and now comes from the time provider, so both must
      // count seconds from the same epoch. A timeout of 0 expires everything.
      if (ageAt(now, transactionPool->getTransactionReceiveTime(hash)) < timeout) {
        continue;
      }

      logger(Logging::DEBUG) << "Deleting transaction " << Common::toHex(hash.data, sizeof(hash.data)) << " from pool";
      // Noted before the removal: if storing the note throws, the transaction is still pooled
      // rather than gone without a note.
      recentDeletions.emplace(hash, now);
      transactionPool->removeTransaction(hash);
      deleted.push_back(hash);
    }

    for (auto record = recentDeletions.begin(); record != recentDeletions.end();) {
      // The exact opposite of the test in pushTransaction, so a note is dropped only once it can
      // no longer refuse a push.
      if (ageAt(now, record->second) >= timeout) {
        record = recentDeletions.erase(record);
      } else {
        ++record;
      }
    }

    return deleted;
  } catch (const std::exception& error) {
    logger(Logging::WARNING, Logging::BRIGHT_YELLOW)
        << "Caught an exception: " << error.what() << ", stopping cleaning procedure cycle";
    // The caller gets the exception instead of the list, so the hashes already deleted in this
    // pass are not reported.
    throw;
  }
}

} // namespace Quorvane
