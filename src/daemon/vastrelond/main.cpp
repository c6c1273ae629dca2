// vastrelond, the node: builds every part of the node in order on this stack, runs the
// peer-to-peer loop on the main thread until a stop is asked for, then stops and saves in
// reverse order.

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "chain/CheckpointTable.h"
#include "chain/CoinParametersBuilder.h"
#include "common/DirectoryTools.h"
#include "common/PathTools.h"
#include "common/PrivateFile.h"
#include "common/ScopeGuard.h"
#include "core/Core.h"
#include "daemon/DaemonCommandsHandler.h"
#include "daemon/DaemonOptions.h"
#include "daemon/DaemonVersion.h"
#include "daemon/LoggerConfiguration.h"
#include "daemon/RpcServerConfig.h"
#include "database/DataBaseConfig.h"
#include "database/DatabaseBlockchainCache.h"
#include "database/DatabaseBlockchainCacheFactory.h"
#include "database/MainChainStorage.h"
#include "database/RocksDBWrapper.h"
#include "logging/FileLogger.h"
#include "logging/LogChannel.h"
#include "logging/LoggerManager.h"
#include "p2p/NodeServer.h"
#include "p2p/P2pNodeSettings.h"
#include "p2p/QuorvaneProtocolHandler.h"
#include "rpc/RpcServer.h"
#include "system/ConsoleSignal.h"
#include "system/Dispatcher.h"
#include "system/Ipv4Address.h"

using namespace Quorvane;
namespace po = boost::program_options;

