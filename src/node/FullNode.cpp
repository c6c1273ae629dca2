/*
 * Assembles a node from database, core, protocol handler, peer server and optional RPC server, and
 * takes it apart in reverse. start opens the database, loads the core and starts the servers,
 * looking for a stop request between stages; run then hands control to the peer server. stop ends
 * the servers and saves the core, while the destructor releases the parts in order of dependence.
 * A stop request and a storage failure share state under stopLock, whereas the flags for peers,
 * core and RPC record how far the start came, so that only what was started is undone.
 */
#include "node/FullNode.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "chain/CheckpointTable.h"
#include "chain/CoinParameters.h"
#include "common/DirectoryTools.h"
#include "core/Core.h"
#include "core/DiskSpaceFloor.h"
#include "database/ChainDatabaseOpening.h"
#include "database/DatabaseBlockchainCacheFactory.h"
#include "database/MainChainStorage.h"
#include "database/RocksDBWrapper.h"
#include "logging/LogChannel.h"
#include "p2p/NodeServer.h"
#include "p2p/QuorvaneProtocolHandler.h"
#include "rpc/RpcServer.h"

namespace Quorvane {

namespace {

constexpr uint32_t EMBEDDED_MAX_OPEN_FILES = 100;
// 128 MiB, used for the read cache and again for the write buffer.
constexpr uint64_t EMBEDDED_CACHE_SIZE = 134217728;
constexpr uint16_t EMBEDDED_BACKGROUND_THREADS = 2;
constexpr uint64_t BASE_DISK_SPACE_FLOOR = 50 * 1024 * 1024;

// The records keep their own network flags for the files they name; the coin parameters decide
// the network for all of them, so that no record can disagree with the chain the node runs.
FullNodeSettings onNetworkOf(const CoinParameters& currency, FullNodeSettings settings) {
  settings.database.setTestnet(currency.testnet());
  settings.peers.setTestnet(currency.testnet());
  return settings;
}

void notify(const FullNode::StageObserver& observer, FullNode::Stage stage) {
  // An empty observer is allowed and means that nobody follows the stages.
  if (observer) {
    observer(stage);
  }
}

} // namespace

DataBaseConfig embeddedNodeDatabaseConfig(const std::string& dataDirectory) {
  DataBaseConfig config;
  // Marks the directory as a default, which makes prepareDataDirectory create it when it is
  // missing instead of refusing.
  config.setDataDirDefaulted(true);
  config.setDataDir(dataDirectory);
  config.setMaxOpenFiles(EMBEDDED_MAX_OPEN_FILES);
  config.setReadCacheSize(EMBEDDED_CACHE_SIZE);
  config.setWriteBufferSize(EMBEDDED_CACHE_SIZE);
  config.setBackgroundThreadsCount(EMBEDDED_BACKGROUND_THREADS);
  return config;
}

uint64_t defaultDiskSpaceFloor(const DataBaseConfig& config) {
  // A buffer the option allows (up to 2^64 bytes) must not wrap the floor to a small one.
  const uint64_t buffer = config.getWriteBufferSize();
  const uint64_t room = std::numeric_limits<uint64_t>::max() - BASE_DISK_SPACE_FLOOR;
  // A write buffer of 128 MiB gives 50 + 2 * 128 = 306 MiB. Comparing with half the room avoids
  // doing the multiplication that could overflow; past that point the floor is the largest value.
  return buffer > room / 2 ? std::numeric_limits<uint64_t>::max() : BASE_DISK_SPACE_FLOOR + 2 * buffer;
}

void prepareDataDirectory(const DataBaseConfig& config) {
  const std::string& directory = config.getDataDir();
  // Only a defaulted directory is created. One that was named explicitly must exist, so a mistyped
  // path ends in an error and not in a new, empty chain.
  if (config.isDataDirDefaulted()) {
    if (!Common::createDirectories(directory)) {
      throw std::runtime_error("Can't create directory: " + directory);
    }
  } else if (!Common::directoryExists(directory)) {
    throw std::runtime_error("Directory does not exist: " + directory);
  }
}

FullNode::FullNode(System::Dispatcher& dispatcher, Logging::ILogger& logger, const CoinParameters& currency,
                   FullNodeSettings settings)
    : dispatcher(dispatcher), logger(logger), currency(currency), settings(onNetworkOf(currency, std::move(settings))),
      databaseGuard([this] {
        // Null until openDatabase has succeeded, so a node that was not started, or whose database
        // failed to open, has nothing to shut down.
        if (database) {
          try {
            database->shutdown();
          } catch (const std::exception& failure) {
            // Logged by the store; a destructor has no one to pass it to.
            Logging::LogChannel(this->logger, "FullNode")(Logging::ERROR)
                << "The database did not close cleanly: " << failure.what();
          }
        }
      }) {
}

FullNode::~FullNode() {
  // stop sets this flag before it does any work, so a stop that threw is not tried again here.
  if (!stopped) {
    // A failure left the program between start and stop: the node is still saved. Without a
    // start, stop finds nothing built and does nothing.
    try {
      stop();
    } catch (const std::exception& failure) {
      Logging::LogChannel(logger, "FullNode")(Logging::ERROR) << "The node's stop failed: " << failure.what();
    }
  }
  // Has no effect when stop has already ended the server, because rpcStarted is then clear.
  stopRpcServer();
  // Goes first, since it was built on references to the core, the peer server and the protocol
  // handler.
  rpcServerPart.reset();
  if (protocolPart) {
    // The handler must not point at the node server once that is gone.
    protocolPart->setP2pEndpoint(nullptr);
  }
  std::unique_ptr<NodeServer> nodeServer;
  {
    // A late requestStop finds no node server rather than one being destroyed.
    std::lock_guard<std::mutex> lock(stopLock);
    nodeServer = std::move(nodeServerPart);
  }
  // Destroyed outside the lock, so a requestStop arriving meanwhile does not have to wait. It
  // precedes the protocol handler, which it refers to, and the handler in turn precedes the core.
  nodeServer.reset();
  protocolPart.reset();
  corePart.reset();
}

FullNode::StartResult FullNode::start(CheckpointTable&& checkpoints, const Logging::LogChannel& log,
                                      const StageObserver& observer) {
  // Reads the flag under the lock because requestStop may set it from another thread.
  auto stopAsked = [this] {
    std::lock_guard<std::mutex> lock(stopLock);
    return stopRequested;
  };

  // Directory and free space are checked before the database is opened, so a refusal here leaves
  // nothing to close.
  prepareDataDirectory(settings.database);
  const DiskSpaceFloor floor({settings.database.getDataDir(), RocksDBWrapper::getDataDir(settings.database)},
                             settings.diskSpaceFloor.value_or(defaultDiskSpaceFloor(settings.database)));
  const std::string shortage = floor.shortage();
  if (!shortage.empty()) {
    throw std::runtime_error(shortage);
  }

  openDatabase();
  if (stopAsked()) {
    return StartResult::StopRequested;
  }
  notify(observer, Stage::LoadingCore);
  loadCore(std::move(checkpoints));
  // Possible only now that loadCore has created the core. The callback records the reason and asks
  // the node to stop.
  corePart->watchStorage(floor, [this](const std::string& reason) { onStorageFailure(reason); });
  notify(observer, Stage::CoreLoaded);
  if (stopAsked()) {
    return StartResult::StopRequested;
  }

  notify(observer, Stage::StartingPeers);
  // On refusal peersInitialized stays false, and stop then skips deinit. The parts built so far
  // remain until stop or the destructor deals with them.
  if (!nodeServerPart->init(settings.peers)) {
    return StartResult::PeersRefused;
  }
  peersInitialized = true;
  notify(observer, Stage::PeersStarted);
  if (stopAsked()) {
    return StartResult::StopRequested;
  }

  if (settings.rpc && !startRpcServer(*settings.rpc, log)) {
    return StartResult::RpcRefused;
  }
  return StartResult::Started;
}

void FullNode::run() {
  // Needs a start that got through loadCore, as the pointer is not tested.
  nodeServerPart->run();
}

void FullNode::requestStop() {
  std::lock_guard<std::mutex> lock(stopLock);
  // The flag covers a request made before the peer server exists. loadCore tests it under the same
  // lock when it installs the server, so a request is seen by one side or the other.
  stopRequested = true;
  if (nodeServerPart) {
    nodeServerPart->signalStop();
  }
}

void FullNode::stop(const StageObserver& observer) {
  if (stopped) {
    return;
  }
  // Set first, so that a second call, or the destructor after an exception, does not repeat a
  // partial stop.
  stopped = true;

  if (rpcServerPart) {
    notify(observer, Stage::StoppingRpcServer);
    // The RPC server ends first, while the peers and the core it refers to are still in place.
    stopRpcServer();
  }
  if (nodeServerPart) {
    notify(observer, Stage::StoppingPeers);
    if (peersInitialized) {
      nodeServerPart->deinit();
    }
    protocolPart->setP2pEndpoint(nullptr);
  }
  // Set only after load has returned, so a core whose loading failed is not saved.
  if (coreLoaded) {
    try {
      corePart->save();
    } catch (const std::exception& failure) {
      // After a reported storage failure a failing save is expected and only logged. Any other
      // failure goes on to the caller.
      if (!corePart->hasStorageFailed()) {
        throw;
      }
      Logging::LogChannel(logger, "FullNode")(Logging::ERROR)
          << "The blocks held in memory were not saved to the database: " << failure.what()
          << "; the next start takes them from the block files";
    }
  }
}

std::string FullNode::storageFailure() const {
  // The string is copied under the lock, as onStorageFailure may be writing it.
  std::lock_guard<std::mutex> lock(stopLock);
  return storageFailureReason;
}

void FullNode::onStorageFailure(const std::string& reason) {
  {
    // The inner block releases the mutex before requestStop locks it again; holding it across that
    // call would deadlock. The reason is stored first, so it is already there when the stop is
    // noticed.
    std::lock_guard<std::mutex> lock(stopLock);
    storageFailureReason = reason;
  }
  requestStop();
}

ICore& FullNode::core() {
  // Valid only after loadCore, like the other reference accessors below: the pointers are
  // dereferenced without a test.
  return *corePart;
}

ICoreInformation& FullNode::coreInformation() {
  return *corePart;
}

IQuorvaneProtocolHandler& FullNode::protocol() {
  return *protocolPart;
}

IP2pEndpoint& FullNode::connections() {
  return *nodeServerPart;
}

void FullNode::openDatabase() {
  auto opened = std::make_unique<RocksDBWrapper>(logger);
  openChainDatabase(*opened, settings.database, logger);
  // Handed to the member only after the opening succeeded, so the guard does not shut down a store
  // that failed to open.
  database = std::move(opened);
}

void FullNode::loadCore(CheckpointTable&& checkpoints) {
  // The cache factory refers to the database, so the database has to outlive the core.
  corePart = std::make_unique<Core>(currency, logger, std::move(checkpoints), dispatcher,
                                    std::make_unique<DatabaseBlockchainCacheFactory>(*database, logger),
                                    createSwappedMainChainStorage(settings.database.getDataDir(), currency, logger));
  // Applied before load, so that loading already works with the chosen depth.
  if (settings.memoryChainDepth) {
    corePart->setMemoryChainDepth(*settings.memoryChainDepth);
  }
  corePart->load();
  coreLoaded = true;

  // The handler and the peer server need each other. The handler is therefore built without an
  // endpoint and receives it once the server exists.
  protocolPart = std::make_unique<QuorvaneProtocolHandler>(currency, dispatcher, *corePart, nullptr, logger);
  auto nodeServer = std::make_unique<NodeServer>(dispatcher, *protocolPart, logger);
  {
    std::lock_guard<std::mutex> lock(stopLock);
    nodeServerPart = std::move(nodeServer);
    // Catches a stop requested while the core was loading, when there was no server to signal.
    if (stopRequested) {
      nodeServerPart->signalStop();
    }
  }
  protocolPart->setP2pEndpoint(nodeServerPart.get());
  if (settings.rpc) {
    // Only built here; startRpcServer starts it once the peers are initialized.
    rpcServerPart = std::make_unique<RpcServer>(dispatcher, logger, *corePart, *corePart, *nodeServerPart,
                                                *protocolPart, settings.rpc->http);
  }
}

bool FullNode::startRpcServer(const NodeRpcSettings& rpc, const Logging::LogChannel& log) {
  log(Logging::INFO) << "Starting core rpc server on address " << rpc.bindIp << ":" << rpc.bindPort;
  rpcServerPart->start(rpc.bindIp, rpc.bindPort);
  // Set as soon as the server runs, so that stopRpcServer takes effect when a setting below is
  // refused.
  rpcStarted = true;
  rpcServerPart->enableCors(rpc.corsDomains);

  // An empty setting means not configured and is skipped, here and for the settings that follow.
  if (!rpc.feeAddress.empty()) {
    AccountAddress feeKeys;
    if (!currency.parseAccountAddress(rpc.feeAddress, feeKeys)) {
      log(Logging::ERROR, Logging::BRIGHT_RED) << "Bad fee address: " << rpc.feeAddress;
      stopRpcServer();
      return false;
    }
    rpcServerPart->setFeeAddress(rpc.feeAddress, feeKeys);
  }

  if (!rpc.viewKey.empty()) {
    rpcServerPart->setViewKey(rpc.viewKey);
  }
  if (!rpc.collateralHash.empty()) {
    rpcServerPart->setCollateralHash(rpc.collateralHash);
  }
  // The collateral that unlocks publishing the fee address; a form that does not parse ends the
  // start, as a bad fee address does (the setters name the fault, never the key).
  if ((!rpc.collateralAddress.empty() && !rpcServerPart->setCollateralAddress(rpc.collateralAddress)) ||
      (!rpc.collateralViewKey.empty() && !rpcServerPart->setCollateralViewKey(rpc.collateralViewKey))) {
    stopRpcServer();
    return false;
  }
  log(Logging::INFO) << "Core rpc server started ok";
  return true;
}

void FullNode::stopRpcServer() {
  if (rpcStarted) {
    // Cleared before the call, so the server is not stopped twice even if stop throws.
    rpcStarted = false;
    rpcServerPart->stop();
  }
}

IRpcQueries* FullNode::rpcQueries() {
  // Null when no RPC settings were given or the core is not loaded yet. The node keeps ownership,
  // so the pointer must not be used after the node is gone.
  return rpcServerPart.get();
}

void FullNode::copyPeerLists(std::list<PeerEntry>& white, std::list<PeerEntry>& gray) const {
  nodeServerPart->getPeerlistManager().copyWhiteList(white);
  nodeServerPart->getPeerlistManager().copyGrayList(gray);
}

} // namespace Quorvane
