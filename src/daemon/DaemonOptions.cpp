/*
 * Registers the daemon's options, reads them from the command line and the configuration file, and
 * turns the result into node settings. initDaemonOptions must run first, as parsing needs the
 * filled groups; parseArguments then fills the variables map, and may be run as the step inside
 * runGuarded, which turns exceptions into a printed error and false. The remaining functions only
 * read that map or the list of secret names that parsing collected.
 */
#include "daemon/DaemonOptions.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include <boost/program_options/parsers.hpp>

#include "daemon/DaemonVersion.h"
#include "daemon/GenesisTransactionPrinter.h"
#include "daemon/RpcServerConfig.h"
#include "logging/LogChannel.h"
#include "node/NodeOptions.h"
#include "system/OsVersion.h"

namespace Quorvane {

namespace po = boost::program_options;

namespace {

// Works on the parsed command line rather than the variables map, because the map no longer tells
// whether a value came from the command line or the file. A secret given twice is listed once.
std::vector<std::string> secretsIn(const po::parsed_options& commandLine) {
  std::vector<std::string> names;
  for (const std::string& secret : DaemonOptions::SECRET_OPTIONS) {
    for (const po::option& option : commandLine.options) {
      if (option.string_key == secret) {
        names.push_back(secret);
        break;
      }
    }
  }

  return names;
}

}

void initDaemonOptions(DaemonOptionGroups& groups, const std::string& defaultDataDirectory) {
  using Common::addCommandLineOption;
  addCommandLineOption(groups.commandLine, DaemonOptions::HELP);
  addCommandLineOption(groups.commandLine, DaemonOptions::VERSION);
  addCommandLineOption(groups.commandLine, DaemonOptions::OS_VERSION);
  addCommandLineOption(groups.settings, DaemonOptions::DATA_DIR, defaultDataDirectory);
  // Command line only: the file's name has to be known before the file can be read.
  addCommandLineOption(groups.commandLine, DaemonOptions::CONFIG_FILE);
  addCommandLineOption(groups.settings, DaemonOptions::LOG_FILE);
  addCommandLineOption(groups.settings, DaemonOptions::LOG_LEVEL);
  addCommandLineOption(groups.settings, DaemonOptions::NO_CONSOLE);
  addCommandLineOption(groups.settings, DaemonOptions::TESTNET);
  addCommandLineOption(groups.settings, DaemonOptions::ENABLE_CORS);
  addCommandLineOption(groups.settings, DaemonOptions::FEE_ADDRESS);
  addCommandLineOption(groups.settings, DaemonOptions::VIEW_KEY);
  addCommandLineOption(groups.settings, DaemonOptions::COLLATERAL_HASH);
  addCommandLineOption(groups.settings, DaemonOptions::COLLATERAL_ADDRESS);
  addCommandLineOption(groups.settings, DaemonOptions::COLLATERAL_VIEW_KEY);
  addCommandLineOption(groups.settings, DaemonOptions::ENABLE_BLOCKEXPLORER);
  addCommandLineOption(groups.settings, DaemonOptions::PRINT_GENESIS_TX);
  addCommandLineOption(groups.settings, DaemonOptions::GENESIS_BLOCK_REWARD_ADDRESS);
  addCommandLineOption(groups.settings, DaemonOptions::LOAD_CHECKPOINTS);
  addCommandLineOption(groups.settings, NodeOptions::MEMORY_CHAIN_DEPTH);
  RpcServerConfig::initOptions(groups.settings);
  NodeOptions::addPeerOptions(groups.settings);
  NodeOptions::addDatabaseOptions(groups.settings);

  // Joining comes last because add takes over the options registered so far; one added to
  // `settings` afterwards would be missing from `allowed`.
  groups.allowed.add(groups.commandLine).add(groups.settings);
}

// False covers both an exception and a step that asked to stop, so a caller that needs to tell
// them apart uses helpWasAnswered.
bool runGuarded(const po::options_description& allowed, const std::function<bool()>& parseStep) {
  try {
    return parseStep();
  } catch (const std::exception& e) {
    std::cerr << Common::optionErrorText(e.what()) << std::endl;
    std::cerr << allowed << std::endl;
  } catch (...) {
    std::cerr << Common::optionErrorText("unknown exception") << std::endl;
    std::cerr << allowed << std::endl;
  }

  return false;
}

bool parseArguments(int argc, const char* const argv[], const po::options_description& allowed,
                    const po::options_description& settings, po::variables_map& values, std::string& dataDirectory,
                    Logging::LoggerManager& logger, std::vector<std::string>* commandLineSecrets) {
  po::parsed_options commandLine = po::parse_command_line(argc, argv, allowed);
  // Stored before the file because a later store does not replace a value given explicitly; it
  // does replace a default.
  po::store(commandLine, values);
  if (commandLineSecrets != nullptr) {
    *commandLineSecrets = secretsIn(commandLine);
  }

  // Answered before the configuration file is opened, so a malformed file cannot keep the help
  // from being printed.
  if (Common::getOptionValue(values, DaemonOptions::HELP)) {
    std::cout << daemonVersionLine() << std::endl << std::endl;
    std::cout << allowed << std::endl;
    return false;
  }

  // Relative to the current directory, as the operator typed it; values already stored
  // from the command line stay.
  std::filesystem::path configFile(Common::getOptionValue(values, DaemonOptions::CONFIG_FILE));
  std::error_code error;
  // The error_code overload keeps a failed check from throwing; a path that cannot be examined is
  // skipped like a missing file.
  if (std::filesystem::exists(configFile, error) && !error) {
    // Parsed against `settings` alone, so a command-line-only option such as "help" in the file is
    // an unknown option and throws.
    po::store(po::parse_config_file<char>(configFile.string().c_str(), settings), values);
  }

  // Runs after both sources are stored, so that it acts on the final values.
  po::notify(values);

  // Set only from here on: when the help ends the parse, the caller's string is left as it was.
  dataDirectory = Common::getOptionValue(values, DaemonOptions::DATA_DIR);
  if (Common::getOptionValue(values, DaemonOptions::PRINT_GENESIS_TX)) {
    printGenesisTransaction(values, logger);
    return false;
  }

  return true;
}

bool helpWasAnswered(const po::variables_map& values) {
  // The count is tested first because a command line that failed to parse leaves the map empty,
  // without even the default for "help".
  return values.count(DaemonOptions::HELP.name) != 0 && Common::getOptionValue(values, DaemonOptions::HELP);
}

bool handleInfoOptions(const po::variables_map& values) {
  bool printed = false;
  if (Common::getOptionValue(values, DaemonOptions::VERSION)) {
    std::cout << daemonVersionLine() << std::endl;
    // No return here, so "--version --os-version" prints both lines.
    printed = true;
  }

  if (Common::getOptionValue(values, DaemonOptions::OS_VERSION)) {
    std::cout << "OS: " << Common::osVersionString() << std::endl;
    return true;
  }

  return printed;
}

void warnAboutCommandLineSecrets(const std::vector<std::string>& optionNames, Logging::ILogger& logger) {
  Logging::LogChannel log(logger, "daemon");
  for (const std::string& name : optionNames) {
    log(Logging::WARNING, Logging::BRIGHT_YELLOW)
        << "The option \"" << name
        << "\" was given on the command line, where other users of this machine can read it; put it in the "
           "configuration file and make that file readable by its owner only (mode 0600)";
  }
}

FullNodeSettings readNodeSettings(const po::variables_map& values) {
  FullNodeSettings settings;
  // The reader reports a bad peer address by returning false; it becomes an exception here, so the
  // caller gets no partly filled settings.
  if (!NodeOptions::readPeerOptions(settings.peers, values)) {
    throw Common::OptionError("Invalid peer address in the peer-to-peer options: four numbers and a port expected");
  }
  RpcServerConfig rpcConfig;
  rpcConfig.init(values);

  NodeOptions::readDatabaseOptions(settings.database, values);
  settings.memoryChainDepth = Common::getOptionValue(values, NodeOptions::MEMORY_CHAIN_DEPTH);

  // emplace creates the RPC section inside `settings`, and `rpc` refers to it, so the assignments
  // below fill the returned object directly.
  NodeRpcSettings& rpc = settings.rpc.emplace();
  rpc.bindIp = rpcConfig.bindIp;
  rpc.bindPort = rpcConfig.bindPort;
  rpc.http = rpcConfig.httpSettings();
  rpc.corsDomains = Common::getOptionValue(values, DaemonOptions::ENABLE_CORS);
  rpc.feeAddress = Common::getOptionValue(values, DaemonOptions::FEE_ADDRESS);
  rpc.viewKey = Common::getOptionValue(values, DaemonOptions::VIEW_KEY);
  rpc.collateralHash = Common::getOptionValue(values, DaemonOptions::COLLATERAL_HASH);
  rpc.collateralAddress = Common::getOptionValue(values, DaemonOptions::COLLATERAL_ADDRESS);
  rpc.collateralViewKey = Common::getOptionValue(values, DaemonOptions::COLLATERAL_VIEW_KEY);
  return settings;
}
}