namespace {

const char DEFAULT_LOG_FILE_NAME[] = "vastrelond.log";

// The delivered configuration has no built-in checkpoints.
const std::vector<std::pair<uint32_t, const char*>> DEFAULT_CHECKPOINTS;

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

void prepareDataDirectory(const DataBaseConfig& config) {
  const std::string& directory = config.getDataDir();
  if (config.isDataDirDefaulted()) {
    if (!Common::createDirectories(directory)) {
      throw std::runtime_error("Can't create directory: " + directory);
    }
  } else if (!Common::directoryExists(directory)) {
    throw std::runtime_error("Directory does not exist: " + directory);
  }
}

// `nodeRan` is set once the node has run and stopped in order.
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
    return 1;
  }

  const bool testnet = Common::getOptionValue(values, DaemonOptions::TESTNET);

  // The database settings come first: the directory must exist before the log opens in it.
  // The testnet flag keeps a test chain apart from the main chain in the same directory.
  DataBaseConfig dbConfig;
  dbConfig.init(values);
  dbConfig.setTestnet(testnet);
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
  if (handleInfoOptions(values)) {
    return 0;
  }

  logger(Logging::INFO) << "Module folder: " << argv[0];
  if (testnet) {
    logger(Logging::INFO) << "Starting in testnet mode!";
  }

  bool blockExplorer = Common::getOptionValue(values, DaemonOptions::ENABLE_BLOCKEXPLORER);
  try {
    CoinParametersBuilder(logManager).testnet(testnet).blockExplorer(blockExplorer).build();
  } catch (const std::exception&) {
    std::cout << "GENESIS_COINBASE_TX_HEX constant has an incorrect value. Please launch: vastrelond --print-genesis-tx";
    return 1;
  }

  CoinParametersBuilder builder(logManager);
  builder.testnet(testnet).blockExplorer(blockExplorer);
  CoinParameters currency = builder.build();
  CheckpointTable checkpoints(logManager);
  std::string checkpointOption = Common::getOptionValue(values, DaemonOptions::LOAD_CHECKPOINTS);
  if (!checkpointOption.empty() && !testnet) {
    logger(Logging::INFO) << "Loading Checkpoints for faster initial sync...";
    if (checkpointOption == "default") {
      for (const auto& checkpoint : DEFAULT_CHECKPOINTS) {
        checkpoints.addFromText(checkpoint.first, checkpoint.second);
      }
      logger(Logging::INFO) << "Loaded " << DEFAULT_CHECKPOINTS.size() << " default checkpoints";
    } else if (!checkpoints.loadFromCsvFile(checkpointOption)) {
      throw std::runtime_error("Failed to load checkpoints");
    }
  }

  P2pNodeSettings p2pSettings;
  if (!p2pSettings.init(values)) {
    throw std::runtime_error("Invalid peer address in the peer-to-peer options: four numbers and a port expected");
  }
  p2pSettings.setTestnet(testnet);

  RpcServerConfig rpcConfig;
  rpcConfig.init(values);
  if (!isLoopbackText(rpcConfig.bindIp)) {
    logger(Logging::WARNING, Logging::BRIGHT_YELLOW) << "The RPC server listens on " << rpcConfig.bindIp
      << ", beyond this machine, and asks no one for a password";
  }

  RocksDBWrapper database(logManager);
  database.init(dbConfig);
  Common::ScopeGuard databaseGuard([&database] { database.shutdown(); });
  if (!DatabaseBlockchainCache::checkDBSchemeVersion(database, logManager)) {
    databaseGuard.cancel();
    database.shutdown();
    database.destroy(dbConfig);
    database.init(dbConfig);
    databaseGuard.resume();
  }

  System::Dispatcher dispatcher;
  logger(Logging::INFO) << "Initializing core...";
  Core core(currency, logManager, std::move(checkpoints), dispatcher,
    std::make_unique<DatabaseBlockchainCacheFactory>(database, logManager),
    createSwappedMainChainStorage(dbConfig.getDataDir(), currency, logManager));
  core.setMemoryChainDepth(Common::getOptionValue(values, DaemonOptions::MEMORY_CHAIN_DEPTH));
  core.load();
  logger(Logging::INFO) << "Core initialized OK";

  QuorvaneProtocolHandler protocol(currency, dispatcher, core, nullptr, logManager);
  NodeServer p2p(dispatcher, protocol, logManager);
  RpcServer rpcServer(dispatcher, logManager, core, p2p, protocol, rpcConfig.httpSettings());
  protocol.setP2pEndpoint(&p2p);
  DaemonCommandsHandler commands(core, p2p, logManager, &rpcServer, dispatcher);

  logger(Logging::INFO) << "Initializing p2p server...";
  if (!p2p.init(p2pSettings)) {
    logger(Logging::ERROR, Logging::BRIGHT_RED) << "Failed to initialize p2p server.";
    return 1;
  }
  logger(Logging::INFO) << "P2p server initialized OK";
  if (!Common::getOptionValue(values, DaemonOptions::NO_CONSOLE)) {
    commands.startHandling();
  }

  logger(Logging::INFO) << "Starting core rpc server on address " << rpcConfig.getBindAddress();
  rpcServer.start(rpcConfig.bindIp, rpcConfig.bindPort);
  rpcServer.enableCors(Common::getOptionValue(values, DaemonOptions::ENABLE_CORS));

  std::string feeAddress = Common::getOptionValue(values, DaemonOptions::FEE_ADDRESS);
  if (!feeAddress.empty()) {
    AccountAddress feeKeys;
    if (!currency.parseAccountAddress(feeAddress, feeKeys)) {
      logger(Logging::ERROR, Logging::BRIGHT_RED) << "Bad fee address: " << feeAddress;
      rpcServer.stop();
      return 1;
    }
    rpcServer.setFeeAddress(feeAddress, feeKeys);
  }

  std::string viewKey = Common::getOptionValue(values, DaemonOptions::VIEW_KEY);
  if (!viewKey.empty()) {
    rpcServer.setViewKey(viewKey);
  }
  std::string collateralHash = Common::getOptionValue(values, DaemonOptions::COLLATERAL_HASH);
  if (!collateralHash.empty()) {
    rpcServer.setCollateralHash(collateralHash);
  }
  // The collateral that unlocks publishing the fee address; a form that does not parse ends the
  // start, as a bad fee address does (the setters name the fault, never the key).
  std::string collateralAddress = Common::getOptionValue(values, DaemonOptions::COLLATERAL_ADDRESS);
  std::string collateralViewKey = Common::getOptionValue(values, DaemonOptions::COLLATERAL_VIEW_KEY);
  if ((!collateralAddress.empty() && !rpcServer.setCollateralAddress(collateralAddress)) ||
      (!collateralViewKey.empty() && !rpcServer.setCollateralViewKey(collateralViewKey))) {
    rpcServer.stop();
    return 1;
  }
  logger(Logging::INFO) << "Core rpc server started ok";

  System::ConsoleSignal::install([&commands, &p2p] {
    commands.stopHandling();
    p2p.signalStop();
  });

  logger(Logging::INFO) << "Starting p2p net loop...";
  p2p.run();
  logger(Logging::INFO) << "p2p net loop stopped";

  // A signal from now on finds nothing of the node to stop.
  System::ConsoleSignal::install([] {});
  commands.stopHandling();

  logger(Logging::INFO) << "Stopping core rpc server...";
  rpcServer.stop();
  logger(Logging::INFO) << "Deinitializing p2p...";
  p2p.deinit();
  protocol.setP2pEndpoint(nullptr);
  core.save();
  nodeRan = true;
  return 0;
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
