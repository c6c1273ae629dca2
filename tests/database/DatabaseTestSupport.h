#pragma once

#include <string>
#include <vector>

#include "database/DataBaseConfig.h"
#include "support/RecordingLogger.h"
#include "support/TemporaryFolder.h"

namespace Quorvane {
namespace Testing {

// The database tests' own folder.
class TemporaryDirectory {
public:
  const std::string& path() const { return folder.path; }

private:
  Tests::TemporaryFolder folder{"vastrelon-db"};
};

// Small buffers and caches: tests write little, and many run at once.
inline DataBaseConfig makeTestDataBaseConfig(const std::string& dataDirectory) {
  DataBaseConfig config;
  config.setDataDir(dataDirectory);
  config.setDataDirDefaulted(false);
  config.setBackgroundThreadsCount(1);
  config.setMaxOpenFiles(50);
  config.setWriteBufferSize(uint64_t{4} << 20);
  config.setReadCacheSize(uint64_t{1} << 20);
  return config;
}

} // namespace Testing
} // namespace Quorvane
