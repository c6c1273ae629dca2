// vastrelond, the node: reads the options into the node's settings, sets up logging, then has
// the node (FullNode) start, run its peer-to-peer loop on the main thread until a signal or
// the console asks for a stop, and stop, logging between its steps.

#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "chain/CheckpointChoice.h"
#include "chain/CheckpointTable.h"
#include "chain/CoinParametersBuilder.h"
#include "common/CommandLine.h"
#include "common/DirectoryTools.h"
#include "common/PathTools.h"
#include "common/PrivateFile.h"
#include "common/ScopeGuard.h"
#include "daemon/DaemonCommandsHandler.h"
#include "daemon/DaemonOptions.h"
#include "daemon/DaemonVersion.h"
#include "daemon/LoggerConfiguration.h"
#include "logging/FileLogger.h"
#include "logging/LogChannel.h"
#include "logging/LoggerManager.h"
#include "node/FullNode.h"
#include "node/NodeOptions.h"
#include "system/ConsoleSignal.h"
#include "system/Dispatcher.h"
#include "system/Ipv4Address.h"

using namespace Quorvane;
namespace po = boost::program_options;

namespace {

const char DEFAULT_LOG_FILE_NAME[] = "vastrelond.log";

std::string defaultDataDirectoryOrEmpty() {
  try {
    return Common::defaultDataDirectory();
  } catch (const std::exception&) {
    return std::string();
  }
}

// The log lives in the data directory unless "log-file" names a path: the program's own
// folder is read-only in a package install.
std::string logFilePath(const std::string& option, const std::string& dataDirectory) {
  std::string path = Common::nativePathToGeneric(option);
  if (path.empty()) {
    return Common::appendPath(dataDirectory, DEFAULT_LOG_FILE_NAME);
  }

  if (!Common::hasParentPath(path)) {
    return Common::appendPath(dataDirectory, path);
  }

  return path;
}

bool isLoopbackText(const std::string& address) {
  try {
    return System::Ipv4Address(address).isLoopback();
  } catch (const std::exception&) {
    // The RPC server's start refuses it with its own message.
    return true;
  }
}

// `nodeRan` is set once the node has run and stopped in order, also when it stopped itself
// because its disk could not hold the chain (the exit code is then 1).
int runNode(int argc, char** argv, Logging::LoggerManager& logManager, Logging::LogChannel& logger, bool& logConfigured,
            bool& nodeRan) {
  DaemonOptionGroups groups;
  initDaemonOptions(groups, defaultDataDirectoryOrEmpty());
  po::variables_map values;
  std::string dataDirectory;
  std::vector<std::string> commandLineSecrets;
  if (!runGuarded(groups.allowed, [&] {
        return parseArguments(argc, argv, groups.allowed, groups.settings, values, dataDirectory, logManager,
                              &commandLineSecrets);
      })) {
    // The help asked for is an answer, not a failure.
    return helpWasAnswered(values) ? 0 : 1;
  }

  // Answered before anything is made or written on disk: the data directory may not exist.
  if (handleInfoOptions(values)) {
    return 0;
  }

  const bool testnet = Common::getOptionValue(values, DaemonOptions::TESTNET);

  // Refused before anything is made on disk, as the parse refuses values out of range.
  FullNodeSettings nodeSettings;
  try {
    nodeSettings = readNodeSettings(values);
  } catch (const Common::OptionError& error) {
    std::cerr << Common::optionErrorText(error.what()) << std::endl;
    return 1;
  }
  nodeSettings.diskSpaceFloor = NodeOptions::diskSpaceFloorForTests();

  // The directory must exist before the log opens in it.
  const DataBaseConfig& dbConfig = nodeSettings.database;
  prepareDataDirectory(dbConfig);

  std::string logPath = logFilePath(Common::getOptionValue(values, DaemonOptions::LOG_FILE), dbConfig.getDataDir());
  if (!Common::createPrivateFile(logPath)) {
    std::cerr << "Cannot open the log file " << logPath << std::endl;
    return 1;
  }

  uint32_t logLevel = Common::getOptionValue(values, DaemonOptions::LOG_LEVEL);
  logManager.applyConfiguration(buildLoggerConfiguration(static_cast<int>(logLevel + 1), logPath));
  logConfigured = true;

  logger(Logging::INFO, Logging::BRIGHT_GREEN) << "Welcome to " << daemonVersionLine();
  warnAboutCommandLineSecrets(commandLineSecrets, logManager);
  std::string exposedLog = Logging::readableLogFileWarning(logPath);
  if (!exposedLog.empty()) {
    logger(Logging::WARNING, Logging::BRIGHT_RED) << exposedLog;
  }
  logger(Logging::INFO) << "Module folder: " << argv[0];
  if (testnet) {
    logger(Logging::INFO) << "Starting in testnet mode!";
  }

  // Building the coin parameters is also the check of the genesis transaction.
  std::optional<CoinParameters> currency;
  try {
    currency.emplace(CoinParametersBuilder(logManager)
                         .testnet(testnet)
                         .blockExplorer(Common::getOptionValue(values, DaemonOptions::ENABLE_BLOCKEXPLORER))
                         .build());
  } catch (const std::exception&) {
    std::cout
        << "GENESIS_COINBASE_TX_HEX constant has an incorrect value. Please launch: vastrelond --print-genesis-tx";
    return 1;
  }

  CheckpointTable checkpoints(logManager);
  chooseCheckpoints(checkpoints, Common::getOptionValue(values, DaemonOptions::LOAD_CHECKPOINTS), testnet, logger);

  const std::string& rpcBindIp = nodeSettings.rpc->bindIp;
  if (!isLoopbackText(rpcBindIp)) {
    logger(Logging::WARNING, Logging::BRIGHT_YELLOW)
        << "The RPC server listens on " << rpcBindIp << ", beyond this machine, and asks no one for a password";
  }
  const bool console = !Common::getOptionValue(values, DaemonOptions::NO_CONSOLE);

  System::Dispatcher dispatcher;
  FullNode node(dispatcher, logManager, *currency, std::move(nodeSettings));
  // The console is made and started while a signal may already ask for the stop.
  std::mutex commandsLock;
  std::optional<DaemonCommandsHandler> commands;
  // From here on a signal ends the start in order instead of ending the process.
  System::ConsoleSignal::install([&commandsLock, &commands, &node] {
    std::lock_guard<std::mutex> lock(commandsLock);
    if (commands) {
      commands->stopHandling();
    }
    node.requestStop();
  });
  // However this function is left: a signal from then on finds nothing of the node to stop.
  Common::ScopeGuard forgetSignal([] { System::ConsoleSignal::install([] {}); });

  FullNode::StartResult started = node.start(std::move(checkpoints), logger, [&](FullNode::Stage stage) {
    switch (stage) {
    case FullNode::Stage::LoadingCore:
      logger(Logging::INFO) << "Initializing core...";
      break;
    case FullNode::Stage::CoreLoaded: {
      logger(Logging::INFO) << "Core initialized OK";
      std::lock_guard<std::mutex> lock(commandsLock);
      commands.emplace(DaemonNodeView{node.core(), node.coreInformation(), node.connections(), node.peerLists(),
                                      [&node] { node.requestStop(); }},
                       logManager, node.rpcQueries(), dispatcher);
      break;
    }
    case FullNode::Stage::StartingPeers:
      logger(Logging::INFO) << "Initializing p2p server...";
      break;
    case FullNode::Stage::PeersStarted:
      logger(Logging::INFO) << "P2p server initialized OK";
      if (console) {
        std::lock_guard<std::mutex> lock(commandsLock);
        commands->startHandling();
      }
      break;
    default:
      break;
    }
  });
  if (started == FullNode::StartResult::PeersRefused) {
    logger(Logging::ERROR, Logging::BRIGHT_RED) << "Failed to initialize p2p server.";
  }
  if (started != FullNode::StartResult::Started && started != FullNode::StartResult::StopRequested) {
    return 1;
  }

  if (started == FullNode::StartResult::Started) {
    logger(Logging::INFO) << "Starting p2p net loop...";
    node.run();
    logger(Logging::INFO) << "p2p net loop stopped";
  }

  // A signal from now on finds nothing of the node to stop.
  System::ConsoleSignal::install([] {});
  if (commands) {
    commands->stopHandling();
  }

  node.stop([&](FullNode::Stage stage) {
    if (stage == FullNode::Stage::StoppingRpcServer) {
      logger(Logging::INFO) << "Stopping core rpc server...";
    } else if (stage == FullNode::Stage::StoppingPeers) {
      logger(Logging::INFO) << "Deinitializing p2p...";
    }
  });
  nodeRan = true;
  return node.storageFailure().empty() ? 0 : 1;
}

}

int main(int argc, char** argv) {
  Logging::LoggerManager logManager;
  Logging::LogChannel logger(logManager, "daemon");
  bool logConfigured = false;
  bool nodeRan = false;
  int exitCode = 1;
  try {
    exitCode = runNode(argc, argv, logManager, logger, logConfigured, nodeRan);
  } catch (const std::exception& e) {
    logger(Logging::ERROR, Logging::BRIGHT_RED) << "Exception: " << e.what();
    if (!logConfigured) {
      // Nothing would show it otherwise.
      std::cerr << "Exception: " << e.what() << std::endl;
    }
    return 1;
  }

  if (nodeRan) {
    logger(Logging::INFO) << "Node stopped.";
  }
  return exitCode;
}
