#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ScopeGuard.h"
#include "database/DataBaseConfig.h"
#include "http/HttpServer.h"
#include "p2p/IPeerListView.h"
#include "p2p/P2pNodeSettings.h"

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
class ICore;
class ICoreInformation;
class IP2pEndpoint;
class IQuorvaneProtocolHandler;
class NodeServer;
class QuorvaneProtocolHandler;
class IRpcQueries;
class RocksDBWrapper;
class RpcServer;

// What the node's RPC server is started with; empty texts leave their setting unset.
struct NodeRpcSettings {
  std::string bindIp;
  uint16_t bindPort = 0;
  HttpServerSettings http;
  std::vector<std::string> corsDomains;
  std::string feeAddress;
  std::string viewKey;
  std::string collateralHash;
  std::string collateralAddress;
  std::string collateralViewKey;
};

// Everything a node is built and started with; the programs fill it from their options.
struct FullNodeSettings {
  DataBaseConfig database;
  P2pNodeSettings peers;
  // Without one the core keeps its default.
  std::optional<uint32_t> memoryChainDepth;
  // The node program's RPC server; none for a node inside the payment gate.
  std::optional<NodeRpcSettings> rpc;
};

// The database of a node that shares its process and machine with a wallet service: a fixed
// tuning, as that program has no database options.
DataBaseConfig embeddedNodeDatabaseConfig(const std::string& dataDirectory, bool testnet);

// Creates a defaulted data directory with its parents; one named by the user must exist.
// Throws std::runtime_error naming the directory otherwise.
void prepareDataDirectory(const DataBaseConfig& config);

// One whole node in this process, as the node program and the payment gate's in-process run
// both build it: the chain database, the core over it, the chain protocol handler and the
// peer-to-peer node server attached to each other, and, when asked for, the RPC server. It
// owns every part, builds them in that order and takes down what was built in reverse order.
// Everything runs on the thread of the dispatcher it is given, which must outlive it, as must
// the coin parameters and the logger.
class FullNode : private IPeerListView {
public:
  // The points between the steps, where the programs log their progress.
  enum class Stage { LoadingCore, CoreLoaded, StartingPeers, PeersStarted, StoppingRpcServer, StoppingPeers };
  using StageObserver = std::function<void(Stage)>;
  enum class StartResult { Started, PeersRefused, RpcRefused };

  FullNode(System::Dispatcher& dispatcher, Logging::ILogger& logger, const CoinParameters& currency,
           FullNodeSettings settings);
  FullNode(const FullNode&) = delete;
  FullNode& operator=(const FullNode&) = delete;
  // Stops a started RPC server, detaches the node server from the protocol handler, then
  // destroys the parts in reverse order and shuts the database down last.
  ~FullNode();

  // Prepares the data directory, opens the database (rebuilding one of an older scheme),
  // loads the core over it and the raw block files, attaches the protocol handler and the
  // node server, initializes the peers and starts the RPC server. A refusal of the peers'
  // state or of an RPC setting (logged through `log`, which also tells where the server
  // listens) is answered; faults of the database or the core are thrown.
  StartResult start(CheckpointTable&& checkpoints, const Logging::LogChannel& log, const StageObserver& observer = {});
  // The peer-to-peer loop on the calling context until requestStop.
  void run();
  // Any thread.
  void requestStop();
  // After run has returned: stops the RPC server, saves the peer state, detaches the node
  // server from the protocol handler and saves the core.
  void stop(const StageObserver& observer = {});

  ICore& core();
  ICoreInformation& coreInformation();
  IQuorvaneProtocolHandler& protocol();
  IP2pEndpoint& connections();
  const IPeerListView& peerLists() const { return *this; }
  // Null without an RPC server.
  IRpcQueries* rpcQueries();

private:
  void openDatabase();
  void loadCore(CheckpointTable&& checkpoints);
  bool startRpcServer(const NodeRpcSettings& settings, const Logging::LogChannel& log);
  void stopRpcServer();
  void copyPeerLists(std::list<PeerEntry>& white, std::list<PeerEntry>& gray) const override;

  System::Dispatcher& dispatcher;
  Logging::ILogger& logger;
  const CoinParameters& currency;
  const FullNodeSettings settings;
  std::unique_ptr<RocksDBWrapper> database;
  // Shuts the database down once the parts above it are gone.
  Common::ScopeGuard databaseGuard;
  std::unique_ptr<Core> corePart;
  std::unique_ptr<QuorvaneProtocolHandler> protocolPart;
  std::unique_ptr<NodeServer> nodeServerPart;
  std::unique_ptr<RpcServer> rpcServerPart;
  bool rpcStarted = false;
};

} // namespace Quorvane
