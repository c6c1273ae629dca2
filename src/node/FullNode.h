#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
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

// Everything a node is built and started with; the programs fill it from their options. The
// network is not set here: FullNode sets the database's and the peers' from its coin parameters.
struct FullNodeSettings {
  DataBaseConfig database;
  P2pNodeSettings peers;
  // Without one the core keeps its default.
  std::optional<uint32_t> memoryChainDepth;
  // The node program's RPC server; none for a node inside the payment gate.
  std::optional<NodeRpcSettings> rpc;
  // The free space kept on the chain's disks; without one, defaultDiskSpaceFloor.
  std::optional<uint64_t> diskSpaceFloor;
};

// The free space a node keeps on the disks of its data folder and database: 50 MiB, as
// mature nodes keep, and room for the database to write out its write buffers twice (it
// flushes two full buffers at once), which it does beside the log that still holds them.
uint64_t defaultDiskSpaceFloor(const DataBaseConfig& config);

// The database of a node that shares its process and machine with a wallet service: a fixed
// tuning, as that program has no database options.
DataBaseConfig embeddedNodeDatabaseConfig(const std::string& dataDirectory);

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
  enum class StartResult { Started, PeersRefused, RpcRefused, StopRequested };

  FullNode(System::Dispatcher& dispatcher, Logging::ILogger& logger, const CoinParameters& currency,
           FullNodeSettings settings);
  FullNode(const FullNode&) = delete;
  FullNode& operator=(const FullNode&) = delete;
  // Stops the node as stop does when start has run and stop has not (a failure left the
  // program before it), logging what fails of it; then destroys the parts in reverse order
  // and shuts the database down last.
  ~FullNode();

  // Prepares the data directory, opens the database (rebuilding one of an older scheme),
  // loads the core over it and the raw block files, attaches the protocol handler and the
  // node server, initializes the peers and starts the RPC server. A refusal of the peers'
  // state or of an RPC setting (logged through `log`, which also tells where the server
  // listens) is answered, and so is a stop requested meanwhile, between the steps; faults of
  // the database or the core are thrown, and so is a disk below the floor ("Disk full: ...")
  // before the database is opened. From then on a disk that can no longer hold the chain
  // stops the node as requestStop does (storageFailure tells why).
  StartResult start(CheckpointTable&& checkpoints, const Logging::LogChannel& log, const StageObserver& observer = {});
  // The peer-to-peer loop on the calling context until requestStop.
  void run();
  // Any thread, also before and during start.
  void requestStop();
  // After run has returned, or when start did not return Started: stops the RPC server,
  // saves the peer state, detaches the node server from the protocol handler and saves the
  // core, each as far as start got. Runs once; a second call does nothing. A failed save
  // after the storage failed is logged, not thrown: what it held is in the block files.
  void stop(const StageObserver& observer = {});
  // Why the node stopped itself because its disk could not hold the chain; empty otherwise.
  std::string storageFailure() const;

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

  void onStorageFailure(const std::string& reason);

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
  bool coreLoaded = false;
  bool peersInitialized = false;
  bool stopped = false;
  // Guards the node server's pointer against requestStop on another thread, the flag that
  // tells start to end, and the storage failure's reason.
  mutable std::mutex stopLock;
  bool stopRequested = false;
  std::string storageFailureReason;
};

} // namespace Quorvane
