#include "p2p/P2pBodyBudget.h"

namespace Quorvane {

bool P2pBodyBudget::take(uint64_t bytes, Kind kind) {
  // Compared as what is left, so a huge request cannot wrap around the sum.
  uint64_t limit = limitFor(kind);
  uint64_t used = kind == REQUESTED ? usedTotal : usedUnsolicited;
  if (used > limit || bytes > limit - used || usedTotal > limitValue || bytes > limitValue - usedTotal) {
    return false;
  }

  usedTotal += bytes;
  if (kind == UNSOLICITED) {
    usedUnsolicited += bytes;
  }
  return true;
}

void P2pBodyBudget::giveBack(uint64_t bytes, Kind kind) {
  usedTotal -= bytes;
  if (kind == UNSOLICITED) {
    usedUnsolicited -= bytes;
  }
}

bool P2pBodyBudget::grow(uint64_t held, uint64_t bytes, Kind kind) {
  if (kind == REQUESTED && held <= floorValue && bytes <= floorValue - held) {
    // Counted, so that the others see what is in use, but never refused.
    usedTotal += bytes;
    return true;
  }
  // Compared as what is left, as in take.
  uint64_t share = peerLimit();
  if (held > share || bytes > share - held) {
    return false;
  }
  return take(bytes, kind);
}

bool P2pBodyBudget::pastPeerShare(uint64_t bodyBytes, Kind kind) const {
  if (kind == REQUESTED && bodyBytes <= floorValue) {
    return false;
  }
  return bodyBytes > peerLimit();
}

bool P2pBodyBudget::Share::growTo(uint64_t bytes) {
  if (bytes <= held) {
    return true;
  }
  if (budget != nullptr && !budget->grow(held, bytes - held, kind)) {
    return false;
  }
  held = bytes;
  return true;
}

void P2pBodyBudget::Share::release() {
  if (budget != nullptr && held != 0) {
    budget->giveBack(held, kind);
  }
  held = 0;
}

} // namespace Quorvane
