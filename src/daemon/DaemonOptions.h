#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/CommandLine.h"
#include "logging/ILogger.h"
#include "logging/LoggerManager.h"
#include "node/FullNode.h"

namespace Quorvane {

// The node's own options; the RPC, peer-to-peer and database options are registered by
// their settings records.
namespace DaemonOptions {

inline const Common::OptionDescriptor<bool> HELP{"help", "Produce help message"};
inline const Common::OptionDescriptor<bool> VERSION{"version", "Output version information"};
inline const Common::OptionDescriptor<bool> OS_VERSION{"os-version", "Output the operating system's version and exit"};
// The default is the data directory of the user, known only at run time.
inline const Common::OptionDescriptor<std::string> DATA_DIR{"data-dir", "Specify data directory", ""};
inline const Common::OptionDescriptor<std::string> CONFIG_FILE{"config-file", "Specify configuration file",
                                                               "Vastrelon.conf"};
inline const Common::OptionDescriptor<std::string> LOG_FILE{
    "log-file", "Log file, in the data directory unless the path names a folder (empty: vastrelond.log)", ""};
inline const Common::OptionDescriptor<uint32_t> LOG_LEVEL{
    "log-level", "Messages logged: 0 errors only, 1 also warnings, 2 also information, 3 also debugging, 4 all",
    2,           false,
    0,           4};
inline const Common::OptionDescriptor<bool> NO_CONSOLE{"no-console", "Disable daemon console commands"};
inline const Common::OptionDescriptor<bool> TESTNET{"testnet",
                                                    "Used to deploy test nets. Checkpoints and hardcoded seeds are "
                                                    "ignored, network id is changed. Use it with --data-dir "
                                                    "flag. The wallet must be launched with --testnet flag."};
inline const Common::OptionDescriptor<std::vector<std::string>> ENABLE_CORS{
    "enable-cors",
    "Adds header 'Access-Control-Allow-Origin' to the daemon's RPC responses. Uses the value as domain. Use * for all"};
inline const Common::OptionDescriptor<std::string> FEE_ADDRESS{
    "fee-address", "Sets fee address for light wallets to the daemon's RPC responses.", ""};
inline const Common::OptionDescriptor<std::string> VIEW_KEY{"view-key",
                                                            "Sets private view key to check for masternode's fee.", ""};
inline const Common::OptionDescriptor<std::string> COLLATERAL_HASH{
    "collateral-hash", "Sets collateral transaction hash for masternode.", ""};
inline const Common::OptionDescriptor<std::string> COLLATERAL_ADDRESS{"collateral-address",
                                                                      "Sets collateral address for masternode.", ""};
inline const Common::OptionDescriptor<std::string> COLLATERAL_VIEW_KEY{
    "collateral-view-key", "Sets private view key of the collateral address for masternode.", ""};
inline const Common::OptionDescriptor<bool> ENABLE_BLOCKEXPLORER{"enable_blockexplorer",
                                                                 "Enable blockchain explorer RPC"};
inline const Common::OptionDescriptor<bool> PRINT_GENESIS_TX{
    "print-genesis-tx", "Prints genesis' block tx hex to insert it to config and exits"};
inline const Common::OptionDescriptor<std::vector<std::string>> GENESIS_BLOCK_REWARD_ADDRESS{
    "genesis-block-reward-address",
    "Address paid by the genesis transaction that --print-genesis-tx prints; repeat it for several"};
inline const Common::OptionDescriptor<std::string> LOAD_CHECKPOINTS{
    "load-checkpoints",
    "<default|filename> Use builtin default checkpoints or checkpoint csv file for faster initial blockchain sync", ""};

// Options whose values are secrets: given on the command line, any user of the machine can
// read them.
inline const std::vector<std::string> SECRET_OPTIONS{"view-key", "collateral-view-key"};

}

// The three groups of the node's options, each printed 80 columns wide.
struct DaemonOptionGroups {
  // Accepted on the command line only.
  boost::program_options::options_description commandLine{"Command line options", 80, 40};
  // Accepted on the command line and in the configuration file.
  boost::program_options::options_description settings{"Command line options and settings options", 80, 40};
  // Both, the command-line group first: what is parsed and what "help" prints.
  boost::program_options::options_description allowed{"Allowed options", 80, 40};
};

// Registers every option of the node in its group and order, then joins the groups into
// `allowed`. `defaultDataDirectory` is the default of "data-dir".
void initDaemonOptions(DaemonOptionGroups& groups, const std::string& defaultDataDirectory);

// Runs the parse step and reports its exceptions on standard error, each followed by the
// option help: "Option error: " and the exception's text. False when the step failed or asked
// to stop.
bool runGuarded(const boost::program_options::options_description& allowed, const std::function<bool()>& parseStep);

// Reads the command line and then the configuration file named by "config-file" (relative
// to the current directory; skipped when missing) into `values`; the command line wins.
// False when the daemon is to stop: after "help" (printed on standard output; exit code 0)
// or "print-genesis-tx" (the transaction printed; exit code 1). Malformed options throw. The
// names of secret options given on the command line are stored in `commandLineSecrets`
// when it is given, so the daemon can warn once its log exists.
bool parseArguments(int argc, const char* const argv[], const boost::program_options::options_description& allowed,
                    const boost::program_options::options_description& settings,
                    boost::program_options::variables_map& values, std::string& dataDirectory,
                    Logging::LoggerManager& logger, std::vector<std::string>* commandLineSecrets = nullptr);

// Whether the parse step stopped after printing the help: the daemon then ends with 0.
bool helpWasAnswered(const boost::program_options::variables_map& values);

// Prints the version line for "version" and the system for "os-version". True when it
// printed anything: the daemon then ends with exit code 0.
bool handleInfoOptions(const boost::program_options::variables_map& values);

// The node's settings from the parsed options: peers, database, memory chain depth and the RPC
// server (the network follows the coin parameters the node is built with). A peer address of
// another form throws Common::OptionError.
FullNodeSettings readNodeSettings(const boost::program_options::variables_map& values);

// A WARNING on the "daemon" channel for each secret option given on the command line; the
// values are never logged.
void warnAboutCommandLineSecrets(const std::vector<std::string>& optionNames, Logging::ILogger& logger);

}
