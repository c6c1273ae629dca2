/*
 * Offers read access to a copied prefix and to a hash that is stored as given, not checked against
 * the prefix; the fields of the extra are parsed once, at construction.
 */
#include "chain/TransactionPrefixImpl.h"

#include <system_error>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/ObjectHashes.h"
#include "chain/TransactionUtils.h"

namespace Quorvane {

TransactionPrefixImpl::TransactionPrefixImpl(const TransactionPrefix& prefix, const Crypto::Hash& transactionHash)
    : m_prefix(prefix), m_transactionHash(transactionHash) {
  // A broken extra keeps the fields read before the fault.
  parseTransactionExtra(m_prefix.extra, m_extraFields);
}

Crypto::Hash TransactionPrefixImpl::getTransactionHash() const {
  return m_transactionHash;
}

bool TransactionPrefixImpl::getTransactionSecretKey(Crypto::SecretKey&) const {
  return false;
}

bool TransactionPrefixImpl::validateSignatures() const {
  throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                          "Validating signatures is not supported for transaction prefix");
}

// These are the prefix bytes only, so for a full transaction they are not the bytes its hash was
// taken over.
BinaryArray TransactionPrefixImpl::getTransactionData() const {
  return makeBinaryArray(m_prefix);
}

std::unique_ptr<ITransactionReader> createTransactionPrefix(const TransactionPrefix& prefix, const Crypto::Hash& hash) {
  return std::make_unique<TransactionPrefixImpl>(prefix, hash);
}

std::unique_ptr<ITransactionReader> createTransactionPrefix(const Transaction& transaction) {
  // The hash must be taken here from the full transaction, signatures included, since only its
  // prefix is kept afterwards.
  BinaryArray bytes = makeBinaryArray(transaction);
  return std::make_unique<TransactionPrefixImpl>(transaction, computeBinaryArrayHash(bytes));
}

} // namespace Quorvane
