#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/DataBaseErrorCategory.h"
#include "database/IDataBase.h"

namespace Quorvane {
namespace Testing {

// Passes reads and writes to a real store, counting them, keeping the last write's entries,
// and failing the reads or writes a test picks.
class FaultInjectingDataBase : public IDataBase {
public:
  explicit FaultInjectingDataBase(IDataBase& inner) : inner(inner) {}

  std::error_code write(IWriteBatch& batch) override { return doWrite(batch, false); }
  std::error_code writeSync(IWriteBatch& batch) override { return doWrite(batch, true); }

  std::error_code read(IReadBatch& batch) override {
    ++reads;
    std::vector<std::string> keys = batch.getRawKeys();
    keysRead += keys.size();
    if (failRead && failRead(keys)) {
      return make_error_code(error::DataBaseErrorCode::INTERNAL_ERROR);
    }
    return inner.read(batch);
  }

  // Fails every read that asks for a key of the given record prefix ("0", "a", ...).
  void failReadsOfPrefix(char prefix) {
    failRead = [prefix](const std::vector<std::string>& keys) {
      for (const std::string& key : keys) {
        if (key.size() > 11 && key[11] == prefix) {
          return true;
        }
      }
      return false;
    };
  }

  std::function<bool(const std::vector<std::string>& keys)> failRead;
  bool failWrites = false;
  size_t reads = 0;
  size_t keysRead = 0;
  size_t writes = 0;
  std::vector<std::pair<std::string, std::string>> lastPuts;
  std::vector<std::string> lastDeletes;

private:
  // Replays the extracted lists to the real store.
  class ReplayBatch : public IWriteBatch {
  public:
    ReplayBatch(std::vector<std::pair<std::string, std::string>> puts, std::vector<std::string> deletes)
        : puts(std::move(puts)), deletes(std::move(deletes)) {}
    std::vector<std::pair<std::string, std::string>> extractRawDataToInsert() override { return std::move(puts); }
    std::vector<std::string> extractRawKeysToRemove() override { return std::move(deletes); }

  private:
    std::vector<std::pair<std::string, std::string>> puts;
    std::vector<std::string> deletes;
  };

  std::error_code doWrite(IWriteBatch& batch, bool sync) {
    lastPuts = batch.extractRawDataToInsert();
    lastDeletes = batch.extractRawKeysToRemove();
    if (failWrites) {
      return make_error_code(error::DataBaseErrorCode::INTERNAL_ERROR);
    }
    ++writes;
    ReplayBatch replay(lastPuts, lastDeletes);
    return sync ? inner.writeSync(replay) : inner.write(replay);
  }

  IDataBase& inner;
};

} // namespace Testing
} // namespace Quorvane
