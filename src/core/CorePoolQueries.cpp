// What the pool holds, and how it differs from what a wallet already knows of it.

#include <unordered_set>

#include "chain/CachedTransaction.h"
#include "core/Core.h"
#include "core/ITransactionPoolCleanWrapper.h"

namespace Quorvane {

namespace {

// Appends an entry for every pooled transaction the caller does not know; the caller's
// deleted list becomes the known hashes the pool no longer holds (repeated ones once).
template <typename Entry, typename MakeEntry>
void appendPoolChanges(const ITransactionPool& pool, const std::vector<Crypto::Hash>& knownHashes,
                       std::vector<Entry>& addedTransactions, std::vector<Crypto::Hash>& deletedHashes,
                       MakeEntry makeEntry) {
  // The set holds the hashes not yet met in the pool. With A, B, B known and B, C pooled, it
  // starts as A and B; B is erased, C is added for the caller, and A is left over as deleted.
  std::unordered_set<Crypto::Hash> known(knownHashes.begin(), knownHashes.end());
  for (const Crypto::Hash& hash : pool.getTransactionHashes()) {
    // One erase both answers whether the caller knew the hash and strikes it from the leftovers.
    if (known.erase(hash) == 0) {
      addedTransactions.push_back(makeEntry(hash, pool.getTransaction(hash)));
    }
  }

  // The deleted list is overwritten while the added list is only appended to, and its order is
  // that of the hash set, not of knownHashes.
  deletedHashes.assign(known.begin(), known.end());
}

} // namespace

// The result tells whether the caller's tail block is still the top of the chain. Both lists are
// filled either way, so false does not mean that they are empty.
bool Core::getPoolChanges(const Crypto::Hash& tailBlockHash, const std::vector<Crypto::Hash>& knownHashes,
                          std::vector<BinaryArray>& addedTransactions, std::vector<Crypto::Hash>& deletedHashes) const {
  throwIfNotInitialized();
  appendPoolChanges(*pool, knownHashes, addedTransactions, deletedHashes,
                    [](const Crypto::Hash&, const CachedTransaction& transaction) {
                      // Returns the whole transaction in binary form, signatures included; the
                      // hash is not needed here.
                      return transaction.getTransactionBinaryArray();
                    });
  return tailBlockHash == getTopBlockHash();
}

bool Core::getPoolChangesLite(const Crypto::Hash& tailBlockHash, const std::vector<Crypto::Hash>& knownHashes,
                              std::vector<TransactionPrefixInfo>& addedTransactions,
                              std::vector<Crypto::Hash>& deletedHashes) const {
  throwIfNotInitialized();
  // The signatures stay behind.
  appendPoolChanges(
      *pool, knownHashes, addedTransactions, deletedHashes,
      [](const Crypto::Hash& hash, const CachedTransaction& transaction) {
        // The cast to the base class makes the entry take the prefix part alone, and the hash goes
        // with it as a separate field.
        return TransactionPrefixInfo{hash, static_cast<const TransactionPrefix&>(transaction.getTransaction())};
      });
  return tailBlockHash == getTopBlockHash();
}

bool Core::getPoolTransaction(const Crypto::Hash& transactionHash, Transaction& transaction) const {
  throwIfNotInitialized();
  // Asked first so that an absent hash ends in false, with the output argument left untouched.
  if (!pool->checkIfTransactionPresent(transactionHash)) {
    return false;
  }

  transaction = pool->getTransaction(transactionHash).getTransaction();
  return true;
}

std::vector<Transaction> Core::getPoolTransactions() const {
  throwIfNotInitialized();
  // The hashes are listed once, and each is then looked up on its own, so the result follows the
  // order of this list.
  const std::vector<Crypto::Hash> hashes = pool->getTransactionHashes();
  std::vector<Transaction> transactions;
  transactions.reserve(hashes.size());
  for (const Crypto::Hash& hash : hashes) {
    transactions.push_back(pool->getTransaction(hash).getTransaction());
  }

  return transactions;
}

} // namespace Quorvane
