#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "database/DataBaseConfig.h"
#include "database/IDataBase.h"
#include "logging/LogChannel.h"

namespace rocksdb {
class DB;
struct Options;
}

namespace Quorvane {

// The chain database's store: one RocksDB database in the data directory ("DB", or
// "testnet_DB"). init, shutdown and destroy must not run while reads or writes are under
// way; reads and writes may come from several threads, as RocksDB allows.
class RocksDBWrapper : public IDataBase {
public:
  enum State : int32_t { NOT_INITIALIZED = 0, INITIALIZED = 1 };

  explicit RocksDBWrapper(Logging::ILogger& logger);
  // Closes a handle that is still open without flushing; an orderly close is shutdown.
  ~RocksDBWrapper() override;

  RocksDBWrapper(const RocksDBWrapper&) = delete;
  RocksDBWrapper& operator=(const RocksDBWrapper&) = delete;

  // Opens the database, creating it when absent. Throws std::system_error of
  // DataBaseErrorCategory on failure, std::invalid_argument for settings RocksDB cannot run
  // with.
  void init(const DataBaseConfig& config);
  // Flushes and closes. A failed flush is thrown (IO_ERROR) after the handle is closed. After
  // a failed write it only closes.
  void shutdown();
  // Deletes the database directory's contents; only while closed.
  void destroy(const DataBaseConfig& config);

  // After one write failed every later write is refused (INTERNAL_ERROR) without reaching
  // RocksDB, until the store is opened again.
  std::error_code write(IWriteBatch& batch) override;
  std::error_code writeSync(IWriteBatch& batch) override;
  std::error_code read(IReadBatch& batch) override;

  static std::string getDataDir(const DataBaseConfig& config);

private:
  std::error_code write(IWriteBatch& batch, bool sync);
  static rocksdb::Options getOptions(const DataBaseConfig& config);

  Logging::LogChannel logger;
  std::unique_ptr<rocksdb::DB> db;
  std::atomic<int32_t> state;
  std::atomic<bool> writeFailed{false};
};

} // namespace Quorvane
