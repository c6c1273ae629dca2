#pragma once

#include "chain/IUpgradeDetector.h"

namespace Quorvane {

// An upgrade fixed at construction: targetVersion applies from the block after upgradeHeight.
class SimpleUpgradeDetector : public IUpgradeDetector {
public:
  SimpleUpgradeDetector(uint8_t targetVersion, uint32_t upgradeHeight)
      : m_targetVersion(targetVersion), m_upgradeHeight(upgradeHeight) {}

  uint8_t targetVersion() const override { return m_targetVersion; }
  uint32_t upgradeHeight() const override { return m_upgradeHeight; }

private:
  uint8_t m_targetVersion;
  uint32_t m_upgradeHeight;
};

} // namespace Quorvane
