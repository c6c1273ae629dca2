// The node server's own commands from a stranger: handshake, timed-sync and ping requests and
// the answer to our timed sync as the connection loop hands them over, and the peer-list merge
// of a handshake answer from a peer we dialled. The input first says how many peers the node
// has reached (its white list), then gives a series of operations: a packet body of the input's
// bytes, or a well-formed one whose peer list and clock the input chooses, damaged in one byte.
// Whatever arrives, no entry of either list is dated after our clock, the lists keep their
// limits, an answer hands out at most the peer-list depth, and nothing crashes.

#include <cstdint>
#include <ctime>
#include <list>
#include <vector>

#include "FuzzInput.h"
#include "FuzzRecords.h"
#include "logging/NullLogger.h"
#include "p2p/NodeServer.h"
#include "p2p/TestProtocolHandler.h"
#include "system/Dispatcher.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

uint64_t wallClock() {
  return static_cast<uint64_t>(std::time(nullptr));
}

uint64_t word64(InputReader& input) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    value |= static_cast<uint64_t>(input.byte()) << (8 * i);
  }
  return value;
}

// A public address for each n, so that the address filter keeps it.
uint32_t publicIp(uint32_t n) {
  return 50u | ((n & 0xFFu) << 24) | (((n >> 8) & 0xFFu) << 16) | (((n >> 16) & 0x3Fu) << 8);
}

// A peer's clock as the input chooses it: near ours, within a day or two, or any 64-bit value.
uint64_t remoteClock(InputReader& input, uint64_t now) {
  uint8_t mode = input.byte();
  switch (mode % 4) {
  case 0:
    return now + static_cast<int16_t>(input.word());
  case 1:
    return now + static_cast<uint64_t>(input.word()) * 4;
  case 2:
    return now - static_cast<uint64_t>(input.word()) * 4;
  default:
    return word64(input);
  }
}

// Up to 63 entries dated by the peer's clock: never, a while before it, at it, or any value.
std::vector<PeerEntry> remoteList(InputReader& input, uint64_t remoteTime) {
  std::vector<PeerEntry> list(input.byte() % 64);
  for (PeerEntry& entry : list) {
    uint8_t kind = input.byte();
    entry.adr.ip = (kind & 0x80) != 0 ? publicIp(input.word()) : static_cast<uint32_t>(word64(input));
    entry.adr.port = 34902 + (kind & 0x7);
    entry.id = input.word();
    switch ((kind >> 3) % 4) {
    case 0:
      entry.last_seen = 0;
      break;
    case 1:
      entry.last_seen = remoteTime - input.word();
      break;
    case 2:
      entry.last_seen = remoteTime;
      break;
    default:
      entry.last_seen = word64(input);
      break;
    }
  }
  return list;
}

void checkLists(PeerListStore& lists) {
  // Read after the operation: every entry the node dated itself is at or before it.
  uint64_t now = wallClock();
  std::list<PeerEntry> white;
  std::list<PeerEntry> gray;
  lists.copyWhiteList(white);
  lists.copyGrayList(gray);
  check(white.size() <= PeerListStore::WHITE_LIST_LIMIT, "the white list keeps its limit");
  check(gray.size() <= PeerListStore::GRAY_LIST_LIMIT, "the gray list keeps its limit");
  for (const std::list<PeerEntry>* entries : {&white, &gray}) {
    for (const PeerEntry& entry : *entries) {
      check(entry.last_seen <= now, "no entry is dated after our clock");
    }
  }
}

template <typename Response> void checkAnswer(const BinaryArray& body) {
  Response response;
  if (!body.empty() && decodeBody(body, response)) {
    check(response.local_peerlist.size() <= NodeServer::PEER_LIST_DEPTH, "an answer holds at most the depth");
    for (const PeerEntry& entry : response.local_peerlist) {
      check(entry.last_seen != 0 && entry.last_seen <= wallClock(), "an answer hands out only dated entries");
    }
  }
}

struct Packet {
  uint32_t command;
  bool isResponse;
  BinaryArray body;
};

