/*
 * Holds transactions waiting for a block, along with the key images they spend. A push is refused
 * when the hash or one of the key images is already held, so no two pooled transactions spend the
 * same key image. The container and poolState must change together: a push adds to both or
 * neither, and a removal takes from both. Lookups by hash, priority and payment id each read their
 * own index of the one container.
 */
#include "core/TransactionPool.h"

#include <ctime>
#include <stdexcept>
#include <string>
#include <variant>

#include "chain/HashText.h"
#include "chain/TransactionExtra.h"
#include "common/StringTools.h"

namespace Quorvane {

// Compares fee per byte by cross-multiplying. With a fee of 10 for 200 bytes on the left and 6 for
// 100 bytes on the right, the weights are 10 * 100 = 1000 and 6 * 200 = 1200, so the right one
// comes first.
bool TransactionPriorityOrder::operator()(const PoolTransactionEntry& left, const PoolTransactionEntry& right) const {
  using Product = unsigned __int128;
  uint64_t leftSize = left.cachedTransaction.getTransactionBinaryArray().size();
  uint64_t rightSize = right.cachedTransaction.getTransactionBinaryArray().size();
  // The cast must come before the multiplication, or the product would be cut to 64 bits.
  Product leftWeight = static_cast<Product>(left.cachedTransaction.getTransactionFee()) * rightSize;
  Product rightWeight = static_cast<Product>(right.cachedTransaction.getTransactionFee()) * leftSize;
  if (leftWeight != rightWeight) {
    return leftWeight > rightWeight;
  }

  if (leftSize != rightSize) {
    return leftSize < rightSize;
  }

  // Strict, as an ordered index requires: two equal entries must each compare as not before the
  // other.
  return left.receiveTime < right.receiveTime;
}

TransactionPool::TransactionPool(Logging::ILogger& logger) : logger(logger, "TransactionPool") {
}

bool TransactionPool::pushTransaction(CachedTransaction&& transaction, TransactionValidatorState&& transactionState) {
  // The caller's transaction is moved from here, so it is used up even when the push is refused
  // below.
  PoolTransactionEntry entry{static_cast<uint64_t>(std::time(nullptr)), std::move(transaction), std::nullopt};
  // The indexes read these cached values; computing them now keeps failures out of the
  // container's insertion.
  const Crypto::Hash hash = entry.cachedTransaction.getTransactionHash();
  entry.cachedTransaction.getTransactionBinaryArray();
  entry.cachedTransaction.getTransactionFee();

  Crypto::Hash paymentId;
  // Without a payment id the entry keeps nullopt, which no lookup by payment id matches.
  if (extractPaymentId(entry.cachedTransaction.getTransaction().extra, paymentId)) {
    entry.paymentId = paymentId;
  }

  // The hash index is unique and the result of the insert below is not looked at, so a duplicate
  // has to be caught here, before poolState is touched.
  if (transactions.get<HashTag>().count(hash) != 0) {
    logger(Logging::DEBUG) << "pushTransaction: transaction hash already present in index";
    return false;
  }

  for (const Crypto::KeyImage& keyImage : transactionState.spentKeyImages) {
    if (poolState.spentKeyImages.count(keyImage) != 0) {
      logger(Logging::DEBUG) << "pushTransaction: failed to merge states, some keys already used";
      return false;
    }
  }

  // Insert first: should it throw, the pool state is still the union of the pooled states.
  transactions.insert(std::move(entry));
  try {
    poolState.spentKeyImages.insert(transactionState.spentKeyImages.begin(), transactionState.spentKeyImages.end());
  } catch (...) {
    // The check above found none of these key images in the pool, so erasing all of them takes
    // away only what this push added, however far the insert got.
    for (const Crypto::KeyImage& keyImage : transactionState.spentKeyImages) {
      poolState.spentKeyImages.erase(keyImage);
    }

    transactions.get<HashTag>().erase(hash);
    throw;
  }

  logger(Logging::DEBUG) << "pushed transaction " << hashText(hash) << " to pool";
  return true;
}

// The reference points into the container and holds until that transaction is removed.
const CachedTransaction& TransactionPool::getTransaction(const Crypto::Hash& hash) const {
  return findEntry(hash, "getTransaction").cachedTransaction;
}

bool TransactionPool::removeTransaction(const Crypto::Hash& hash) {
  auto& byHash = transactions.get<HashTag>();
  auto position = byHash.find(hash);
  if (position == byHash.end()) {
    logger(Logging::DEBUG) << "removeTransaction: transaction not found";
    return false;
  }

  // The pushed state is not kept per entry, so the key images are found again from the inputs.
  // This restores poolState only if the state pushed with a transaction held just its own inputs'
  // key images. It must run before the erase, which destroys the entry being read.
  for (const TransactionInput& input : position->cachedTransaction.getTransaction().inputs) {
    if (const KeyInput* keyInput = std::get_if<KeyInput>(&input)) {
      poolState.spentKeyImages.erase(keyInput->keyImage);
    }
  }

  byHash.erase(position);
  logger(Logging::DEBUG) << "transaction " << hashText(hash) << " removed from pool";
  return true;
}

size_t TransactionPool::getTransactionCount() const {
  return transactions.size();
}

std::vector<Crypto::Hash> TransactionPool::getTransactionHashes() const {
  std::vector<Crypto::Hash> hashes;
  hashes.reserve(transactions.size());
  // Walks the priority index, so the hashes come out best fee per byte first.
  for (const PoolTransactionEntry& entry : transactions.get<PriorityTag>()) {
    hashes.push_back(entry.cachedTransaction.getTransactionHash());
  }

  return hashes;
}

bool TransactionPool::checkIfTransactionPresent(const Crypto::Hash& hash) const {
  return transactions.get<HashTag>().count(hash) != 0;
}

// A live view, not a snapshot: later pushes and removals show through it.
const TransactionValidatorState& TransactionPool::getTransactionValidationState() const {
  return poolState;
}

std::vector<CachedTransaction> TransactionPool::getPoolTransactions() const {
  std::vector<CachedTransaction> copies;
  copies.reserve(transactions.size());
  for (const PoolTransactionEntry& entry : transactions.get<PriorityTag>()) {
    copies.push_back(entry.cachedTransaction);
  }

  return copies;
}

uint64_t TransactionPool::getTransactionReceiveTime(const Crypto::Hash& hash) const {
  return findEntry(hash, "getTransactionReceiveTime").receiveTime;
}

std::vector<Crypto::Hash> TransactionPool::getTransactionHashesByPaymentId(const Crypto::Hash& paymentId) const {
  std::vector<Crypto::Hash> hashes;
  // The index key is an optional, so the id is wrapped to match. The order among the matches is
  // unspecified.
  auto range = transactions.get<PaymentIdTag>().equal_range(std::optional<Crypto::Hash>(paymentId));
  for (auto position = range.first; position != range.second; ++position) {
    hashes.push_back(position->cachedTransaction.getTransactionHash());
  }

  return hashes;
}

// The operation's name opens the error text, as in "getTransaction, transaction is not in the
// pool".
const PoolTransactionEntry& TransactionPool::findEntry(const Crypto::Hash& hash, const char* operation) const {
  auto& byHash = transactions.get<HashTag>();
  auto position = byHash.find(hash);
  if (position == byHash.end()) {
    throw std::runtime_error(std::string(operation) + ", transaction is not in the pool");
  }

  return *position;
}

} // namespace Quorvane
