#include "database/RocksDBWrapper.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include <rocksdb/cache.h>
#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/options.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

#include "core/DataBaseErrorCategory.h"

namespace Quorvane {

using error::DataBaseErrorCode;
using Logging::ERROR;
using Logging::INFO;
using Logging::WARNING;

namespace {

constexpr int LEVELS_COUNT = 10;

[[noreturn]] void throwError(DataBaseErrorCode code) {
  throw std::system_error(make_error_code(code));
}

// With the cause in front, so that the program's last line says what the system refused.
[[noreturn]] void throwError(DataBaseErrorCode code, const std::string& cause) {
  throw std::system_error(make_error_code(code), cause);
}

// RocksDB's own log, in the database folder as RocksDB keeps it, but written so that a full
// disk costs only its lines: RocksDB's own writer of it ends the process on an assertion when
// it is used again after a write failed, which is the next line after a full disk.
class TolerantInfoLog : public rocksdb::Logger {
public:
  explicit TolerantInfoLog(std::string path)
      : rocksdb::Logger(rocksdb::InfoLogLevel::WARN_LEVEL), path(std::move(path)) {}
  TolerantInfoLog(const TolerantInfoLog&) = delete;
  TolerantInfoLog& operator=(const TolerantInfoLog&) = delete;
  ~TolerantInfoLog() override {
    if (file != nullptr) {
      std::fclose(file);
    }
  }

  using rocksdb::Logger::Logv;
  void Logv(const char* format, va_list arguments) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The folder is made by RocksDB's open, after its first lines.
    if (file == nullptr && (file = std::fopen(path.c_str(), "a")) == nullptr) {
      return;
    }

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y/%m/%d-%H:%M:%S ", &local);
    std::fputs(stamp, file);
    std::vfprintf(file, format, arguments);
    std::fputc('\n', file);
    std::fflush(file);
    // A line the disk refused is lost; the next one is tried afresh.
    std::clearerr(file);
  }

private:
  std::mutex mutex;
  const std::string path;
  std::FILE* file = nullptr;
};

// What a read needs beside its batch, kept per thread between reads, so that a read allocates
// nothing once its thread has read as many keys before.
struct ReadScratch {
  bool inUse = false;
  RawKeyList rawKeys;
  std::vector<rocksdb::Slice> keys;
  std::vector<rocksdb::PinnableSlice> pinned;
  std::vector<rocksdb::Status> statuses;
  std::vector<std::string_view> values;
  std::vector<bool> found;
};

// A read of more keys gives its memory back when it ends.
constexpr size_t SCRATCH_KEPT_KEYS = 4096;

// Marks the scratch in use for one read; at its end, on every way out, releases the values
// the store pinned for it.
class ScratchUse {
public:
  explicit ScratchUse(ReadScratch& scratch) : scratch(scratch) { scratch.inUse = true; }
  ~ScratchUse() {
    for (size_t i = 0; i < pinnedCount; ++i) {
      scratch.pinned[i].Reset();
    }
    if (scratch.keys.capacity() > SCRATCH_KEPT_KEYS || scratch.rawKeys.bytes.capacity() > SCRATCH_KEPT_KEYS * 128) {
      scratch = ReadScratch();
    }
    scratch.inUse = false;
  }
  ScratchUse(const ScratchUse&) = delete;
  ScratchUse& operator=(const ScratchUse&) = delete;

  size_t pinnedCount = 0;

private:
  ReadScratch& scratch;
};

} // namespace

RocksDBWrapper::RocksDBWrapper(Logging::ILogger& logger) : logger(logger, "RocksDBWrapper"), state(NOT_INITIALIZED) {
}

RocksDBWrapper::~RocksDBWrapper() = default;

std::string RocksDBWrapper::getDataDir(const DataBaseConfig& config) {
  return config.getDataDir() + "/" + (config.getTestnet() ? "testnet_DB" : "DB");
}

