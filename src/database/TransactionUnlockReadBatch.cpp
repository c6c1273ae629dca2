/*
 * Turns a list of transaction hashes into one database key per distinct hash, and the raw answers
 * into unlock records. The sorted list without duplicates ties the steps together: keys go out in
 * its order, answers must come back in that order, and results are found by searching it. Submit
 * the answers before asking for the result.
 */
#include "database/TransactionUnlockReadBatch.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "database/DBUtils.h"

namespace Quorvane {

namespace {

bool hashLess(const Crypto::Hash& left, const Crypto::Hash& right) {
  return std::memcmp(left.data, right.data, sizeof(left.data)) < 0;
}

} // namespace

TransactionUnlockReadBatch::TransactionUnlockReadBatch(const std::vector<Crypto::Hash>& hashes)
    : hashes(hashes), distinct(hashes) {
  std::sort(distinct.begin(), distinct.end(), hashLess);
  // Removes only adjacent duplicates, so the sort must come first.
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

std::vector<std::string> TransactionUnlockReadBatch::getRawKeys() const {
  std::vector<std::string> keys;
  keys.reserve(distinct.size());
  for (const Crypto::Hash& hash : distinct) {
    keys.push_back(DB::serializeKey(DB::TRANSACTION_BY_HASH_PREFIX, hash));
  }
  return keys;
}

void TransactionUnlockReadBatch::submitRawResult(const std::vector<std::string>& values,
                                                 const std::vector<bool>& resultStates) {
  // The views borrow the strings' bytes, which outlive this call.
  submitRawValues(std::vector<std::string_view>(values.begin(), values.end()), resultStates);
}

void TransactionUnlockReadBatch::submitRawValues(const std::vector<std::string_view>& values,
                                                 const std::vector<bool>& resultStates) {
  if (values.size() != distinct.size() || resultStates.size() != distinct.size()) {
    throw std::invalid_argument("TransactionUnlockReadBatch: result does not answer the requested keys");
  }
  // Clears what an earlier submission left.
  found.assign(distinct.size(), TransactionUnlockInfo());
  complete = true;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!resultStates[i]) {
      complete = false;
      continue;
    }
    DB::deserializeValue(values[i], found[i], DB::TRANSACTION_BY_HASH_PREFIX);
  }
}

bool TransactionUnlockReadBatch::getResult(std::vector<TransactionUnlockInfo>& infos) const {
  if (!complete) {
    return false;
  }
  // Records are appended; what the caller's vector already holds stays.
  infos.reserve(infos.size() + hashes.size());
  for (const Crypto::Hash& hash : hashes) {
    // Each hash is in the sorted list, so the search lands exactly on it: for B, A, B the list is
    // A, B and the positions are 1, 0, 1.
    auto position = std::lower_bound(distinct.begin(), distinct.end(), hash, hashLess);
    infos.push_back(found[static_cast<size_t>(position - distinct.begin())]);
  }
  return true;
}

} // namespace Quorvane
