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

// Keys laid end to end in one buffer: key i ends at ends[i] and begins where key i - 1 ends.
struct RawKeyList {
  std::string bytes;
  std::vector<size_t> ends;

  size_t size() const { return ends.size(); }
  std::string_view operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(bytes.data() + begin, ends[i] - begin);
  }
};

// What a read hands to the store: the keys, and a place for what was found. Element i of
// the values and flags answers key i; an absent key has the flag false and an empty value.
class IReadBatch {
public:
  virtual std::vector<std::string> getRawKeys() const = 0;
  // The same keys in one buffer: a batch that writes them in place spares a string per key.
  // By default those of getRawKeys.
  virtual void writeRawKeys(RawKeyList& keys) const {
    keys.bytes.clear();
    keys.ends.clear();
    for (const std::string& key : getRawKeys()) {
      keys.bytes += key;
      keys.ends.push_back(keys.bytes.size());
    }
  }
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
