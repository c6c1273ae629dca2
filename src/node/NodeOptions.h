#pragma once

#include <cstdint>

#include "common/CommandLine.h"

namespace Quorvane {

// Options of the node itself, registered by every program that runs one: the node daemon
// and the wallet service with its node inside.
namespace NodeOptions {

inline const Common::OptionDescriptor<uint32_t> MEMORY_CHAIN_DEPTH{
    "memory-chain-depth",
    "Blocks below the top the main chain may stay in memory while an alternative chain forks there; deeper, "
    "alternative chains that stopped growing are dropped and the main chain is written to the database. "
    "0: one day of blocks",
    0};

}

}
