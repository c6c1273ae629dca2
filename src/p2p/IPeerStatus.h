#pragma once

#include <cstddef>

namespace Quorvane {

class PeerListStore;

// What the node's RPC server reads of the peer-to-peer node (its connection counts and peer
// lists) and the one thing it asks of it, the stop. The node server implements it. On the
// node server's dispatcher thread; signalStop from any thread.
class IPeerStatus {
public:
  // Every connection, incoming and outgoing, hand-shaken or not.
  virtual size_t connectionCount() const = 0;
  virtual size_t outgoingConnectionCount() const = 0;
  virtual const PeerListStore& peerListStore() const = 0;
  virtual bool signalStop() = 0;

protected:
  ~IPeerStatus() = default;
};

} // namespace Quorvane
