/*
 * Picks a block's major version from a list of upgrades, falling back to 1 when none applies.
 */
#include "chain/UpgradeManager.h"

#include "chain/SimpleUpgradeDetector.h"

namespace Quorvane {

UpgradeManager::UpgradeManager() = default;

UpgradeManager::~UpgradeManager() = default;

void UpgradeManager::addMajorBlockVersion(uint8_t targetVersion, uint32_t upgradeHeight) {
  m_detectors.push_back(std::make_unique<SimpleUpgradeDetector>(targetVersion, upgradeHeight));
}

// Searches backwards, so upgrades must be added in ascending height. The comparison is strict:
// with an upgrade height of 100, block 100 keeps the earlier version and 101 gets the new one.
uint8_t UpgradeManager::getBlockMajorVersion(uint32_t blockIndex) const {
  for (auto detector = m_detectors.rbegin(); detector != m_detectors.rend(); ++detector) {
    if ((*detector)->upgradeHeight() < blockIndex) {
      return (*detector)->targetVersion();
    }
  }

  return 1;
}

} // namespace Quorvane
