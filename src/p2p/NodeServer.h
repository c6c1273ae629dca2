#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>

#include "chain/ISerializer.h"
#include "logging/LogChannel.h"
#include "p2p/IP2pEndpoint.h"
#include "p2p/IPeerStatus.h"
#include "p2p/IQuorvaneProtocolHandler.h"
#include "p2p/LevinChannel.h"
#include "p2p/P2pBodyBudget.h"
#include "p2p/P2pBodyLimits.h"
#include "p2p/P2pCommands.h"
#include "p2p/P2pConnectionContext.h"
#include "p2p/P2pNodeSettings.h"
#include "p2p/PeerListStore.h"
#include "p2p/PeerSelector.h"
#include "system/Event.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "system/TcpListener.h"

namespace System {
class Dispatcher;
}

namespace Quorvane {

// The peer-to-peer node: it listens for peers, keeps a target number of outgoing
// connections, hand-shakes, answers and sends the timed sync and ping, keeps the peer lists
// and its state file, and carries the chain protocol handler's traffic (as its
// IP2pEndpoint). Whom to dial, keep or drop it asks of its PeerSelector and does what
// that answers. Everything runs as contexts of one dispatcher; only signalStop and
// relayToAllAsync may be called from other threads.
class NodeServer : public IP2pEndpoint, public IPeerStatus {
public:
  static constexpr uint32_t PEER_LIST_DEPTH = 250;
  static constexpr uint64_t STATE_SAVE_INTERVAL = 1800;
  static constexpr uint64_t WRITE_TIMEOUT_MS = 120000;
  // While a stop waits for the connections, those left are interrupted again this often.
  static constexpr uint64_t STOP_REPEAT_INTERVAL_MS = 200;

  NodeServer(System::Dispatcher& dispatcher, IQuorvaneProtocolHandler& handler, Logging::ILogger& logger);
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;
  ~NodeServer();

  // Loads the state file, binds the listener (whose failure is thrown) and maps the port
  // unless UPnP is off. False when the state cannot be prepared.
  bool init(const P2pNodeSettings& settings);
  // Runs until a stop request; blocks the calling context of the node's dispatcher.
  bool run();
  // Any thread.
  bool signalStop() override;
  // Saves the state file; after run has returned.
  bool deinit();

  bool init_config();
  bool store_config();
  void serialize(ISerializer& serializer);
  void generatePeerId();
  bool addSeedNode(std::vector<PeerAddress>& list, const std::string& address);
  void addPortMapping(uint32_t port);

  IQuorvaneProtocolHandler& protocolHandler() { return handler; }
  PeerListStore& getPeerlistManager() { return peerLists; }
  uint64_t getPeerId() const { return peerId; }
  // The port the listener is bound to after init: the system's choice for bind port 0.
  uint32_t getListeningPort() const { return listeningPort; }
  const NetworkId& getNetworkId() const { return networkId; }
  size_t outgoingConnectionCount() const override;
  size_t incomingConnectionCount() const;
  // What the unfinished bodies of all connections hold now; on the node's thread.
  const P2pBodyBudget& getReceiveBudget() const { return bodyBudget; }
  // Connections and peer ids for listings; on the node's thread.
  std::list<PeerEntry> getConnectedPeers() const;

  // IP2pEndpoint; connectionCount serves IPeerStatus as well.
  void relayToAll(int32_t command, const BinaryArray& body, const boost::uuids::uuid* except) override;
  bool notifyPeer(int32_t command, const BinaryArray& body, const QuorvaneConnectionContext& context) override;
  size_t connectionCount() const override;

  // IPeerStatus, the peer lists.
  size_t whitePeerCount() const override { return peerLists.getWhiteListSize(); }
  size_t grayPeerCount() const override { return peerLists.getGrayListSize(); }
  std::list<PeerEntry> whitePeers() const override;
  std::list<PeerEntry> grayPeers() const override;
  void forEachConnection(const std::function<void(QuorvaneConnectionContext&, uint64_t)>& visit) override;
  void relayToAllAsync(int32_t command, const BinaryArray& body) override;

  // Dialling, exposed for tests of the connections peer choice asks for.
  bool makeConnections();
  bool connectToPeer(const PeerAddress& address, bool justTakePeerList, uint64_t lastSeen, bool white);
  bool isPeerUsed(const PeerEntry& entry) const;
  // One feeler round with the address: the probe is kept, takes a quiet peer's slot or is
  // closed (see makeFeelerConnection). False when no probe was made.
  bool feel(const PeerAddress& address, uint64_t lastSeen, bool white);
  // One packet of a peer as the connection loop hands it over: the handshake, timed-sync and
  // ping requests, the answer to our timed sync, or a chain notification for the handler.
  // An undecodable body throws; exposed for tests of the handlers and the fuzz target.
  int dispatchPacket(const LevinCommand& packet, BinaryArray& response, P2pConnectionContext& context, bool& handled);
  // The merge of a peer's list, dated by the peer's clock, into the gray list; false when the
  // list is refused whole.
  bool handle_remote_peerlist(const std::vector<PeerEntry>& list, uint64_t remoteTime, P2pConnectionContext& context);
  // Milliseconds left of the back-off of an address dropped for a claim it did not back, or
  // of its network group.
  uint64_t backoffRemaining(uint32_t ip) const;
  // What peer choice is told of the connections, in map order.
  ConnectedPeers connectedPeers() const;

private:
  using ConnectionMap = std::unordered_map<boost::uuids::uuid, P2pConnectionContext, boost::hash<boost::uuids::uuid>>;

