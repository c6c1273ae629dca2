#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/CryptoTypes.h"

namespace Quorvane {

class CachedTransaction;
struct TransactionValidatorState;

// The transactions a node has accepted and no main-chain block holds yet. It validates
// nothing: the caller hands in each transaction with the key images that validation
// collected. "Priority order" is highest fee per byte first.
class ITransactionPool {
public:
  virtual ~ITransactionPool() = default;

  // False, changing nothing, when the hash is already pooled or a key image of the state is
  // already spent by a pooled transaction.
  virtual bool pushTransaction(CachedTransaction&& transaction, TransactionValidatorState&& transactionState) = 0;
  // Throws std::runtime_error when the hash is not pooled.
  virtual const CachedTransaction& getTransaction(const Crypto::Hash& hash) const = 0;
  virtual bool removeTransaction(const Crypto::Hash& hash) = 0;

  virtual size_t getTransactionCount() const = 0;
  // Priority order.
  virtual std::vector<Crypto::Hash> getTransactionHashes() const = 0;
  virtual bool checkIfTransactionPresent(const Crypto::Hash& hash) const = 0;

  // The key images spent by all pooled transactions.
  virtual const TransactionValidatorState& getTransactionValidationState() const = 0;
  // Copies, in priority order.
  virtual std::vector<CachedTransaction> getPoolTransactions() const = 0;
  // Seconds since the epoch by the system clock when the pool took the transaction. Throws
  // std::runtime_error when the hash is not pooled.
  virtual uint64_t getTransactionReceiveTime(const Crypto::Hash& hash) const = 0;
  virtual std::vector<Crypto::Hash> getTransactionHashesByPaymentId(const Crypto::Hash& paymentId) const = 0;
};

} // namespace Quorvane
