#include "database/DatabaseVersionBatches.h"

#include <cstdlib>

namespace Quorvane {

const std::string DB_SCHEME_VERSION_KEY = "db_scheme_version";

std::vector<std::string> DatabaseVersionReadBatch::getRawKeys() const {
  return {DB_SCHEME_VERSION_KEY};
}

void DatabaseVersionReadBatch::submitRawResult(const std::vector<std::string>& values,
                                               const std::vector<bool>& resultStates) {
  if (values.empty() || resultStates.empty() || !resultStates[0]) {
    version.reset();
    return;
  }
  // The standard text-to-integer rule: leading blanks and a sign allowed, stops at the
  // first non-digit, 0 without digits; the result wraps to 32 unsigned bits.
  version = static_cast<uint32_t>(std::strtoll(values[0].c_str(), nullptr, 10));
}

std::vector<std::pair<std::string, std::string>> DatabaseVersionWriteBatch::extractRawDataToInsert() {
  return {{DB_SCHEME_VERSION_KEY, std::to_string(version)}};
}

std::vector<std::string> DatabaseVersionWriteBatch::extractRawKeysToRemove() {
  return {};
}

} // namespace Quorvane
