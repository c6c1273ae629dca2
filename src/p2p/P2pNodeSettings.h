#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "p2p/P2pProtocolTypes.h"

namespace Quorvane {

// Receive limits of the node server; also settings fields, so that tests can change them.
// Incoming connections in all, and from one remote address.
constexpr uint32_t P2P_DEFAULT_MAX_INCOMING_CONNECTIONS = 128;
constexpr uint32_t P2P_DEFAULT_MAX_INCOMING_PER_ADDRESS = 16;
// Bounds a TCP connect; twice a back ping, three times a handshake (also the time an
// incoming connection has to send its handshake).
constexpr uint32_t P2P_DEFAULT_CONNECTION_TIMEOUT_MS = 5000;
// A packet must be whole this long after its first byte.
constexpr uint32_t P2P_DEFAULT_PACKET_TIMEOUT_MS = 120000;
// The timed sync period; a connection silent for three periods is dropped.
constexpr uint32_t P2P_DEFAULT_TIMED_SYNC_INTERVAL_MS = 60000;
// Outgoing connections the node keeps.
constexpr uint32_t P2P_DEFAULT_OUTGOING_CONNECTIONS = 8;
// While every outgoing slot is taken, an address from the peer lists is probed this often,
// so that a node whose peers all lie on one side of a healed partition finds the other.
constexpr uint32_t P2P_DEFAULT_FEELER_INTERVAL_MS = 120000;
// An outgoing peer that has given no new block or transaction for this long may be replaced
// by a probed one.
constexpr uint32_t P2P_DEFAULT_STALE_PEER_TIMEOUT_MS = 1800000;
// How often the time limits of the connections are checked.
constexpr uint32_t P2P_DEFAULT_TIMEOUT_CHECK_INTERVAL_MS = 1000;
// A peer that claims a greater height than ours is dropped when for this long it has
// brought none of the blocks asked of it or taken from it and our chain is still below its
// claim: time for a chain request, its answer, one object answer within the packet timeout
// and its validation.
constexpr uint32_t P2P_DEFAULT_SYNC_TIMEOUT_MS = 180000;

// The settings the node server takes its addresses, ports and peers from: a plain record. A
// program may preset fields in code; an option given on the command line or in a configuration
// file then wins, while an option's default only fills a field still at its initial value. The
// folder of the peer state file is the caller's to set (the node's options set it from the data
// directory); the node that runs on these settings sets the network.
class P2pNodeSettings {
public:
  P2pNodeSettings();

  void setTestnet(bool testnet);

  static bool parsePeerList(const std::vector<std::string>& texts, std::vector<PeerAddress>& addresses);

  // "testnet_" + the file name in testnet mode.
  std::string stateFileName() const;

  std::string bindIp;
  uint16_t bindPort;
  uint16_t externalPort;
  bool allowLocalIp;
  std::vector<PeerEntry> peers;
  std::vector<PeerAddress> priorityNodes;
  std::vector<PeerAddress> exclusiveNodes;
  std::vector<PeerAddress> seedNodes;
  bool hideMyPort;
  // The folder of the peer state file; empty until the caller sets it.
  std::string configFolder;
  std::string p2pStateFilename;
  bool testnet;
  // No UPnP port mapping at start-up (always set by tests).
  bool noUpnp;

  uint32_t maxIncomingConnections = P2P_DEFAULT_MAX_INCOMING_CONNECTIONS;
  uint32_t maxIncomingConnectionsPerAddress = P2P_DEFAULT_MAX_INCOMING_PER_ADDRESS;
  uint32_t connectionTimeout = P2P_DEFAULT_CONNECTION_TIMEOUT_MS;
  uint32_t packetTimeout = P2P_DEFAULT_PACKET_TIMEOUT_MS;
  uint32_t timedSyncInterval = P2P_DEFAULT_TIMED_SYNC_INTERVAL_MS;
  uint32_t timeoutCheckInterval = P2P_DEFAULT_TIMEOUT_CHECK_INTERVAL_MS;
  uint32_t outgoingConnections = P2P_DEFAULT_OUTGOING_CONNECTIONS;
  uint32_t feelerInterval = P2P_DEFAULT_FEELER_INTERVAL_MS;
  uint32_t stalePeerTimeout = P2P_DEFAULT_STALE_PEER_TIMEOUT_MS;
  uint32_t syncTimeout = P2P_DEFAULT_SYNC_TIMEOUT_MS;
  // Bytes for all connections' unfinished bodies together; 0 sizes it from the chain.
  uint64_t receiveBudget = 0;
};

} // namespace Quorvane
