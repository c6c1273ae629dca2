#pragma once

#include "chain/CoinParameters.h"
#include "chain/CoinParametersBuilder.h"

namespace Quorvane {
namespace Testing {

// The coin's defaults with every upgrade switched off: all blocks are of major version 1,
// so tests of the core see one set of rules. Change further settings on the builder.
CoinParametersBuilder testCoinParametersBuilder(Logging::ILogger& logger);
CoinParameters makeTestCoinParameters(Logging::ILogger& logger);

} // namespace Testing
} // namespace Quorvane
