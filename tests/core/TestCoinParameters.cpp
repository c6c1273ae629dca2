/*
 * Puts the upgrade heights of versions 2 to 5 at the largest 32-bit value, on a builder that a
 * test can still change or build at once.
 */
#include "core/TestCoinParameters.h"

#include <limits>

namespace Quorvane {
namespace Testing {

CoinParametersBuilder testCoinParametersBuilder(Logging::ILogger& logger) {
  constexpr uint32_t NEVER = std::numeric_limits<uint32_t>::max();
  CoinParametersBuilder builder(logger);
  for (uint8_t version = 2; version <= 5; ++version) {
    builder.upgradeHeight(version, NEVER);
  }
  return builder;
}

CoinParameters makeTestCoinParameters(Logging::ILogger& logger) {
  return testCoinParametersBuilder(logger).build();
}

} // namespace Testing
} // namespace Quorvane
