#pragma once

#include <memory>
#include <vector>

#include "chain/IUpgradeDetector.h"
#include "chain/IUpgradeManager.h"

namespace Quorvane {

// The major block versions of the chain and their upgrade heights. Filled once by its owner,
// then only read; not thread-safe while being filled.
class UpgradeManager : public IUpgradeManager {
public:
  UpgradeManager();
  ~UpgradeManager() override;

  void addMajorBlockVersion(uint8_t targetVersion, uint32_t upgradeHeight) override;
  uint8_t getBlockMajorVersion(uint32_t blockIndex) const override;

private:
  // In the order added; later upgrades are consulted first.
  std::vector<std::unique_ptr<IUpgradeDetector>> m_detectors;
};

} // namespace Quorvane
