#pragma once

#include <cstddef>
#include <list>

#include "p2p/P2pProtocolTypes.h"

namespace Quorvane {

// What the node's RPC server reads of the peer-to-peer node (its connection counts and peer
// lists) and the one thing it asks of it, the stop. The node server implements it. On the
// node server's dispatcher thread; signalStop from any thread.
class IPeerStatus {
public:
  // Every connection, incoming and outgoing, hand-shaken or not.
  virtual size_t connectionCount() const = 0;
  virtual size_t outgoingConnectionCount() const = 0;
  virtual size_t whitePeerCount() const = 0;
  virtual size_t grayPeerCount() const = 0;
  // Copies of the peer lists, newest first.
  virtual std::list<PeerEntry> whitePeers() const = 0;
  virtual std::list<PeerEntry> grayPeers() const = 0;
  virtual bool signalStop() = 0;

protected:
  ~IPeerStatus() = default;
};

} // namespace Quorvane
