/*
 * Moves a peer's sightings to our clock in two passes: the clocks and all entries are checked
 * first, and only then is the list changed.
 */
#include "p2p/P2pPeerTimes.h"

#include <limits>

namespace Quorvane {

PeerTimesResult shiftPeerTimes(std::vector<PeerEntry>& list, uint64_t remoteTime, uint64_t localTime, int64_t& delta,
                               size_t& faultIndex) {
  constexpr uint64_t LATEST = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  delta = 0;
  faultIndex = 0;
  // Two non-negative values that fit int64_t have a difference that fits too, so the subtraction
  // below cannot overflow.
  if (remoteTime > LATEST || localTime > LATEST) {
    return PeerTimesResult::ABSURD_TIME;
  }
  int64_t offset = static_cast<int64_t>(localTime) - static_cast<int64_t>(remoteTime);
  if (offset > P2P_MAX_PEER_CLOCK_OFFSET || offset < -P2P_MAX_PEER_CLOCK_OFFSET) {
    return PeerTimesResult::ABSURD_TIME;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].last_seen > remoteTime) {
      faultIndex = i;
      return PeerTimesResult::FUTURE_ENTRY;
    }
  }

  delta = offset;
  for (PeerEntry& entry : list) {
    // Both terms are within int64_t: last_seen <= remoteTime <= LATEST, |offset| <= a day.
    int64_t shifted = static_cast<int64_t>(entry.last_seen) + offset;
    // With remoteTime 1000 and localTime 400 the offset is -600: a last_seen of 900 becomes 300,
    // while 500 would give -100 and is stored as 0.
    if (shifted < 0) {
      entry.last_seen = 0;
    } else if (static_cast<uint64_t>(shifted) > localTime) {
      entry.last_seen = localTime;
    } else {
      entry.last_seen = static_cast<uint64_t>(shifted);
    }
  }
  return PeerTimesResult::SHIFTED;
}

} // namespace Quorvane
