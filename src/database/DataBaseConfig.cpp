#include "database/DataBaseConfig.h"

#include <stdexcept>

#include "common/CommandLine.h"
#include "common/DirectoryTools.h"

namespace Quorvane {

namespace {

constexpr uint16_t DEFAULT_BACKGROUND_THREADS_COUNT = 2;
constexpr uint32_t DEFAULT_MAX_OPEN_FILES = 100;
constexpr uint64_t DEFAULT_WRITE_BUFFER_MB = 256;
constexpr uint64_t DEFAULT_READ_CACHE_MB = 10;
constexpr uint64_t MEGABYTE = uint64_t{1} << 20;

const Common::OptionDescriptor<uint16_t> backgroundThreadsOption{
    "db-threads", "Number of background threads used for compaction and flush", DEFAULT_BACKGROUND_THREADS_COUNT};
const Common::OptionDescriptor<uint32_t> maxOpenFilesOption{
    "db-max-open-files", "Number of open files that can be used by the DB", DEFAULT_MAX_OPEN_FILES};
const Common::OptionDescriptor<uint64_t> writeBufferSizeOption{
    "db-write-buffer-size", "Size of data base write buffer in megabytes", DEFAULT_WRITE_BUFFER_MB};
const Common::OptionDescriptor<uint64_t> readCacheSizeOption{
    "db-read-cache-size", "Size of data base read cache in megabytes", DEFAULT_READ_CACHE_MB};

// Registered by the program with the default it knows; only read here.
const Common::OptionDescriptor<std::string> DATA_DIR_OPTION{"data-dir", "", ""};

// The platform's default, or empty where the user has no home folder: the record must be
// constructible anywhere, and the node always sets the directory from its options.
std::string defaultDataDirectoryOrEmpty() {
  try {
    return Common::defaultDataDirectory();
  } catch (const std::runtime_error&) {
    return std::string();
  }
}

// Whether the option is to replace the record's current value.
template <typename T> bool takes(const boost::program_options::variables_map& options,
                                 const Common::OptionDescriptor<T>& option, bool currentIsUnset) {
  return Common::isOptionGiven(options, option) || (Common::hasOptionValue(options, option) && currentIsUnset);
}

} // namespace

DataBaseConfig::DataBaseConfig()
    : dataDir(defaultDataDirectoryOrEmpty()), backgroundThreadsCount(DEFAULT_BACKGROUND_THREADS_COUNT),
      maxOpenFiles(DEFAULT_MAX_OPEN_FILES), writeBufferSize(DEFAULT_WRITE_BUFFER_MB * MEGABYTE),
      readCacheSize(DEFAULT_READ_CACHE_MB * MEGABYTE) {
}

void DataBaseConfig::initOptions(boost::program_options::options_description& options) {
  Common::addCommandLineOption(options, backgroundThreadsOption);
  Common::addCommandLineOption(options, maxOpenFilesOption);
  Common::addCommandLineOption(options, writeBufferSizeOption);
  Common::addCommandLineOption(options, readCacheSizeOption);
}

bool DataBaseConfig::init(const boost::program_options::variables_map& options) {
  if (takes(options, backgroundThreadsOption, backgroundThreadsCount == 0)) {
    backgroundThreadsCount = Common::getOptionValue(options, backgroundThreadsOption);
  }
  if (takes(options, maxOpenFilesOption, maxOpenFiles == 0)) {
    maxOpenFiles = Common::getOptionValue(options, maxOpenFilesOption);
  }
  if (takes(options, writeBufferSizeOption, writeBufferSize == 0)) {
    writeBufferSize = Common::getOptionValue(options, writeBufferSizeOption) * MEGABYTE;
  }
  if (takes(options, readCacheSizeOption, readCacheSize == 0)) {
    readCacheSize = Common::getOptionValue(options, readCacheSizeOption) * MEGABYTE;
  }

  bool dataDirExplicit = Common::isOptionGiven(options, DATA_DIR_OPTION);
  if (takes(options, DATA_DIR_OPTION, dataDir == defaultDataDirectoryOrEmpty())) {
    dataDir = Common::getOptionValue(options, DATA_DIR_OPTION);
  }
  dataDirDefaulted = !dataDirExplicit;
  return true;
}

} // namespace Quorvane
