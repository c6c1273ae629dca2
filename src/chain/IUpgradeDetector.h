#pragma once

#include <cstdint>

namespace Quorvane {

// Tells from which block a major block version applies.
class IUpgradeDetector {
public:
  virtual uint8_t targetVersion() const = 0;
  virtual uint32_t upgradeHeight() const = 0;
  virtual ~IUpgradeDetector() {}
};

} // namespace Quorvane
