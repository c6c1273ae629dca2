#include "node/FullNode.h"

#include <stdexcept>
#include <utility>

#include "chain/CheckpointTable.h"
#include "chain/CoinParameters.h"
#include "common/DirectoryTools.h"
#include "core/Core.h"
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
constexpr uint64_t EMBEDDED_CACHE_SIZE = 134217728;
constexpr uint16_t EMBEDDED_BACKGROUND_THREADS = 2;

void notify(const FullNode::StageObserver& observer, FullNode::Stage stage) {
  if (observer) {
    observer(stage);
  }
}

} // namespace

DataBaseConfig embeddedNodeDatabaseConfig(const std::string& dataDirectory, bool testnet) {
  DataBaseConfig config;
  config.setDataDirDefaulted(true);
  config.setDataDir(dataDirectory);
  config.setMaxOpenFiles(EMBEDDED_MAX_OPEN_FILES);
  config.setReadCacheSize(EMBEDDED_CACHE_SIZE);
  config.setWriteBufferSize(EMBEDDED_CACHE_SIZE);
  config.setTestnet(testnet);
  config.setBackgroundThreadsCount(EMBEDDED_BACKGROUND_THREADS);
  return config;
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

FullNode::FullNode(System::Dispatcher& dispatcher, Logging::ILogger& logger, const CoinParameters& currency,
                   FullNodeSettings settings)
    : dispatcher(dispatcher), logger(logger), currency(currency), settings(std::move(settings)), databaseGuard([this] {
        if (database) {
          database->shutdown();
        }
      }) {
}

FullNode::~FullNode() {
  stopRpcServer();
  rpcServerPart.reset();
  if (protocolPart) {
    // The handler must not point at the node server once that is gone.
    protocolPart->setP2pEndpoint(nullptr);
  }
  nodeServerPart.reset();
  protocolPart.reset();
  corePart.reset();
}

FullNode::StartResult FullNode::start(CheckpointTable&& checkpoints, const Logging::LogChannel& log,
                                      const StageObserver& observer) {
  prepareDataDirectory(settings.database);
  openDatabase();
  notify(observer, Stage::LoadingCore);
  loadCore(std::move(checkpoints));
  notify(observer, Stage::CoreLoaded);

  notify(observer, Stage::StartingPeers);
  if (!nodeServerPart->init(settings.peers)) {
    return StartResult::PeersRefused;
  }
  notify(observer, Stage::PeersStarted);

  if (settings.rpc && !startRpcServer(*settings.rpc, log)) {
    return StartResult::RpcRefused;
  }
  return StartResult::Started;
}

void FullNode::run() {
  nodeServerPart->run();
}

void FullNode::requestStop() {
  nodeServerPart->signalStop();
}

void FullNode::stop(const StageObserver& observer) {
  if (rpcServerPart) {
    notify(observer, Stage::StoppingRpcServer);
    stopRpcServer();
  }
  notify(observer, Stage::StoppingPeers);
  nodeServerPart->deinit();
  protocolPart->setP2pEndpoint(nullptr);
  corePart->save();
}

ICore& FullNode::core() {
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
  database = std::move(opened);
}

void FullNode::loadCore(CheckpointTable&& checkpoints) {
  corePart = std::make_unique<Core>(currency, logger, std::move(checkpoints), dispatcher,
                                    std::make_unique<DatabaseBlockchainCacheFactory>(*database, logger),
                                    createSwappedMainChainStorage(settings.database.getDataDir(), currency, logger));
  if (settings.memoryChainDepth) {
    corePart->setMemoryChainDepth(*settings.memoryChainDepth);
  }
  corePart->load();

  protocolPart = std::make_unique<QuorvaneProtocolHandler>(currency, dispatcher, *corePart, nullptr, logger);
  nodeServerPart = std::make_unique<NodeServer>(dispatcher, *protocolPart, logger);
  protocolPart->setP2pEndpoint(nodeServerPart.get());
  if (settings.rpc) {
    rpcServerPart = std::make_unique<RpcServer>(dispatcher, logger, *corePart, *corePart, *nodeServerPart,
                                                *protocolPart, settings.rpc->http);
  }
}

bool FullNode::startRpcServer(const NodeRpcSettings& rpc, const Logging::LogChannel& log) {
  log(Logging::INFO) << "Starting core rpc server on address " << rpc.bindIp << ":" << rpc.bindPort;
  rpcServerPart->start(rpc.bindIp, rpc.bindPort);
  rpcStarted = true;
  rpcServerPart->enableCors(rpc.corsDomains);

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
    rpcStarted = false;
    rpcServerPart->stop();
  }
}

IRpcQueries* FullNode::rpcQueries() {
  return rpcServerPart.get();
}

void FullNode::copyPeerLists(std::list<PeerEntry>& white, std::list<PeerEntry>& gray) const {
  nodeServerPart->getPeerlistManager().copyWhiteList(white);
  nodeServerPart->getPeerlistManager().copyGrayList(gray);
}

} // namespace Quorvane
