#pragma once

#include <memory>
#include <unordered_map>

#include "core/ITimeProvider.h"
#include "core/ITransactionPoolCleanWrapper.h"
#include "logging/LogChannel.h"

namespace Quorvane {

// Adds expiry to a pool: `clean` deletes the transactions received `timeout` seconds ago
// or earlier, and a push of a transaction that `clean` deleted less than `timeout` seconds
// ago is refused. Every other operation goes to the pool unchanged. Ages are read through
// the time provider; a clock that reads earlier than a recorded time gives an age of 0, so
// stepping the clock back never expires anything. Not thread-safe: the core's dispatcher
// thread only.
class TransactionPoolCleanWrapper : public ITransactionPoolCleanWrapper {
public:
  TransactionPoolCleanWrapper(std::unique_ptr<ITransactionPool> transactionPool,
                              std::unique_ptr<ITimeProvider> timeProvider, Logging::ILogger& logger, uint64_t timeout);
  ~TransactionPoolCleanWrapper() override;

  bool pushTransaction(CachedTransaction&& transaction, TransactionValidatorState&& transactionState) override;
  const CachedTransaction& getTransaction(const Crypto::Hash& hash) const override;
  bool removeTransaction(const Crypto::Hash& hash) override;

  size_t getTransactionCount() const override;
  std::vector<Crypto::Hash> getTransactionHashes() const override;
  bool checkIfTransactionPresent(const Crypto::Hash& hash) const override;

  const TransactionValidatorState& getTransactionValidationState() const override;
  std::vector<CachedTransaction> getPoolTransactions() const override;
  uint64_t getTransactionReceiveTime(const Crypto::Hash& hash) const override;
  std::vector<Crypto::Hash> getTransactionHashesByPaymentId(const Crypto::Hash& paymentId) const override;

  // Throws what the pool throws, after a WARNING line; deletions made before the failure stay
  // made and recorded.
  std::vector<Crypto::Hash> clean() override;

private:
  std::unique_ptr<ITransactionPool> transactionPool;
  std::unique_ptr<ITimeProvider> timeProvider;
  Logging::LogChannel logger;
  // When `clean` deleted each transaction; only `clean` adds and prunes records.
  std::unordered_map<Crypto::Hash, uint64_t> recentDeletions;
  const uint64_t timeout;
};

} // namespace Quorvane
