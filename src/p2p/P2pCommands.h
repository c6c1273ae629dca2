#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chain/ISerializer.h"
#include "p2p/P2pProtocolTypes.h"

namespace Quorvane {

// The three request/response commands between nodes. Each holds its id and its request and
// response records; the records travel as key-value binary bodies.
constexpr uint32_t P2P_COMMANDS_POOL_BASE = 1000;

// Size of one packed peer entry: ip, port, id and last_seen, little-endian.
constexpr size_t PACKED_PEER_ENTRY_SIZE = 24;

// A peer list packed into one blob of 24-byte entries; a remainder of 1 to 23 bytes is
// ignored on reading and an absent key reads as an empty list.
void serializePackedPeerList(std::vector<PeerEntry>& list, Common::StringSpan name, ISerializer& serializer);

struct COMMAND_HANDSHAKE {
  static constexpr uint32_t ID = P2P_COMMANDS_POOL_BASE + 1;

  struct request {
    NodeData node_data;
    SyncPayload payload_data;
  };

  struct response {
    NodeData node_data;
    SyncPayload payload_data;
    std::vector<PeerEntry> local_peerlist;
  };
};

struct COMMAND_TIMED_SYNC {
  static constexpr uint32_t ID = P2P_COMMANDS_POOL_BASE + 2;

  struct request {
    SyncPayload payload_data;
  };

  struct response {
    uint64_t local_time = 0;
    SyncPayload payload_data;
    std::vector<PeerEntry> local_peerlist;
  };
};

struct COMMAND_PING {
  static constexpr uint32_t ID = P2P_COMMANDS_POOL_BASE + 3;

  // The text of a successful ping answer.
  static constexpr const char* OK_STATUS = "OK";

  struct request {};

  struct response {
    std::string status;
    uint64_t peer_id = 0;
  };
};

void serialize(COMMAND_HANDSHAKE::request& request, ISerializer& serializer);
void serialize(COMMAND_HANDSHAKE::response& response, ISerializer& serializer);
void serialize(COMMAND_TIMED_SYNC::request& request, ISerializer& serializer);
void serialize(COMMAND_TIMED_SYNC::response& response, ISerializer& serializer);
void serialize(COMMAND_PING::request& request, ISerializer& serializer);
void serialize(COMMAND_PING::response& response, ISerializer& serializer);

} // namespace Quorvane
