/*
 * Runs the payment gate from its settings to the saved wallet. init must come first, since it
 * fills the settings and sets up logging; then either printAddresses lists a container's addresses
 * or run serves requests. run publishes a dispatcher and a stop event, gets a remote or an
 * embedded node, and hands it to runWalletService, which serves until the stop event is set and
 * then saves. stop, called from another thread, and an embedded node that ends by itself both set
 * that event. Failures leave as exceptions or are recorded in the failed flag.
 */
#include "payment_gate/PaymentGateService.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "chain/CheckpointTable.h"
#include "common/PrivateFile.h"
#include "common/ScopeGuard.h"
#include "logging/FileLogger.h"
#include "node/FullNode.h"
#include "node/NodeOptions.h"
#include "node_access/InProcessNode.h"
#include "payment_gate/ContainerAddresses.h"
#include "payment_gate/NodeFactory.h"
#include "payment_gate/PaymentServiceJsonRpcServer.h"
#include "payment_gate/WalletService.h"
#include "system/ConsoleSignal.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SpawnGroup.h"
#include "wallet/WalletGreen.h"

using namespace Logging;
using namespace Quorvane;

namespace PaymentService {

namespace {

const char LOG_PATTERN[] = "%D %T %L ";

} // namespace

// No output is attached to the logger yet: init adds the console first and the file once its
// stream is open.
PaymentGateService::PaymentGateService()
    : dispatcher(nullptr), stopEvent(nullptr), service(nullptr), logger(DEBUG), coinParametersBuilder(logger),
      fileLogger(TRACE), consoleLogger(INFO), failed(false) {
  fileLogger.setPattern(LOG_PATTERN);
  consoleLogger.setPattern(LOG_PATTERN);
}

// Returns false when the settings ask for no run, before logging, directory or files are touched;
// later failures are thrown.
bool PaymentGateService::init(int argc, char** argv) {
  if (!settings.init(argc, argv)) {
    return false;
  }

  logger.setLevelLimit(static_cast<LogLevel>(settings.gateSettings.logLevel));
  logger.setPattern(LOG_PATTERN);
  logger.addLogger(consoleLogger);

  LogChannel log(logger, "main");
  if (settings.gateSettings.testnet) {
    log(INFO) << "Starting in testnet mode";
    coinParametersBuilder.testnet(true);
  }

  // Done before the log file is opened, so a relative log path is resolved against the server
  // root: with /srv/gate, paygated.log becomes /srv/gate/paygated.log.
  if (!settings.gateSettings.serverRoot.empty()) {
    changeDirectory(settings.gateSettings.serverRoot);
    log(INFO) << "Current working directory now is " << settings.gateSettings.serverRoot;
  }

  // The stream would create the file readable by everyone; the log holds addresses and amounts.
  Common::createPrivateFile(settings.gateSettings.logFile);
  logFileStream.open(settings.gateSettings.logFile, std::ofstream::app);
  if (!logFileStream.good()) {
    throw std::runtime_error("Couldn't open log file");
  }
  // The stream is attached before the logger is added, so no line reaches a file logger without a
  // stream. Lines logged earlier in init went to the console logger alone.
  fileLogger.attachStream(logFileStream);
  logger.addLogger(fileLogger);
  std::string exposedLog = readableLogFileWarning(settings.gateSettings.logFile);
  if (!exposedLog.empty()) {
    log(WARNING, BRIGHT_YELLOW) << exposedLog;
  }
  return true;
}

// Builds a new value at each call. The testnet choice is made in init, so a call before it would
// ignore that option.
CoinParameters PaymentGateService::getCoinParameters() {
  try {
    return coinParametersBuilder.build();
  } catch (const std::exception&) {
    throw std::runtime_error("Failed to initialize currency object");
  }
}

WalletServiceSettings PaymentGateService::getWalletSettings() const {
  WalletServiceSettings walletSettings;
  walletSettings.containerFile = settings.gateSettings.containerFile;
  walletSettings.containerPassword = settings.gateSettings.containerPassword;
  walletSettings.syncFromZero = settings.gateSettings.syncFromZero;
  walletSettings.secretViewKey = settings.gateSettings.secretViewKey;
  walletSettings.secretSpendKey = settings.gateSettings.secretSpendKey;
  walletSettings.mnemonicSeed = settings.gateSettings.mnemonicSeed;
  return walletSettings;
}

// The dispatcher and the event live on this frame, and other threads reach them only through the
// two members guarded by runMutex. clearRun is declared after both objects, so it is destroyed
// first and the members are null before the objects go.
void PaymentGateService::run() {
  System::Dispatcher localDispatcher;
  System::Event localStopEvent(localDispatcher);
  {
    std::lock_guard<std::mutex> lock(runMutex);
    dispatcher = &localDispatcher;
    stopEvent = &localStopEvent;
  }
  // Whatever way the run ends, a late stop must find nothing to hand work to.
  Common::ScopeGuard clearRun([this] {
    std::lock_guard<std::mutex> lock(runMutex);
    dispatcher = nullptr;
    stopEvent = nullptr;
  });

  // Installed once the pointers are published, so a signal caught from here on finds a dispatcher
  // to hand its work to.
  System::ConsoleSignal::install([this] { stopSignalHandler(this); });

  LogChannel log(logger, "run");
  if (settings.startInProcess) {
    runInProcess(log);
  } else {
    runRpcProxy(log);
  }
}

// Uses a dispatcher of its own that is not published, so stop does not interrupt it. The addresses
// are all read before the first is printed: a failed read prints none.
void PaymentGateService::printAddresses() {
  System::Dispatcher localDispatcher;
  std::vector<std::string> addresses;
  try {
    addresses = readContainerAddresses(getCoinParameters(), getWalletSettings(), logger, localDispatcher);
  } catch (const std::exception& e) {
    LogChannel log(logger, "run");
    fail(log, ERROR, BRIGHT_RED, std::string("Failed to init walletService reason: ") + e.what());
    return;
  }
  // The engine logs to the console from threads of its own: each line goes out whole under
  // the console logger's lock, or a log line could run into an address.
  for (const std::string& address : addresses) {
    consoleLogger.writeOutput("Address: " + address + "\n");
  }
}

void PaymentGateService::stop() {
  LogChannel(logger, "stop")(INFO, BRIGHT_WHITE) << "Stop signal caught";

  // Held across remoteSpawn, so clearRun has to wait and the dispatcher cannot be destroyed in the
  // middle of the call. With no run under way, stop only logs.
  std::lock_guard<std::mutex> lock(runMutex);
  if (dispatcher != nullptr) {
    dispatcher->remoteSpawn([this] {
      // On the dispatcher's thread, where run clears the pointer.
      if (stopEvent != nullptr) {
        stopEvent->set();
      }
    });
  }
}

void PaymentGateService::stopSignalHandler(PaymentGateService* instance) {
  instance->stop();
}

void PaymentGateService::runRpcProxy(LogChannel& log) {
  log(INFO) << "Starting Payment Gate with remote node";
  CoinParameters currency = getCoinParameters();

  // Declared outside the try so that it outlives the wallet service using it. Only a stop is
  // caught below; a failed initialization leaves run as std::system_error.
  std::unique_ptr<INode> node;
  try {
    node = createNodeRpcProxy(settings.remoteNodeSettings.daemonHost, settings.remoteNodeSettings.daemonPort, logger,
                              *dispatcher, *stopEvent);
  } catch (const System::InterruptedException&) {
    // Stopped while the node was still out of reach: nothing was started, nothing to save.
    log(INFO) << "Stopped before the node was reached";
    return;
  }

  runWalletService(currency, *node);
}

void PaymentGateService::runInProcess(LogChannel& log) {
  log(INFO) << "Starting Payment Gate with local node";

  FullNodeSettings nodeSettings;
  nodeSettings.database = embeddedNodeDatabaseConfig(settings.dataDir);
  nodeSettings.peers = settings.p2pNodeSettings;
  nodeSettings.memoryChainDepth = settings.memoryChainDepth;
  nodeSettings.diskSpaceFloor = NodeOptions::diskSpaceFloorForTests();

  // Before the node, which keeps a reference to them.
  CoinParameters currency = getCoinParameters();
  FullNode fullNode(*dispatcher, logger, currency, std::move(nodeSettings));
  FullNode::StartResult started = fullNode.start(CheckpointTable(logger), log, [&log](FullNode::Stage stage) {
    if (stage == FullNode::Stage::LoadingCore) {
      log(INFO) << "initializing core";
    } else if (stage == FullNode::Stage::StartingPeers) {
      log(INFO) << "initializing p2pNode";
    }
  });
  // A stop during the start is an ordinary end and does not set failed; every other result but
  // Started is thrown.
  if (started == FullNode::StartResult::StopRequested) {
    return;
  }
  if (started != FullNode::StartResult::Started) {
    throw std::runtime_error("Failed to init p2pNode");
  }

  InProcessNode node(fullNode.core(), fullNode.protocol(), *dispatcher);
  std::error_code nodeInitResult;
  // The check below relies on init calling back before it returns: a later callback would leave
  // the code at zero, which passes for success.
  node.init([&nodeInitResult](std::error_code result) { nodeInitResult = result; });
  if (nodeInitResult) {
    log(WARNING, YELLOW) << "Failed to init node: " << nodeInitResult.message();
    throw std::system_error(nodeInitResult);
  }

  log(INFO) << "node is inited successfully";
  log(INFO) << "Spawning p2p server";

  // The event and the failure are captured by reference, so they are declared before the spawn
  // group and outlive it. The event is set before fullNode.run, so it tells that the context has
  // begun, not that the server is already listening.
  System::Event p2pStarted(*dispatcher);
  std::exception_ptr p2pFailure;
  System::SpawnGroup p2pContext(*dispatcher);
  p2pContext.spawn([&] {
    p2pStarted.set();
    try {
      fullNode.run();
    } catch (...) {
      // Kept rather than thrown here, so the wallet is saved first. If run throws, the stop event
      // ends the RPC server, the wallet is saved, both nodes are stopped, and only then is the
      // exception rethrown.
      p2pFailure = std::current_exception();
    }
    // A node that ended by itself (a failure, a disk that cannot hold the chain) ends the
    // run: the wallet is saved and the gate stops.
    stopEvent->set();
  });
  p2pStarted.wait();

  // The node server must be told to stop however the wallet's part ends; the node itself is
  // stopped by its destructor when a failure leaves before the end of this function.
  {
    Common::ScopeGuard stopP2p([&] {
      fullNode.requestStop();
      // Once this returns, fullNode.run has ended and p2pFailure has its final value, so the code
      // after the block can shut down and test it.
      p2pContext.wait();
    });
    runWalletService(currency, node);
  }

  // The wallet service that used this node is gone by now. The node goes before fullNode, whose
  // core and protocol it was built on.
  node.shutdown();
  // Saved as the node program saves its node: blocks still held in memory stay.
  fullNode.stop();
  if (p2pFailure) {
    std::rethrow_exception(p2pFailure);
  }

  const std::string storageFailure = fullNode.storageFailure();
  if (!storageFailure.empty()) {
    // Logged at ERROR by the node when it stopped.
    std::cerr << storageFailure << std::endl;
    // Set directly, because fail would log the same text a second time.
    failed = true;
  }
}

// Unlike getWalletSettings, this leaves the secret keys and the mnemonic seed empty. Returns
// normally when the wallet fails to open or save, so the caller still shuts its node down in
// order.
void PaymentGateService::runWalletService(const CoinParameters& currency, INode& node) {
  WalletServiceSettings walletSettings;
  walletSettings.containerFile = settings.gateSettings.containerFile;
  walletSettings.containerPassword = settings.gateSettings.containerPassword;
  walletSettings.syncFromZero = settings.gateSettings.syncFromZero;

  auto wallet = std::make_unique<WalletGreen>(*dispatcher, currency, node, logger, 1);
  auto walletService =
      std::make_unique<WalletService>(currency, *dispatcher, node, *wallet, *wallet, walletSettings, logger);
  // A borrowed pointer: forgetService is declared after walletService, so it clears the pointer
  // before the service is destroyed.
  service = walletService.get();
  Common::ScopeGuard forgetService([this] { service = nullptr; });

  try {
    walletService->init();
  } catch (const std::exception& e) {
    LogChannel log(logger, "run");
    fail(log, ERROR, BRIGHT_RED, std::string("Failed to init walletService reason: ") + e.what());
    return;
  }

  {
    PaymentServiceJsonRpcServer rpcServer(*dispatcher, *stopEvent, *walletService, logger, settings.gateSettings);
    // Blocks for the whole time the gate serves requests; the lines after it are the shutdown.
    rpcServer.start(settings.gateSettings.bindAddress, settings.gateSettings.bindPort);

    LogChannel(logger, "PaymentGateService")(INFO, BRIGHT_WHITE)
        << "JSON-RPC server stopped, stopping wallet service...";
    try {
      walletService->saveWallet();
    } catch (const std::exception& e) {
      LogChannel log(logger, "saveWallet");
      // Only a warning in the log, yet it still marks the run as failed.
      fail(log, WARNING, YELLOW, std::string("Couldn't save container: ") + e.what());
    }
  }
}

// Does not throw or end anything: the caller decides whether to return. The text also goes to
// std::cerr, so it is seen even when the log level hides it.
void PaymentGateService::fail(LogChannel& log, LogLevel level, std::string_view color, const std::string& text) {
  log(level, color) << text;
  std::cerr << text << std::endl;
  failed = true;
}

// Changes the directory of the whole process, so relative paths used later are affected too. The
// error_code form lets the exception carry this text with the path in it.
void PaymentGateService::changeDirectory(const std::string& path) {
  std::error_code error;
  std::filesystem::current_path(path, error);
  if (error) {
    throw std::runtime_error("Couldn't change directory to '" + path + "': " + error.message());
  }
}

} // namespace PaymentService
