/*
 * Turns the handshake, timed sync and ping bodies into key-value records and back; the serializer
 * passed in decides the direction, so one function serves both reading and writing. Node data and
 * chain position go through their own overloads, while a peer list is packed by hand into a single
 * binary value of fixed-size entries.
 */
#include "p2p/P2pCommands.h"

#include <cstring>

#include "chain/SerializationOverloads.h"

namespace Quorvane {

namespace {

// Writes the low byte first whatever the host's byte order: 8080 (0x1F90) with width 4 becomes 90
// 1F 00 00. Bits of the value above the width are dropped.
void putLittleEndian(std::string& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

uint64_t getLittleEndian(const char* bytes, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i > 0; --i) {
    // Without the cast to uint8_t, a char of 0x80 or more could be sign-extended and overwrite the
    // higher bytes already gathered.
    value = (value << 8) | static_cast<uint8_t>(bytes[i - 1]);
  }
  return value;
}

} // namespace

void serializePackedPeerList(std::vector<PeerEntry>& list, Common::StringSpan name, ISerializer& serializer) {
  std::string blob;
  if (serializer.type() == SerializerType::OUTPUT) {
    blob.reserve(list.size() * PACKED_PEER_ENTRY_SIZE);
    for (const PeerEntry& entry : list) {
      // The order and widths here fix the offsets 0, 4, 8 and 16 that the reading loop below uses,
      // so both must change together.
      putLittleEndian(blob, entry.adr.ip, 4);
      putLittleEndian(blob, entry.adr.port, 4);
      putLittleEndian(blob, entry.id, 8);
      putLittleEndian(blob, entry.last_seen, 8);
    }
    serializer.binary(blob, name);
    return;
  }

  if (!serializer.binary(blob, name)) {
    return;
  }
  // Rounding down keeps the loop inside the blob: 50 bytes give 2 entries.
  size_t count = blob.size() / PACKED_PEER_ENTRY_SIZE;
  // Entries are appended, so whatever the list held before the call stays in front of them.
  list.reserve(list.size() + count);
  for (size_t i = 0; i < count; ++i) {
    const char* bytes = blob.data() + i * PACKED_PEER_ENTRY_SIZE;
    PeerEntry entry;
    entry.adr.ip = static_cast<uint32_t>(getLittleEndian(bytes, 4));
    entry.adr.port = static_cast<uint32_t>(getLittleEndian(bytes + 4, 4));
    entry.id = getLittleEndian(bytes + 8, 8);
    entry.last_seen = getLittleEndian(bytes + 16, 8);
    list.push_back(entry);
  }
}

void serialize(COMMAND_HANDSHAKE::request& request, ISerializer& serializer) {
  serialize(request.node_data, "node_data", serializer);
  serialize(request.payload_data, "payload_data", serializer);
}

void serialize(COMMAND_HANDSHAKE::response& response, ISerializer& serializer) {
  serialize(response.node_data, "node_data", serializer);
  serialize(response.payload_data, "payload_data", serializer);
  serializePackedPeerList(response.local_peerlist, "local_peerlist", serializer);
}

void serialize(COMMAND_TIMED_SYNC::request& request, ISerializer& serializer) {
  serialize(request.payload_data, "payload_data", serializer);
}

void serialize(COMMAND_TIMED_SYNC::response& response, ISerializer& serializer) {
  serializer(response.local_time, "local_time");
  serialize(response.payload_data, "payload_data", serializer);
  serializePackedPeerList(response.local_peerlist, "local_peerlist", serializer);
}

void serialize(COMMAND_PING::request&, ISerializer&) {
}

void serialize(COMMAND_PING::response& response, ISerializer& serializer) {
  serializer(response.status, "status");
  serializer(response.peer_id, "peer_id");
}

} // namespace Quorvane
