#pragma once

#include <boost/program_options/variables_map.hpp>

#include "logging/LoggerManager.h"

namespace Quorvane {

// Builds a genesis miner transaction paying the addresses of "genesis-block-reward-address"
// and prints it to standard output as the line to put into the coin's configuration. A bad
// or missing address prints its message instead. The builders log through `logger`, which
// is not configured yet at this point, so their lines are dropped.
void printGenesisTransaction(const boost::program_options::variables_map& values, Logging::LoggerManager& logger);

}
