// A peer's chain notifications and sync payloads after their decoding step, into the protocol
// handler over a real core on a small chain. The input is a connection state, then a series
// of operations: a notification with a body of the input's bytes, a handshake or timed sync
// payload, or a well-formed notification (the chain's next block, a spend, the blocks or hashes
// of the chain) damaged in one byte. Whatever arrives, the handler answers or refuses the body,
// the chain keeps its length and its trusted blocks, and nothing waits.

#include <cstdint>
#include <functional>
#include <vector>

#include "FuzzNode.h"
#include "chain/CachedTransaction.h"
#include "logging/NullLogger.h"
#include "p2p/IP2pEndpoint.h"
#include "p2p/LevinChannel.h"
#include "p2p/QuorvaneProtocolHandler.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

using State = QuorvaneConnectionContext::State;

// Counts what the handler would send; the bodies are dropped.
class CountingEndpoint : public IP2pEndpoint {
public:
  void relayToAll(int32_t, const BinaryArray&, const boost::uuids::uuid*) override { ++sent; }
  bool notifyPeer(int32_t, const BinaryArray&, const QuorvaneConnectionContext&) override {
    ++sent;
    return true;
  }
  size_t connectionCount() const override { return 1; }
  void forEachConnection(const std::function<void(QuorvaneConnectionContext&, uint64_t)>& visit) override {
    visit(*connection, 0);
  }
  void relayToAllAsync(int32_t, const BinaryArray&) override { ++sent; }

  QuorvaneConnectionContext* connection = nullptr;
  size_t sent = 0;
};

constexpr uint32_t COMMANDS[] = {NOTIFY_NEW_BLOCK::ID,           NOTIFY_NEW_TRANSACTIONS::ID,
                                 NOTIFY_REQUEST_GET_OBJECTS::ID, NOTIFY_RESPONSE_GET_OBJECTS::ID,
                                 NOTIFY_REQUEST_CHAIN::ID,       NOTIFY_RESPONSE_CHAIN_ENTRY::ID,
                                 NOTIFY_REQUEST_TX_POOL::ID};
constexpr size_t COMMAND_COUNT = sizeof(COMMANDS) / sizeof(COMMANDS[0]);

// A well-formed notification over the node's chain, chosen by the byte.
std::pair<uint32_t, BinaryArray> wellFormed(uint8_t choice, const ChainTemplate& chain) {
  const uint32_t top = chain.topIndex();
  switch (choice % 6) {
  case 0: {
    NOTIFY_NEW_BLOCK::request request;
    request.b = chain.nextWithSpend.raw();
    request.current_blockchain_height = top + 2;
    request.hop = 1;
    return {NOTIFY_NEW_BLOCK::ID, encodeBody(request)};
  }
  case 1: {
    NOTIFY_NEW_TRANSACTIONS::request request;
    request.txs = {makeBinaryArray(chain.spends[3]), makeBinaryArray(chain.spends[2])};
    return {NOTIFY_NEW_TRANSACTIONS::ID, encodeBody(request)};
  }
  case 2: {
    NOTIFY_RESPONSE_GET_OBJECTS::request request;
    request.blocks = {chain.blocks.back().raw(), chain.next.raw()};
    request.current_blockchain_height = top + 2;
    return {NOTIFY_RESPONSE_GET_OBJECTS::ID, encodeBody(request)};
  }
  case 3: {
    NOTIFY_RESPONSE_CHAIN_ENTRY::request request;
    request.start_height = top - 1;
    request.total_height = top + 3;
    request.m_block_ids = {chain.chain.hashAt(top - 1), chain.chain.hashAt(top), chain.next.hash};
    return {NOTIFY_RESPONSE_CHAIN_ENTRY::ID, encodeBody(request)};
  }
  case 4: {
    NOTIFY_REQUEST_CHAIN::request request;
    request.block_ids = {chain.chain.hashAt(top), chain.chain.hashAt(0)};
    return {NOTIFY_REQUEST_CHAIN::ID, encodeBody(request)};
  }
  default: {
    NOTIFY_REQUEST_GET_OBJECTS::request request;
    request.blocks = {chain.chain.hashAt(top), chain.chain.hashAt(1)};
    request.txs = {CachedTransaction(makeBinaryArray(chain.spends[2])).getTransactionHash()};
    return {NOTIFY_REQUEST_GET_OBJECTS::ID, encodeBody(request)};
  }
  }
}

// A body that does not decode is refused with an exception, on which the node server drops
// the connection; anything else is handled.
void deliver(QuorvaneProtocolHandler& handler, uint32_t command, const BinaryArray& body,
             QuorvaneConnectionContext& context) {
  BinaryArray out;
  bool handled = false;
  if (completes([&] { handler.handleNotification(true, command, body, out, context, handled); })) {
    check(handled, "a chain notification is handled");
  } else {
    context.state = State::state_shutdown;
  }
}

} // namespace

// The core's input checks post to a thread pool whose threads keep a posted job's memory for
// the next one while the node lives; a leak check in the middle of a run takes that memory for
// leaked (the pool made and ended many times leaks nothing).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:boost::asio::detail::thread_info_base::allocate\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ReusedNode reused;
  static Logging::NullLogger quiet;
  InputReader input(data, size);
  SmallNode& node = reused.get();
  CountingEndpoint endpoint;
  QuorvaneProtocolHandler handler(node.harness.parameters, node.harness.dispatcher, *node.harness.core, &endpoint,
                                  quiet);

  QuorvaneConnectionContext context;
  context.connectionId.data[15] = 1;
  context.remoteIp = 0x0100007F;
  context.remotePort = 34903;
  context.version = 1;
  static constexpr State STATES[] = {
      State::state_befor_handshake, State::state_synchronizing, State::state_idle,
      State::state_normal,          State::state_sync_required, State::state_pool_sync_required};
  context.state = STATES[input.byte() % (sizeof(STATES) / sizeof(STATES[0]))];
  endpoint.connection = &context;

  // Enough operations for a whole exchange; more only make an input slower.
  for (int operation = 0; operation < 16 && !input.empty(); ++operation) {
    uint8_t kind = input.byte();
    if (kind % 3 == 0) {
      auto [command, body] = wellFormed(input.byte(), node.chain);
      uint16_t offset = input.word();
      damage(body, offset, input.byte());
      deliver(handler, command, body, context);
    } else if (kind % 3 == 1) {
      SyncPayload payload;
      BinaryArray body = input.sized();
      if (decodeBody(body, payload)) {
        check(completes([&] { handler.process_payload_sync_data(payload, context, (kind & 0x80) != 0); }),
              "a sync payload is taken without throwing");
      }
    } else {
      uint32_t command = COMMANDS[input.byte() % COMMAND_COUNT];
      deliver(handler, command, input.sized(), context);
    }
    if (context.state == State::state_shutdown) {
      break;
    }
  }

  handler.onConnectionClosed(context);
  handler.stop();
  node.checkChainKept();
  reused.settle();
  return 0;
}
