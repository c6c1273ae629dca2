#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace Quorvane {

// What a write hands to the store: pairs to put, then keys to delete, each list moved out
// once. Batches are owned and destroyed by their builders, never through this interface.
class IWriteBatch {
public:
  virtual std::vector<std::pair<std::string, std::string>> extractRawDataToInsert() = 0;
  virtual std::vector<std::string> extractRawKeysToRemove() = 0;

protected:
  ~IWriteBatch() = default;
};

// What a read hands to the store: the keys, and a place for what was found. Element i of
// the values and flags answers key i; an absent key has the flag false and an empty value.
class IReadBatch {
public:
  virtual std::vector<std::string> getRawKeys() const = 0;
  virtual void submitRawResult(const std::vector<std::string>& values, const std::vector<bool>& resultStates) = 0;
  // The same answer as views into the store's own memory, valid during the call: a batch that
  // reads its records in place spares the copies. By default copied for submitRawResult.
  virtual void submitRawValues(const std::vector<std::string_view>& values, const std::vector<bool>& resultStates) {
    submitRawResult(std::vector<std::string>(values.begin(), values.end()), resultStates);
  }

protected:
  ~IReadBatch() = default;
};

// A key-value store read and written in whole batches: every write is atomic, every read
// one multi-key lookup. Failures are DataBaseErrorCode values; misuse throws.
class IDataBase {
public:
  virtual ~IDataBase() = default;

  virtual std::error_code write(IWriteBatch& batch) = 0;
  // As write, and on disk before it returns.
  virtual std::error_code writeSync(IWriteBatch& batch) = 0;
  virtual std::error_code read(IReadBatch& batch) = 0;
};

} // namespace Quorvane
