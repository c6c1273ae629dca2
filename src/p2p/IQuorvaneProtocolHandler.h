#pragma once

#include <cstdint>

#include "chain/BinaryArray.h"
#include "p2p/IQuorvaneProtocol.h"
#include "p2p/IQuorvaneProtocolQuery.h"
#include "p2p/P2pProtocolTypes.h"
#include "p2p/QuorvaneConnectionContext.h"

namespace Quorvane {

class IP2pEndpoint;

// The chain half of the peer-to-peer node as the node server, the RPC server and the
// in-process node hold it. The node server calls everything but the broadcasts and
// queries on its dispatcher thread.
class IQuorvaneProtocolHandler : public IQuorvaneProtocol, public IQuorvaneProtocolQuery {
public:
  // Null attaches the built-in no-op endpoint.
  virtual void setP2pEndpoint(IP2pEndpoint* endpoint) = 0;

  // Every packet that is not one of the node server's own commands. Sets handled false for
  // an id it does not know, and then returns 0.
  virtual int handleNotification(bool isNotify, uint32_t command, const BinaryArray& in, BinaryArray& out,
                                 QuorvaneConnectionContext& context, bool& handled) = 0;
  // The peer's chain position from a handshake (initial) or a timed sync.
  virtual bool process_payload_sync_data(const SyncPayload& payload, QuorvaneConnectionContext& context,
                                         bool initial) = 0;
  virtual bool getSyncPayload(SyncPayload& payload) = 0;
  // After the node server moved the context from state_sync_required to
  // state_synchronizing.
  virtual bool startSync(QuorvaneConnectionContext& context) = 0;
  virtual void requestTxPool(QuorvaneConnectionContext& context) = 0;
  virtual void onConnectionClosed(QuorvaneConnectionContext& context) = 0;
  // Counts the peers' claims afresh: one whose backing has lapsed stops counting. Called by
  // the node server every second or so.
  virtual void refreshClaims() = 0;
  // Called when the node server stops; any thread.
  virtual void stop() = 0;
  // The largest cumulative size the chain accepts for a block at the index, or at the next
  // index when that is greater (0: the largest block it accepts now); the receive limits of
  // the messages that carry blocks and transactions are sized from it.
  virtual uint64_t largestAcceptedBlockSize(uint32_t index) const = 0;
};

} // namespace Quorvane