// A well-formed packet chosen by the byte, with the peer's list and clock from the input.
Packet wellFormed(InputReader& input, const NetworkId& networkId, uint64_t now) {
  uint8_t choice = input.byte();
  uint64_t remoteTime = remoteClock(input, now);
  switch (choice % 4) {
  case 0: {
    COMMAND_TIMED_SYNC::response answer;
    answer.local_time = remoteTime;
    answer.local_peerlist = remoteList(input, remoteTime);
    answer.payload_data.current_height = input.word();
    return {COMMAND_TIMED_SYNC::ID, true, encodeBody(answer)};
  }
  case 1: {
    COMMAND_HANDSHAKE::request request;
    request.node_data.network_id = networkId;
    request.node_data.version = 1;
    request.node_data.peer_id = word64(input);
    request.node_data.local_time = remoteTime;
    request.node_data.my_port = input.byte() % 2 == 0 ? 0 : 34902;
    request.payload_data.current_height = input.word();
    return {COMMAND_HANDSHAKE::ID, false, encodeBody(request)};
  }
  case 2: {
    COMMAND_TIMED_SYNC::request request;
    request.payload_data.current_height = input.word();
    return {COMMAND_TIMED_SYNC::ID, false, encodeBody(request)};
  }
  default:
    return {COMMAND_PING::ID, false, encodeBody(COMMAND_PING::request())};
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static System::Dispatcher dispatcher;
  static Logging::NullLogger quiet;
  InputReader input(data, size);
  P2pTest::TestProtocolHandler handler;
  NodeServer node(dispatcher, handler, quiet);
  handler.setP2pEndpoint(&node);
  PeerListStore& lists = node.getPeerlistManager();

  // The peers the node has reached, newest first, a few of them never seen (configured).
  uint64_t now = wallClock();
  uint32_t reached = static_cast<uint32_t>(input.byte()) * 5;
  for (uint32_t i = 0; i < reached; ++i) {
    lists.appendWhite(PeerEntry{{publicIp(100000 + i), 34902}, i + 1, i % 7 == 0 ? 0 : now - i});
  }

  // Connections of loopback peers: the node never dials back out of the fuzzer.
  std::vector<std::unique_ptr<P2pConnectionContext>> connections;
  for (int operation = 0; operation < 12 && !input.empty(); ++operation) {
    uint8_t kind = input.byte();
    auto context = std::make_unique<P2pConnectionContext>(dispatcher, quiet, System::TcpConnection());
    context->connectionId.data[15] = static_cast<uint8_t>(operation + 1);
    context->remoteIp = 0x0100007F | (static_cast<uint32_t>(operation + 2) << 24);
    context->remotePort = 34902;
    context->isIncoming = (kind & 0x40) == 0;
    // An outgoing connection has hand-shaken before it takes timed-sync answers.
    context->peerId = context->isIncoming ? 0 : 7;

    if ((kind & 0x80) != 0) {
      // The merge of a handshake answer from a peer we dialled.
      uint64_t remoteTime = remoteClock(input, now);
      std::vector<PeerEntry> list = remoteList(input, remoteTime);
      completes([&] { node.handle_remote_peerlist(list, remoteTime, *context); });
    } else {
      Packet packet;
      if ((kind & 0x20) != 0) {
        packet = wellFormed(input, node.getNetworkId(), now);
        uint16_t offset = input.word();
        damage(packet.body, offset, input.byte());
      } else {
        static constexpr uint32_t COMMANDS[] = {COMMAND_HANDSHAKE::ID, COMMAND_TIMED_SYNC::ID, COMMAND_PING::ID};
        packet.command = COMMANDS[kind % 3];
        packet.isResponse = (kind & 0x10) != 0;
        packet.body = input.sized();
      }
      LevinCommand levin;
      levin.command = packet.command;
      levin.isResponse = packet.isResponse;
      levin.body = packet.body;
      BinaryArray answer;
      bool handled = false;
      // An undecodable body throws, and the connection loop ends the connection.
      if (completes([&] { node.dispatchPacket(levin, answer, *context, handled); }) && !levin.isResponse) {
        if (levin.command == COMMAND_HANDSHAKE::ID) {
          checkAnswer<COMMAND_HANDSHAKE::response>(answer);
        } else if (levin.command == COMMAND_TIMED_SYNC::ID) {
          checkAnswer<COMMAND_TIMED_SYNC::response>(answer);
        }
      }
    }
    checkLists(lists);
    connections.push_back(std::move(context));
  }
  handler.setP2pEndpoint(nullptr);
  return 0;
}
