#pragma once

#include <cstdint>
#include <optional>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/CommandLine.h"

namespace Quorvane {

class DataBaseConfig;
class P2pNodeSettings;

// Options of the node itself, registered by every program that runs one: the node daemon
// and the wallet service with its node inside.
namespace NodeOptions {

inline const Common::OptionDescriptor<uint32_t> MEMORY_CHAIN_DEPTH{
    "memory-chain-depth",
    "Blocks below the top the main chain may stay in memory while an alternative chain forks there; deeper, "
    "alternative chains that stopped growing are dropped and the main chain is written to the database. "
    "0: one day of blocks",
    0};

// Registers the peer-to-peer options. A second registration only prints
// "Argument already exists: " with the name.
void addPeerOptions(boost::program_options::options_description& options);
// Fills the settings from the parsed options: a given option wins over a value preset in code,
// while an option's default only fills a field still at its initial value. False when a list
// entry is not of the form a.b.c.d:port. The intervals, the connection count and the budget
// hold the ranges their options state: a value outside is refused as the options are parsed.
bool readPeerOptions(P2pNodeSettings& settings, const boost::program_options::variables_map& options);

// Registers "db-threads", "db-max-open-files", "db-write-buffer-size" and
// "db-read-cache-size", in this order.
void addDatabaseOptions(boost::program_options::options_description& options);
// Takes the database options and "data-dir": an option keeps the record's value unless it was
// given explicitly or the record's value is 0 (for the data directory: unless the record still
// holds the default directory).
void readDatabaseOptions(DataBaseConfig& config, const boost::program_options::variables_map& options);

// For tests only: the environment variable VASTRELON_TEST_DISK_SPACE_FLOOR, a number of
// bytes, replaces the free space the node keeps on its disks, so that a small test file
// system can be filled either way (0: only failed writes stop the node). Unset or not a
// number: none, and the node keeps its default.
std::optional<uint64_t> diskSpaceFloorForTests();

} // namespace NodeOptions

}
