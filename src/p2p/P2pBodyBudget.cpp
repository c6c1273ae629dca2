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

bool P2pBodyBudget::Share::growTo(uint64_t bytes) {
  if (bytes <= held) {
    return true;
  }
  if (budget != nullptr && !budget->take(bytes - held, kind)) {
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
