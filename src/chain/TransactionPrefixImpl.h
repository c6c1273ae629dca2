#pragma once

#include <vector>

#include "chain/TransactionReaderBase.h"

namespace Quorvane {

// Read access to a transaction known only by its prefix and hash, as the wallet's synchronizer
// sees blocks and pool entries. Owned by one thread at a time.
class TransactionPrefixImpl : public TransactionReaderBase<ITransactionReader> {
public:
  TransactionPrefixImpl(const TransactionPrefix& prefix, const Crypto::Hash& transactionHash);

  Crypto::Hash getTransactionHash() const override;
  bool getTransactionSecretKey(Crypto::SecretKey& key) const override;
  // A prefix carries no signatures: throws std::system_error (function not supported).
  bool validateSignatures() const override;
  BinaryArray getTransactionData() const override;

private:
  const TransactionPrefix& prefix() const override { return m_prefix; }

  TransactionPrefix m_prefix;
  Crypto::Hash m_transactionHash;
};

} // namespace Quorvane