  System::Dispatcher& dispatcher;
  IQuorvaneProtocolHandler& handler;
  Logging::ILogger& logger;
  Logging::LogChannel log;
  ConnectionMap connections;
  uint32_t connectionTimeout;
  uint64_t peerId;
  std::string configFolder;
  uint32_t listeningPort;
  uint32_t externalPort;
  bool allowLocalIp;
  bool hideMyPort;
  bool noUpnp;
  std::string stateFileName;
  std::string bindIp;
  std::string bindPort;
  std::vector<PeerAddress> seedNodes;
  std::list<PeerEntry> commandLinePeers;
  NetworkId networkId;
  uint32_t maxIncomingConnections;
  uint32_t maxIncomingConnectionsPerAddress;
  uint32_t packetTimeout;
  uint32_t timedSyncInterval;
  uint32_t timeoutCheckInterval;
  std::atomic<bool> stopRequested;
  int64_t connectMakerLast;
  int64_t connectMakerInterval;
  int64_t stateSaveLast;
  int64_t stateSaveInterval;
  PeerListStore peerLists;
  PeerSelector selector;
  System::TcpListener listener;
  System::Event stopEvent;
  System::SleepTimer idleTimer;
  System::SleepTimer timeoutTimer;
  System::SleepTimer timedSyncTimer;
  // The unfinished bodies of all connections; its limit is receiveBudget, or when that is 0
  // the default sized from the chain, taken afresh at each packet as the chain grows.
  P2pBodyBudget bodyBudget{0, P2P_RECEIVE_BUDGET_PEER_SHARES};
  uint64_t receiveBudget = 0;
  uint32_t syncTimeout = P2P_DEFAULT_SYNC_TIMEOUT_MS;
  // Steady nanoseconds of the last look at the peers' claims.
  uint64_t lastClaimCheck = 0;
  // Tasks posted from other threads check it, so none runs on a node that is gone.
  std::shared_ptr<int> lifetime;
  // Last, so that its destruction ends every loop and connection while the rest is alive.
  System::SpawnGroup workingGroup;

  void applyConfig(const P2pNodeSettings& settings);
  // The loops, the connection handlers and every connection.
  void interruptAll();
  void acceptLoop();
  void onIdle();
  bool idle_worker();
  void timedSyncLoop();
  void timeoutLoop();
  void checkTimeouts();

  boost::uuids::uuid newConnectionId() const;
  void connectionHandler(const boost::uuids::uuid& id, P2pConnectionContext& context);
  void connectionHandlerInner(const boost::uuids::uuid& id, P2pConnectionContext& context);
  void writeHandler(P2pConnectionContext& context);
  bool queueMessage(P2pConnectionContext& context, P2pMessage&& message);
  void forEachConnectionById(const std::function<void(P2pConnectionContext&)>& visit);
  void onConnectionNew(P2pConnectionContext& context);
  void onConnectionClose(P2pConnectionContext& context);
  bool incomingAllowed(uint32_t remoteIp) const;
  // The body limit for a packet of the command on the connection; also brings the budget's
  // limit up to date.
  uint64_t receiveBodyLimit(uint32_t command, const P2pConnectionContext& context);
  // Drops the connections whose peers claim a greater height than ours while our chain has
  // not grown for the sync timeout, and keeps their addresses out for a while.
  void checkSyncClaims();
  // Tells peer choice of the close of the connection, and logs what it decides.
  void judgeClose(P2pConnectionContext& context);
  // Counts the connection's claim against its network group (PeerSelector), once.
  void noteUnbackedClaim(P2pConnectionContext& context);

  int handleHandshake(COMMAND_HANDSHAKE::request& request, COMMAND_HANDSHAKE::response& response,
                      P2pConnectionContext& context);
  int handleTimedSync(COMMAND_TIMED_SYNC::request& request, COMMAND_TIMED_SYNC::response& response,
                      P2pConnectionContext& context);
  int handlePing(COMMAND_PING::request& request, COMMAND_PING::response& response, P2pConnectionContext& context);
  bool onTimedSyncResponse(const LevinCommand& packet, P2pConnectionContext& context);
  bool sendHandshake(LevinChannel& channel, P2pConnectionContext& context, bool justTakePeerList);
  bool tryBackPing(const NodeData& nodeData, P2pConnectionContext& context);
  bool fixPeerTimes(std::vector<PeerEntry>& list, uint64_t remoteTime, int64_t& delta);
  bool getLocalNodeData(NodeData& data) const;
  uint32_t announcedPort() const;

  // Feeler connections: while every outgoing slot is taken, one address from the peer lists
  // is probed now and then; the selector judges it after its handshake (feel).
  void makeFeelerConnection();
  // Carries out what the selector decides of the probe.
  void checkProbe();
  static ConnectedPeer connectedPeer(const P2pConnectionContext& context);
  P2pConnectionContext* findOutgoing(const PeerAddress& address);
  P2pConnectionContext* findConnection(const boost::uuids::uuid& id);
  uint32_t ourHeight() const;
  void warnIgnoredCommandLinePeer(const PeerAddress& address) const;

  // Connect and handshake, after connectToPeer has found the address may be dialled.
  bool dialPeer(const PeerAddress& address, bool justTakePeerList, uint64_t lastSeen, bool white);
  bool connectToPeerList(const std::vector<PeerAddress>& addresses);
  bool connectFromList(bool white, size_t expected);
  bool connectToRandomPeers(bool white);
};

} // namespace Quorvane
