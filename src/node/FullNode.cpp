#include "node/FullNode.h"

#include <stdexcept>
#include <utility>

#include "chain/CheckpointTable.h"
#include "chain/CoinParameters.h"
#include "core/Core.h"
#include "database/ChainDatabaseOpening.h"
#include "database/DataBaseConfig.h"
#include "database/DatabaseBlockchainCacheFactory.h"
#include "database/MainChainStorage.h"
#include "database/RocksDBWrapper.h"
#include "logging/LogChannel.h"
#include "p2p/NodeServer.h"
#include "p2p/QuorvaneProtocolHandler.h"
#include "rpc/RpcServer.h"

namespace Quorvane {

FullNode::FullNode(System::Dispatcher& dispatcher, Logging::ILogger& logger)
    : dispatcher(dispatcher), logger(logger), databaseGuard([this] {
        if (database) {
          database->shutdown();
        }
      }) {
}

FullNode::~FullNode() {
  if (rpcStarted) {
    rpcServer->stop();
  }
  rpcServer.reset();
  if (protocolPart) {
    // The handler must not point at the node server once that is gone.
    protocolPart->setP2pEndpoint(nullptr);
  }
  nodeServerPart.reset();
  protocolPart.reset();
  corePart.reset();
}

void FullNode::openDatabase(const DataBaseConfig& config) {
  auto opened = std::make_unique<RocksDBWrapper>(logger);
  openChainDatabase(*opened, config, logger);
  database = std::move(opened);
  dataDirectory = config.getDataDir();
}

void FullNode::loadCore(const CoinParameters& coinParameters, CheckpointTable&& checkpoints,
                        std::optional<uint32_t> memoryChainDepth) {
  currency = &coinParameters;
  corePart = std::make_unique<Core>(coinParameters, logger, std::move(checkpoints), dispatcher,
                                    std::make_unique<DatabaseBlockchainCacheFactory>(*database, logger),
                                    createSwappedMainChainStorage(dataDirectory, coinParameters, logger));
  if (memoryChainDepth) {
    corePart->setMemoryChainDepth(*memoryChainDepth);
  }
  corePart->load();

  protocolPart = std::make_unique<QuorvaneProtocolHandler>(coinParameters, dispatcher, *corePart, nullptr, logger);
  nodeServerPart = std::make_unique<NodeServer>(dispatcher, *protocolPart, logger);
  protocolPart->setP2pEndpoint(nodeServerPart.get());
}

RpcServer& FullNode::addRpcServer(const HttpServerSettings& settings) {
  rpcServer =
      std::make_unique<RpcServer>(dispatcher, logger, *corePart, *corePart, *nodeServerPart, *protocolPart, settings);
  return *rpcServer;
}

bool FullNode::initPeers(const P2pNodeSettings& settings) {
  return nodeServerPart->init(settings);
}

bool FullNode::startRpcServer(const NodeRpcSettings& settings, const Logging::LogChannel& log) {
  log(Logging::INFO) << "Starting core rpc server on address " << settings.bindIp << ":" << settings.bindPort;
  rpcServer->start(settings.bindIp, settings.bindPort);
  rpcStarted = true;
  rpcServer->enableCors(settings.corsDomains);

  if (!settings.feeAddress.empty()) {
    AccountAddress feeKeys;
    if (!currency->parseAccountAddress(settings.feeAddress, feeKeys)) {
      log(Logging::ERROR, Logging::BRIGHT_RED) << "Bad fee address: " << settings.feeAddress;
      stopRpcServer();
      return false;
    }
    rpcServer->setFeeAddress(settings.feeAddress, feeKeys);
  }

  if (!settings.viewKey.empty()) {
    rpcServer->setViewKey(settings.viewKey);
  }
  if (!settings.collateralHash.empty()) {
    rpcServer->setCollateralHash(settings.collateralHash);
  }
  // The collateral that unlocks publishing the fee address; a form that does not parse ends the
  // start, as a bad fee address does (the setters name the fault, never the key).
  if ((!settings.collateralAddress.empty() && !rpcServer->setCollateralAddress(settings.collateralAddress)) ||
      (!settings.collateralViewKey.empty() && !rpcServer->setCollateralViewKey(settings.collateralViewKey))) {
    stopRpcServer();
    return false;
  }
  log(Logging::INFO) << "Core rpc server started ok";
  return true;
}

void FullNode::stopRpcServer() {
  if (rpcStarted) {
    rpcStarted = false;
    rpcServer->stop();
  }
}

void FullNode::deinitPeers() {
  nodeServerPart->deinit();
  protocolPart->setP2pEndpoint(nullptr);
}

void FullNode::saveCore() {
  corePart->save();
}

} // namespace Quorvane
