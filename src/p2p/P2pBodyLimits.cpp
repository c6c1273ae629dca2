#include "p2p/P2pBodyLimits.h"

#include "p2p/QuorvaneProtocolMessages.h"

namespace Quorvane {

uint64_t p2pBodyLimit(uint32_t command, bool handshaken) {
  if (!handshaken) {
    return P2P_SMALL_BODY_LIMIT;
  }

  switch (command) {
  case NOTIFY_NEW_BLOCK::ID:
  case NOTIFY_NEW_TRANSACTIONS::ID:
  case NOTIFY_RESPONSE_GET_OBJECTS::ID:
    return P2P_BLOCK_BODY_LIMIT;
  case NOTIFY_REQUEST_GET_OBJECTS::ID:
    return P2P_OBJECT_REQUEST_BODY_LIMIT;
  case NOTIFY_REQUEST_CHAIN::ID:
    return P2P_CHAIN_REQUEST_BODY_LIMIT;
  case NOTIFY_RESPONSE_CHAIN_ENTRY::ID:
    return P2P_CHAIN_ENTRY_BODY_LIMIT;
  case NOTIFY_REQUEST_TX_POOL::ID:
    return P2P_TX_POOL_REQUEST_BODY_LIMIT;
  default:
    return P2P_SMALL_BODY_LIMIT;
  }
}

} // namespace Quorvane
