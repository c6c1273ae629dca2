#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crypto/CryptoTypes.h"
#include "database/IDataBase.h"
#include "database/WrittenLayout.h"

namespace Quorvane {

// The unlock time and block index of a list of transactions, read from their records without
// the rest: the random outputs' unlock test of each drawn output needs no more. Each distinct
// hash is one key, as a read batch asks for it. One thread.
class TransactionUnlockReadBatch : public IReadBatch {
public:
  explicit TransactionUnlockReadBatch(const std::vector<Crypto::Hash>& hashes);

  std::vector<std::string> getRawKeys() const override;
  // Throws the record readers' errors for a record that does not parse.
  void submitRawResult(const std::vector<std::string>& values, const std::vector<bool>& resultStates) override;
  void submitRawValues(const std::vector<std::string_view>& values, const std::vector<bool>& resultStates) override;

  // After the read: false when a record was missing; else the records in the order of the
  // hashes given, a repeated hash each time.
  bool getResult(std::vector<TransactionUnlockInfo>& infos) const;

private:
  std::vector<Crypto::Hash> hashes;
  // The distinct hashes in ascending order, and what their records hold.
  std::vector<Crypto::Hash> distinct;
  std::vector<TransactionUnlockInfo> found;
  bool complete = false;
};

} // namespace Quorvane
