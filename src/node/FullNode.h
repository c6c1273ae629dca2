#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ScopeGuard.h"

namespace Logging {
class ILogger;
class LogChannel;
}

namespace System {
class Dispatcher;
}

namespace Quorvane {

class CheckpointTable;
class CoinParameters;
class Core;
class DataBaseConfig;
struct HttpServerSettings;
class NodeServer;
class P2pNodeSettings;
class QuorvaneProtocolHandler;
class RocksDBWrapper;
class RpcServer;

// What the node's RPC server is started with; empty texts leave their setting unset.
struct NodeRpcSettings {
  std::string bindIp;
  uint16_t bindPort = 0;
  std::vector<std::string> corsDomains;
  std::string feeAddress;
  std::string viewKey;
  std::string collateralHash;
  std::string collateralAddress;
  std::string collateralViewKey;
};

// One whole node in this process, as the node program and the payment gate's in-process run
// both build it: the chain database, the core over it, the chain protocol handler and the
// peer-to-peer node server attached to each other, and, for the node program, the RPC server.
// It is built in that order, step by step, so that the programs log between the steps as they
// always have; each step needs the one before. It owns every part and takes down what was
// built in reverse order. Everything runs on the thread of the dispatcher it is given, which
// must outlive it, as must the coin parameters and the logger.
class FullNode {
public:
  FullNode(System::Dispatcher& dispatcher, Logging::ILogger& logger);
  FullNode(const FullNode&) = delete;
  FullNode& operator=(const FullNode&) = delete;
  // Stops a started RPC server, detaches the node server from the protocol handler, then
  // destroys the parts in reverse order and shuts the database down last.
  ~FullNode();

  // Opens the database, rebuilding one of an older scheme; throws what the opening throws.
  void openDatabase(const DataBaseConfig& config);
  // Builds the core over the database and the raw block files of the data directory and
  // loads it, then the protocol handler and the node server over it. Without a memory chain
  // depth the core keeps its default.
  void loadCore(const CoinParameters& currency, CheckpointTable&& checkpoints,
                std::optional<uint32_t> memoryChainDepth = std::nullopt);
  // The RPC server over the core, the node server and the protocol handler; not started.
  RpcServer& addRpcServer(const HttpServerSettings& settings);
  // Loads the peer state and binds the listener; false when the state cannot be prepared.
  bool initPeers(const P2pNodeSettings& settings);
  // Starts the RPC server with its CORS list, node fee and collateral. False, with the RPC
  // server stopped again, for a fee address of another form (logged through `log`, which also
  // tells where the server listens) or a refused collateral setting (logged by the server).
  bool startRpcServer(const NodeRpcSettings& settings, const Logging::LogChannel& log);

  // The stop, after the node server's run has returned.
  void stopRpcServer();
  // Saves the peer state and detaches the node server from the protocol handler.
  void deinitPeers();
  void saveCore();

  Core& core() { return *corePart; }
  QuorvaneProtocolHandler& protocol() { return *protocolPart; }
  NodeServer& nodeServer() { return *nodeServerPart; }

private:
  System::Dispatcher& dispatcher;
  Logging::ILogger& logger;
  const CoinParameters* currency = nullptr;
  std::string dataDirectory;
  std::unique_ptr<RocksDBWrapper> database;
  // Shuts the database down once the parts above it are gone.
  Common::ScopeGuard databaseGuard;
  std::unique_ptr<Core> corePart;
  std::unique_ptr<QuorvaneProtocolHandler> protocolPart;
  std::unique_ptr<NodeServer> nodeServerPart;
  std::unique_ptr<RpcServer> rpcServer;
  bool rpcStarted = false;
};

} // namespace Quorvane
