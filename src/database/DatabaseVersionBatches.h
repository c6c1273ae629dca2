#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "database/IDataBase.h"

namespace Quorvane {

// The one record outside the prefix layout: the scheme version, as decimal text under the
// bare key "db_scheme_version".
extern const std::string DB_SCHEME_VERSION_KEY;

// Reads the scheme version; empty when the record is absent, 0 for text without digits.
class DatabaseVersionReadBatch : public IReadBatch {
public:
  virtual ~DatabaseVersionReadBatch() = default;

  std::vector<std::string> getRawKeys() const override;
  void submitRawResult(const std::vector<std::string>& values, const std::vector<bool>& resultStates) override;

  std::optional<uint32_t> getDbSchemeVersion() const { return version; }

private:
  std::optional<uint32_t> version;
};

class DatabaseVersionWriteBatch : public IWriteBatch {
public:
  explicit DatabaseVersionWriteBatch(uint32_t version) : version(version) {}
  virtual ~DatabaseVersionWriteBatch() = default;

  std::vector<std::pair<std::string, std::string>> extractRawDataToInsert() override;
  std::vector<std::string> extractRawKeysToRemove() override;

private:
  uint32_t version;
};

} // namespace Quorvane
