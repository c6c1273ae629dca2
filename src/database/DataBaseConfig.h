#pragma once

#include <cstdint>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

namespace Quorvane {

// Where the chain database lives and how RocksDB is tuned. Filled from the node's options;
// sizes are in bytes here, in megabytes on the command line.
class DataBaseConfig {
public:
  DataBaseConfig();

  // Registers "db-threads", "db-max-open-files", "db-write-buffer-size" and
  // "db-read-cache-size", in this order.
  static void initOptions(boost::program_options::options_description& options);
  // Takes the database options and "data-dir" from the parsed options. An option keeps
  // the record's value unless it was given explicitly or the record's value is 0 (for the
  // data directory: unless the record still holds the default directory).
  bool init(const boost::program_options::variables_map& options);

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
  uint16_t backgroundThreadsCount;
  uint32_t maxOpenFiles;
  uint64_t writeBufferSize;
  uint64_t readCacheSize;
  bool testnet = false;
};

} // namespace Quorvane
