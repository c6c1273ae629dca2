#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "chain/ISerializer.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

// Where a peer listens. The address holds its first dotted octet in the least significant
// byte (the network-order address read as a little-endian integer).
struct PeerAddress {
  uint32_t ip = 0;
  uint32_t port = 0;
};

inline bool operator<(const PeerAddress& left, const PeerAddress& right) {
  return std::tie(left.ip, left.port) < std::tie(right.ip, right.port);
}

inline bool operator==(const PeerAddress& left, const PeerAddress& right) {
  return left.ip == right.ip && left.port == right.port;
}

inline bool operator!=(const PeerAddress& left, const PeerAddress& right) {
  return !(left == right);
}

// One element of a peer list; last_seen is in seconds since the epoch, 0 for never.
struct PeerEntry {
  PeerAddress adr;
  uint64_t id = 0;
  uint64_t last_seen = 0;
};

inline bool operator==(const PeerEntry& left, const PeerEntry& right) {
  return left.adr == right.adr && left.id == right.id && left.last_seen == right.last_seen;
}

// The 16 bytes that tell one network from another in every handshake.
using NetworkId = boost::uuids::uuid;

// The sending node as its handshake and timed-sync answers describe it.
struct NodeData {
  NetworkId network_id = {};
  uint8_t version = 0;
  uint64_t peer_id = 0;
  uint64_t local_time = 0;
  uint32_t my_port = 0;
};

// A node's chain position: its block count and its top block.
struct SyncPayload {
  uint32_t current_height = 0;
  Crypto::Hash top_id = {};
};

// "a.b.c.d:port".
std::string peerAddressToText(const PeerAddress& address);
// One line per entry: peer id in hex, address, time since last seen.
std::string peerListText(const std::vector<PeerEntry>& list);

void serialize(PeerAddress& address, ISerializer& serializer);
void serialize(PeerEntry& entry, ISerializer& serializer);
void serialize(NodeData& data, ISerializer& serializer);
void serialize(SyncPayload& payload, ISerializer& serializer);

} // namespace Quorvane