rocksdb::Options RocksDBWrapper::getOptions(const DataBaseConfig& config) {
  rocksdb::DBOptions dbOptions;
  dbOptions.IncreaseParallelism(config.getBackgroundThreadsCount());
  dbOptions.info_log_level = rocksdb::InfoLogLevel::WARN_LEVEL;
  dbOptions.max_open_files = static_cast<int>(config.getMaxOpenFiles());
  dbOptions.info_log = std::make_shared<TolerantInfoLog>(getDataDir(config) + "/LOG");

  rocksdb::ColumnFamilyOptions familyOptions;
  familyOptions.write_buffer_size = config.getWriteBufferSize();
  familyOptions.max_write_buffer_number = 6;
  familyOptions.min_write_buffer_number_to_merge = 2;
  familyOptions.level0_file_num_compaction_trigger = 20;
  familyOptions.level0_slowdown_writes_trigger = 30;
  familyOptions.level0_stop_writes_trigger = 40;
  familyOptions.target_file_size_base = config.getWriteBufferSize() / 10;
  familyOptions.max_bytes_for_level_base = config.getWriteBufferSize();
  familyOptions.num_levels = LEVELS_COUNT;
  familyOptions.target_file_size_multiplier = 2;
  familyOptions.compaction_style = rocksdb::kCompactionStyleLevel;
  familyOptions.compression_per_level.assign(LEVELS_COUNT, rocksdb::kNoCompression);

  rocksdb::BlockBasedTableOptions tableOptions;
  tableOptions.block_cache = rocksdb::NewLRUCache(config.getReadCacheSize());
  familyOptions.table_factory.reset(rocksdb::NewBlockBasedTableFactory(tableOptions));

  return rocksdb::Options(dbOptions, familyOptions);
}

void RocksDBWrapper::init(const DataBaseConfig& config) {
  if (state.load() != NOT_INITIALIZED) {
    throwError(DataBaseErrorCode::ALREADY_INITIALIZED);
  }

  // RocksDB accepts both and then never compacts (no background thread) or sizes every
  // file and level at 0 bytes: the node would stall on its first flushes.
  if (config.getBackgroundThreadsCount() == 0) {
    logger(ERROR) << "DB setting \"db-threads\" must be at least 1";
    throw std::invalid_argument("DB setting \"db-threads\" must be at least 1");
  }
  if (config.getWriteBufferSize() == 0) {
    logger(ERROR) << "DB setting \"db-write-buffer-size\" must be at least 1 megabyte";
    throw std::invalid_argument("DB setting \"db-write-buffer-size\" must be at least 1 megabyte");
  }

  std::string path = getDataDir(config);
  logger(INFO) << "Opening DB in " << path;

  rocksdb::Options options = getOptions(config);
  rocksdb::DB* handle = nullptr;
  rocksdb::Status status = rocksdb::DB::Open(options, path, &handle);
  if (status.ok()) {
    logger(INFO) << "DB opened in " << path;
  } else if (status.IsInvalidArgument()) {
    logger(INFO) << "DB not found in " << path << ". Creating new DB...";
    options.create_if_missing = true;
    status = rocksdb::DB::Open(options, path, &handle);
    if (!status.ok()) {
      logger(ERROR) << "DB Error. DB can't be created in " << path << ". Error: " << status.ToString();
      throwError(DataBaseErrorCode::INTERNAL_ERROR, "DB can't be created in " + path + ": " + status.ToString());
    }
  } else {
    logger(ERROR) << "DB Error. DB can't be opened in " << path << ". Error: " << status.ToString();
    throwError(status.IsIOError() ? DataBaseErrorCode::IO_ERROR : DataBaseErrorCode::INTERNAL_ERROR,
               "DB can't be opened in " + path + ": " + status.ToString());
  }

  db.reset(handle);
  writeFailed.store(false);
  state.exchange(INITIALIZED);
}

void RocksDBWrapper::shutdown() {
  if (state.load() != INITIALIZED) {
    throwError(DataBaseErrorCode::NOT_INITIALIZED);
  }

  logger(INFO) << "Closing DB.";
  if (writeFailed.load()) {
    // A store that refused a write is closed without a flush: the failure was reported with
    // the write, and what it held is rebuilt from the block files at the next start.
    logger(WARNING) << "DB closed without a flush, as a write to it failed";
    db.reset();
    state.exchange(NOT_INITIALIZED);
    return;
  }

  rocksdb::Status flushStatus = db->Flush(rocksdb::FlushOptions());
  rocksdb::Status syncStatus = db->SyncWAL();
  db.reset();
  state.exchange(NOT_INITIALIZED);

  // The handle is closed either way, so the caller may still destroy or reopen; what did
  // not reach the disk is reported rather than passed off as a clean close.
  if (!flushStatus.ok() || !syncStatus.ok()) {
    const rocksdb::Status& failed = flushStatus.ok() ? syncStatus : flushStatus;
    logger(ERROR) << "DB Error. DB can't be flushed on close. Error: " << failed.ToString();
    throwError(DataBaseErrorCode::IO_ERROR);
  }
}

