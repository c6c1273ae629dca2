#pragma once

#include <cstdint>
#include <optional>

#include "chain/BinaryArray.h"
#include "chain/ChainRecords.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

// A transaction with its binary form, hashes and fee, each computed on first use and then
// kept: the transaction must not change. A transaction built from bytes keeps those very
// bytes, so its hash is the hash of what was received. A failed computation throws and
// leaves its value empty. Not thread-safe: one thread at a time, even for the getters.
class CachedTransaction {
public:
  explicit CachedTransaction(Transaction&& transaction);
  // Throws std::runtime_error when the bytes are not exactly one transaction.
  explicit CachedTransaction(BinaryArray&& transactionBinaryArray);

  const Transaction& getTransaction() const;
  const Crypto::Hash& getTransactionHash() const;
  const Crypto::Hash& getTransactionPrefixHash() const;
  const BinaryArray& getTransactionBinaryArray() const;
  // Inputs minus outputs, wrapping as unsigned; 0 for a transaction with a coinbase input.
  uint64_t getTransactionFee() const;

private:
  Transaction transaction;
  mutable std::optional<BinaryArray> transactionBinaryArray;
  mutable std::optional<Crypto::Hash> transactionHash;
  mutable std::optional<Crypto::Hash> transactionPrefixHash;
  mutable std::optional<uint64_t> transactionFee;
};

} // namespace Quorvane
