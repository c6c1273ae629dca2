/*
 * Registers activation heights for block versions 2 to 5 and checks which major version the
 * manager then gives at chosen block indexes, above all on both sides of each height.
 */
#include "chain/UpgradeManager.h"

#include <string>

#include <gtest/gtest.h>

using namespace Quorvane;

namespace {

// The largest index there is. As a version starts only above its height, this height keeps it off
// for good.
constexpr uint32_t NEVER = 4294967295u;

struct UpgradeCase {
  std::string name;
  std::vector<uint32_t> heightsOfVersions2To5;
  std::vector<std::pair<uint32_t, uint8_t>> versionAtIndex;
};

class UpgradeTable : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(UpgradeTable, givesMajorVersionPerIndex) {
  const UpgradeCase& c = GetParam();
  UpgradeManager manager;
  uint8_t version = 2;
  // The position in the list decides the version: the first height belongs to version 2, the next
  // to 3.
  for (uint32_t height : c.heightsOfVersions2To5) {
    manager.addMajorBlockVersion(version++, height);
  }

  for (const auto& [index, expected] : c.versionAtIndex) {
    EXPECT_EQ(expected, manager.getBlockMajorVersion(index)) << "index " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeTable,
    ::testing::Values(
        UpgradeCase{"none", {}, {{0, 1}, {1, 1}, {90001, 1}, {NEVER, 1}}},
        UpgradeCase{"mainnet",
                    {1, 2, 3, 90000},
                    {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {89999, 4}, {90000, 4}, {90001, 5}, {NEVER, 5}}},
        UpgradeCase{"testnet", {0, NEVER, 3, 90000}, {{0, 1}, {1, 2}, {3, 2}, {4, 4}, {90000, 4}, {90001, 5}}},
        UpgradeCase{"allAtZero", {0, 0, 0, 0}, {{0, 1}, {1, 5}}}),
    [](const ::testing::TestParamInfo<UpgradeCase>& info) { return info.param.name; });

} // namespace
