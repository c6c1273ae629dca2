#pragma once

#include <cstdint>
#include <string>

namespace Quorvane {

// Where the chain database lives and how RocksDB is tuned; sizes are in bytes. The program
// fills it from its options (in megabytes there) or in code.
class DataBaseConfig {
public:
  static constexpr uint16_t DEFAULT_BACKGROUND_THREADS_COUNT = 2;
  static constexpr uint32_t DEFAULT_MAX_OPEN_FILES = 100;
  static constexpr uint64_t DEFAULT_WRITE_BUFFER_MB = 256;
  static constexpr uint64_t DEFAULT_READ_CACHE_MB = 10;
  static constexpr uint64_t MEGABYTE = uint64_t{1} << 20;

  // The platform's default, or empty where the user has no home folder: the record must be
  // constructible anywhere, and the node always sets the directory from its options.
  static std::string defaultDataDir();

  DataBaseConfig();

  bool isDataDirDefaulted() const { return dataDirDefaulted; }
  const std::string& getDataDir() const { return dataDir; }
  uint16_t getBackgroundThreadsCount() const { return backgroundThreadsCount; }
  uint32_t getMaxOpenFiles() const { return maxOpenFiles; }
  uint64_t getWriteBufferSize() const { return writeBufferSize; }
  uint64_t getReadCacheSize() const { return readCacheSize; }
  bool getTestnet() const { return testnet; }

  void setDataDirDefaulted(bool defaulted) { dataDirDefaulted = defaulted; }
  void setDataDir(const std::string& directory) { dataDir = directory; }
  void setBackgroundThreadsCount(uint16_t count) { backgroundThreadsCount = count; }
  void setMaxOpenFiles(uint32_t count) { maxOpenFiles = count; }
  void setWriteBufferSize(uint64_t bytes) { writeBufferSize = bytes; }
  void setReadCacheSize(uint64_t bytes) { readCacheSize = bytes; }
  void setTestnet(bool enabled) { testnet = enabled; }

private:
  // Callers always set it; true until then, which asks for the directory to be created.
  bool dataDirDefaulted = true;
  std::string dataDir;
  uint16_t backgroundThreadsCount = DEFAULT_BACKGROUND_THREADS_COUNT;
  uint32_t maxOpenFiles = DEFAULT_MAX_OPEN_FILES;
  uint64_t writeBufferSize = DEFAULT_WRITE_BUFFER_MB * MEGABYTE;
  uint64_t readCacheSize = DEFAULT_READ_CACHE_MB * MEGABYTE;
  bool testnet = false;
};

} // namespace Quorvane
