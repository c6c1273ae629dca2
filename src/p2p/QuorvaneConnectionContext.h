#pragma once

#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <unordered_set>

#include <boost/uuid/uuid.hpp>

#include "crypto/CryptoTypes.h"

namespace Quorvane {

// The chain protocol state of one peer connection. The node server creates it with the
// connection (its P2pConnectionContext extends it) and the protocol handler gives the
// fields their meaning. Touched on the node server's dispatcher thread only.
struct QuorvaneConnectionContext {
  enum State {
    state_befor_handshake = 0,
    state_synchronizing = 1,
    state_idle = 2,
    state_normal = 3,
    state_sync_required = 4,
    state_pool_sync_required = 5,
    state_shutdown = 6
  };

  uint8_t version = 0;
  boost::uuids::uuid connectionId = {};
  uint32_t remoteIp = 0;
  uint32_t remotePort = 0;
  bool isIncoming = false;
  // Creation time in whole seconds since the epoch.
  int64_t started = 0;
  State state = state_befor_handshake;
  // Block ids still to request, in chain order.
  std::list<Crypto::Hash> neededObjects;
  // Block ids requested and not yet received.
  std::unordered_set<Crypto::Hash> requestedObjects;
  uint32_t remoteBlockchainHeight = 0;
  uint32_t lastResponseHeight = 0;
  // Steady-clock nanoseconds when the peer last gave a block or a transaction this node did
  // not have; 0 until it does. The node server replaces outgoing peers that give nothing new.
  uint64_t lastNewsTime = 0;
  // Grows whenever the peer delivers blocks we asked of it or that add to our chain; the node
  // server takes growth as backing of the greater height the peer claims.
  uint64_t deliveries = 0;
  // Blocks from the peer that our chain took onto its main chain (added to it or switched to
  // them), and the steady-clock nanoseconds of the last; the node server keeps the outgoing
  // peers that bring them and promotes a probe only by them.
  uint64_t mainChainBlocks = 0;
  uint64_t lastMainChainBlockTime = 0;
  // Steady-clock nanoseconds of the first chain request since the peer last backed the height
  // it claims (0 while none waits) with its deliveries then, and of the last block it gave in
  // answer to our requests that went onto our main chain (0 until one did).
  uint64_t chainRequestTime = 0;
  uint64_t chainRequestDeliveries = 0;
  uint64_t lastBackingTime = 0;
  // Steady-clock nanoseconds of the last block we asked of the peer that came after another
  // peer had brought it (0 until one did): an honest peer that lost the race backs its claim
  // as well as one that won it.
  uint64_t lastOutrunBlockTime = 0;

  // Steady-clock nanoseconds now: the clock of the times above.
  static uint64_t steadyNow();
};

// How long a claim to a greater height than ours counts after the last block that backed it.
// An honest download brings blocks every few seconds; far less than the sync timeout, so
// that a stalled claim stops counting long before the peer is dropped.
constexpr uint64_t CLAIM_BACKING_WINDOW_MS = 30000;

// The height a peer's claim counts for in the network's height: the claim itself when it is
// not above ours or the peer backed it within the window, else our own height, so that a
// claim nobody backs moves the network's height neither up nor down.
uint32_t countedClaim(const QuorvaneConnectionContext& context, uint32_t claim, uint32_t ourHeight, uint64_t nowNs);

// The peer claims a greater height than ours, was asked for its chain more than the window
// ago and has brought none of the blocks asked of it since. Blocks that others brought first
// still count as brought: an honest peer that lost the race is no liar.
bool claimUnbacked(const QuorvaneConnectionContext& context, uint32_t ourHeight, uint64_t nowNs, uint64_t windowNs);

// The printed name of a state ("state_normal"), or "unknown".
std::string getProtocolStateString(QuorvaneConnectionContext::State state);

// "[a.b.c.d:port INC] " or "[a.b.c.d:port OUT] ", the start of every log line about the
// connection.
std::string connectionPrefix(const QuorvaneConnectionContext& context);

inline std::ostream& operator<<(std::ostream& stream, const QuorvaneConnectionContext& context) {
  return stream << connectionPrefix(context);
}

} // namespace Quorvane
