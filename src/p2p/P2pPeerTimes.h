#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "p2p/P2pProtocolTypes.h"

namespace Quorvane {

// The furthest a peer's clock may stand from ours, in seconds. Honest clocks off by a time
// zone or two stay well within it; a peer further off tells us nothing about when it saw
// its peers.
constexpr int64_t P2P_MAX_PEER_CLOCK_OFFSET = 24 * 60 * 60;

enum class PeerTimesResult {
  SHIFTED,
  // An entry seen after the peer's own local time (faultIndex names it).
  FUTURE_ENTRY,
  // The peer's local time is more than the largest offset from ours, or not a time at all.
  ABSURD_TIME
};

// Moves the last_seen times of a peer's list from its clock to ours: delta = localTime -
// remoteTime, in signed arithmetic. Nothing lands after localTime, and a time that would
// fall before the epoch becomes 0 (never seen). On a fault the list is left as it was.
PeerTimesResult shiftPeerTimes(std::vector<PeerEntry>& list, uint64_t remoteTime, uint64_t localTime, int64_t& delta,
                               size_t& faultIndex);

} // namespace Quorvane
