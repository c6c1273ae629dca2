#pragma once

#include <functional>
#include <optional>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include "chain/CachedTransaction.h"
#include "core/ITransactionPool.h"
#include "core/TransactionValidatorState.h"
#include "logging/LogChannel.h"

namespace Quorvane {

struct PoolTransactionEntry {
  // Seconds since the epoch, from the system clock.
  uint64_t receiveTime;
  CachedTransaction cachedTransaction;
  // Absent when the extra carries no payment id.
  std::optional<Crypto::Hash> paymentId;
};

// Highest fee per byte first; then the smaller transaction; then the earlier received.
// Fee per byte is compared as exact 128-bit cross products, with no division and no
// overflow. Entries equal in all three keep the order in which they were inserted.
struct TransactionPriorityOrder {
  bool operator()(const PoolTransactionEntry& left, const PoolTransactionEntry& right) const;
};

// The pool itself, kept in three orders at once: by hash, by priority and by payment id.
// Not thread-safe: the core uses it from its dispatcher thread only.
class TransactionPool : public ITransactionPool {
public:
  explicit TransactionPool(Logging::ILogger& logger);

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

private:
  struct TransactionHash {
    using result_type = Crypto::Hash;
    const Crypto::Hash& operator()(const PoolTransactionEntry& entry) const {
      return entry.cachedTransaction.getTransactionHash();
    }
  };

  struct HashTag {};
  struct PriorityTag {};
  struct PaymentIdTag {};

  using Container = boost::multi_index_container<
      PoolTransactionEntry,
      boost::multi_index::indexed_by<
          boost::multi_index::hashed_unique<boost::multi_index::tag<HashTag>, TransactionHash, std::hash<Crypto::Hash>>,
          boost::multi_index::ordered_non_unique<boost::multi_index::tag<PriorityTag>,
                                                 boost::multi_index::identity<PoolTransactionEntry>,
                                                 TransactionPriorityOrder>,
          boost::multi_index::hashed_non_unique<
              boost::multi_index::tag<PaymentIdTag>,
              boost::multi_index::member<PoolTransactionEntry, std::optional<Crypto::Hash>,
                                         &PoolTransactionEntry::paymentId>,
              std::hash<std::optional<Crypto::Hash>>>>>;

  const PoolTransactionEntry& findEntry(const Crypto::Hash& hash, const char* operation) const;

  // Exactly the union of the states pushed with the pooled transactions.
  TransactionValidatorState poolState;
  Container transactions;
  Logging::LogChannel logger;
};

} // namespace Quorvane