void RocksDBWrapper::destroy(const DataBaseConfig& config) {
  if (state.load() != NOT_INITIALIZED) {
    throwError(DataBaseErrorCode::ALREADY_INITIALIZED);
  }

  std::string path = getDataDir(config);
  logger(WARNING) << "Destroying DB in " << path;
  rocksdb::Status status = rocksdb::DestroyDB(path, getOptions(config));
  if (!status.ok()) {
    logger(ERROR) << "DB Error. DB can't be destroyed in " << path << ". Error: " << status.ToString();
    throwError(DataBaseErrorCode::INTERNAL_ERROR);
  }

  logger(WARNING) << "DB destroyed in " << path;
}

std::error_code RocksDBWrapper::write(IWriteBatch& batch) {
  return write(batch, false);
}

std::error_code RocksDBWrapper::writeSync(IWriteBatch& batch) {
  return write(batch, true);
}

std::error_code RocksDBWrapper::write(IWriteBatch& batch, bool sync) {
  if (state.load() != INITIALIZED) {
    throwError(DataBaseErrorCode::NOT_INITIALIZED);
  }

  // Nothing is tried again on a store that refused a write: RocksDB holds the error, and the
  // node is stopping.
  if (writeFailed.load()) {
    return make_error_code(DataBaseErrorCode::INTERNAL_ERROR);
  }

  rocksdb::WriteBatch rocksBatch;
  // Deletes after all puts: a key that the batch both puts and removes ends up absent.
  for (const auto& entry : batch.extractRawDataToInsert()) {
    rocksBatch.Put(entry.first, entry.second);
  }
  for (const std::string& key : batch.extractRawKeysToRemove()) {
    rocksBatch.Delete(key);
  }

  rocksdb::WriteOptions options;
  options.sync = sync;
  rocksdb::Status status = db->Write(options, &rocksBatch);
  if (!status.ok()) {
    writeFailed.store(true);
    logger(ERROR) << "Can't write to DB. " << status.ToString();
    return make_error_code(DataBaseErrorCode::INTERNAL_ERROR);
  }

  return std::error_code();
}

std::error_code RocksDBWrapper::read(IReadBatch& batch) {
  if (state.load() != INITIALIZED) {
    throw std::runtime_error("Not initialized.");
  }

  // A read within a read (a batch that reads while it takes its answer) gets its own.
  thread_local ReadScratch threadScratch;
  ReadScratch ownScratch;
  ReadScratch& scratch = threadScratch.inUse ? ownScratch : threadScratch;
  ScratchUse use(scratch);

  batch.writeRawKeys(scratch.rawKeys);
  const size_t count = scratch.rawKeys.size();
  scratch.keys.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string_view key = scratch.rawKeys[i];
    scratch.keys[i] = rocksdb::Slice(key.data(), key.size());
  }
  // The batched form: the store sorts the keys once and looks them up together, where the
  // form returning statuses looks each up on its own. Keys the batch already gives in the
  // store's order (checked here, since the store trusts the flag) need no sort.
  bool ascending = true;
  for (size_t i = 1; i < count && ascending; ++i) {
    ascending = scratch.keys[i - 1].compare(scratch.keys[i]) < 0;
  }
  scratch.pinned.resize(count);
  scratch.statuses.resize(count);
  use.pinnedCount = count;
  db->MultiGet(rocksdb::ReadOptions(), db->DefaultColumnFamily(), count, scratch.keys.data(), scratch.pinned.data(),
               scratch.statuses.data(), ascending);

  // The values stay pinned in the store's cache while the batch reads them in place.
  scratch.values.assign(count, std::string_view());
  scratch.found.assign(count, false);
  for (size_t i = 0; i < count; ++i) {
    if (scratch.statuses[i].ok()) {
      scratch.found[i] = true;
      scratch.values[i] = std::string_view(scratch.pinned[i].data(), scratch.pinned[i].size());
    } else if (!scratch.statuses[i].IsNotFound()) {
      return make_error_code(DataBaseErrorCode::INTERNAL_ERROR);
    }
  }

  batch.submitRawValues(scratch.values, scratch.found);
  return std::error_code();
}

} // namespace Quorvane
