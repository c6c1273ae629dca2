/*
 * Renders peer addresses and lists as text, and maps the protocol records to named fields. Each
 * serialize function works in both directions, and nested records go through the overload for
 * their own type, so a changed key name changes what is written and what is recognised on reading.
 */
#include "p2p/P2pProtocolTypes.h"

#include <ctime>
#include <iomanip>
#include <sstream>

#include "chain/SerializationOverloads.h"
#include "common/StringTools.h"

namespace Quorvane {

std::string peerAddressToText(const PeerAddress& address) {
  return Common::ipAddressToText(address.ip) + ":" + std::to_string(address.port);
}

std::string peerListText(const std::vector<PeerEntry>& list) {
  std::ostringstream text;
  for (const PeerEntry& entry : list) {
    // The width of 8 is a minimum: id 0x1a2b prints as 00001a2b and a longer id in full. Hex and
    // the zero fill stay set on the stream, unlike the width, hence the resets.
    text << std::hex << std::setw(8) << std::setfill('0') << entry.id << std::dec << std::setfill(' ') << "\t"
         << peerAddressToText(entry.adr)
         << " \tlast_seen: " << Common::formatElapsed(static_cast<uint64_t>(std::time(nullptr)) - entry.last_seen)
         << std::endl;
  }
  return text.str();
}

void serialize(PeerAddress& address, ISerializer& serializer) {
  serializer(address.ip, "ip");
  serializer(address.port, "port");
}

void serialize(PeerEntry& entry, ISerializer& serializer) {
  serialize(entry.adr, "adr", serializer);
  serializer(entry.id, "id");
  serializer(entry.last_seen, "last_seen");
}

void serialize(NodeData& data, ISerializer& serializer) {
  serializer.binary(data.network_id.data, sizeof(data.network_id.data), "network_id");
  // Reset only on input, since on output this would wipe the version about to be sent.
  if (serializer.type() == SerializerType::INPUT) {
    // A body without the key means a peer of protocol version 0.
    data.version = 0;
  }
  serializer(data.version, "version");
  serializer(data.peer_id, "peer_id");
  serializer(data.local_time, "local_time");
  serializer(data.my_port, "my_port");
}

void serialize(SyncPayload& payload, ISerializer& serializer) {
  serializer(payload.current_height, "current_height");
  serialize(payload.top_id, "top_id", serializer);
}

} // namespace Quorvane
