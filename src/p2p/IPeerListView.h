#pragma once

#include <list>

#include "p2p/P2pProtocolTypes.h"

namespace Quorvane {

// The node server's two peer lists as copies, for an operator's listing. Call on the node
// server's dispatcher thread.
class IPeerListView {
public:
  virtual void copyPeerLists(std::list<PeerEntry>& white, std::list<PeerEntry>& gray) const = 0;

protected:
  ~IPeerListView() = default;
};

} // namespace Quorvane
