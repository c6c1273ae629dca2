#pragma once

#include <cstdint>

namespace Quorvane {

// Answers which block major version applies at a block index.
class IUpgradeManager {
public:
  virtual ~IUpgradeManager() {}

  virtual void addMajorBlockVersion(uint8_t targetVersion, uint32_t upgradeHeight) = 0;
  virtual uint8_t getBlockMajorVersion(uint32_t blockIndex) const = 0;
};

} // namespace Quorvane
