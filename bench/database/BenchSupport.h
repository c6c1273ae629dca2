#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "database/DatabaseBlockchainCacheFactory.h"
#include "database/DatabaseTestSupport.h"
#include "database/RocksDBWrapper.h"
#include "logging/ILogger.h"
#include "logging/NullLogger.h"

namespace Quorvane {
namespace Bench {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts what passes through to the real store.
class CountingDataBase : public IDataBase {
public:
  explicit CountingDataBase(IDataBase& inner) : inner(inner) {}

  std::error_code write(IWriteBatch& batch) override {
    Counted counted(batch, *this);
    return inner.write(counted);
  }
  std::error_code writeSync(IWriteBatch& batch) override {
    Counted counted(batch, *this);
    return inner.writeSync(counted);
  }
  std::error_code read(IReadBatch& batch) override {
    ++reads;
    if (recordKeys) {
      auto start = std::chrono::steady_clock::now();
      readKeys.push_back(batch.getRawKeys());
      recordingSeconds += secondsSince(start);
    }
    return inner.read(batch);
  }

  // With recordKeys set, the keys of every read, one list per read, for a raw store to read
  // the same. Recording builds every key a second time, which a timed caller takes off its
  // figure: recordingSeconds is the time it took.
  bool recordKeys = false;
  std::vector<std::vector<std::string>> readKeys;
  double recordingSeconds = 0;

  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t bytesWritten = 0;

private:
  class Counted : public IWriteBatch {
  public:
    Counted(IWriteBatch& batch, CountingDataBase& owner) : batch(batch), owner(owner) {}
    std::vector<std::pair<std::string, std::string>> extractRawDataToInsert() override {
      auto puts = batch.extractRawDataToInsert();
      ++owner.writes;
      for (const auto& put : puts) {
        owner.bytesWritten += put.first.size() + put.second.size();
      }
      return puts;
    }
    std::vector<std::string> extractRawKeysToRemove() override {
      auto deletes = batch.extractRawKeysToRemove();
      for (const auto& key : deletes) {
        owner.bytesWritten += key.size();
      }
      return deletes;
    }

  private:
    IWriteBatch& batch;
    CountingDataBase& owner;
  };

  IDataBase& inner;
};

// A fresh database in a temporary directory with the node's default settings, but for a
// smaller write buffer.
struct BenchDatabase {
  explicit BenchDatabase(Logging::ILogger& logger) : store(logger), counting(store), factory(counting, logger) {
    config.setWriteBufferSize(uint64_t{64} << 20);
    store.init(config);
  }
  ~BenchDatabase() { store.shutdown(); }

  void reopen() {
    store.shutdown();
    store.init(config);
  }

  Testing::TemporaryDirectory directory;
  DataBaseConfig config = makeConfig(directory.path());
  RocksDBWrapper store;
  CountingDataBase counting;
  DatabaseBlockchainCacheFactory factory;

private:
  static DataBaseConfig makeConfig(const std::string& path) {
    DataBaseConfig config;
    config.setDataDir(path);
    config.setDataDirDefaulted(false);
    return config;
  }
};

} // namespace Bench
} // namespace Quorvane
