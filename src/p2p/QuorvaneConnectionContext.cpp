/*
 * Turns the state of a peer connection into text for logs and judges how far the height a peer
 * claims is to be believed. The two claim functions only read the context and compare its times
 * with one the caller passes in, which must come from steadyNow.
 */
#include "p2p/QuorvaneConnectionContext.h"

#include <chrono>

#include "common/StringTools.h"

namespace Quorvane {

std::string getProtocolStateString(QuorvaneConnectionContext::State state) {
  switch (state) {
  case QuorvaneConnectionContext::state_befor_handshake:
    return "state_befor_handshake";
  case QuorvaneConnectionContext::state_synchronizing:
    return "state_synchronizing";
  case QuorvaneConnectionContext::state_idle:
    return "state_idle";
  case QuorvaneConnectionContext::state_normal:
    return "state_normal";
  case QuorvaneConnectionContext::state_sync_required:
    return "state_sync_required";
  case QuorvaneConnectionContext::state_pool_sync_required:
    return "state_pool_sync_required";
  case QuorvaneConnectionContext::state_shutdown:
    return "state_shutdown";
  }
  return "unknown";
}

uint64_t QuorvaneConnectionContext::steadyNow() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

uint32_t countedClaim(const QuorvaneConnectionContext& context, uint32_t claim, uint32_t ourHeight, uint64_t nowNs) {
  if (claim <= ourHeight) {
    return claim;
  }
  uint64_t backed = context.lastBackingTime;
  // The window is 30000 ms times 1000000, so 30 seconds in nanoseconds: a block taken at 100 s
  // backs the claim up to and including 130 s. The order test comes first because the unsigned
  // difference would wrap if backed were later than nowNs.
  if (backed != 0 && nowNs >= backed && nowNs - backed <= CLAIM_BACKING_WINDOW_MS * 1000000) {
    return claim;
  }
  return ourHeight;
}

bool claimUnbacked(const QuorvaneConnectionContext& context, uint32_t ourHeight, uint64_t nowNs, uint64_t windowNs) {
  uint64_t asked = context.chainRequestTime;
  // An unchanged delivery count means nothing asked for has come since the request.
  return context.remoteBlockchainHeight > ourHeight && asked != 0 && nowNs >= asked && nowNs - asked > windowNs &&
         context.deliveries == context.chainRequestDeliveries;
}

std::string connectionPrefix(const QuorvaneConnectionContext& context) {
  return "[" + Common::ipAddressToText(context.remoteIp) + ":" + std::to_string(context.remotePort) +
         (context.isIncoming ? " INC" : " OUT") + "] ";
}

} // namespace Quorvane
