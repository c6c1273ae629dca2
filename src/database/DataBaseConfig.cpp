/*
 * Fills in the default data directory, turning a runtime_error from the platform lookup into an
 * empty path.
 */
#include "database/DataBaseConfig.h"

#include <stdexcept>

#include "common/DirectoryTools.h"

namespace Quorvane {

std::string DataBaseConfig::defaultDataDir() {
  try {
    return Common::defaultDataDirectory();
  } catch (const std::runtime_error&) {
    return std::string();
  }
}

DataBaseConfig::DataBaseConfig() : dataDir(defaultDataDir()) {
}

} // namespace Quorvane
