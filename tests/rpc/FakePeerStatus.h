#pragma once

#include <list>

#include "p2p/IPeerStatus.h"

namespace Quorvane {
namespace Testing {

// The peer-to-peer node as the RPC server sees it, with answers set by the test.
class FakePeerStatus : public IPeerStatus {
public:
  size_t connectionCount() const override { return connections; }
  size_t outgoingConnectionCount() const override { return outgoing; }
  size_t whitePeerCount() const override { return white.size(); }
  size_t grayPeerCount() const override { return gray.size(); }
  std::list<PeerEntry> whitePeers() const override { return white; }
  std::list<PeerEntry> grayPeers() const override { return gray; }
  bool signalStop() override {
    ++stops;
    return true;
  }

  size_t connections = 0;
  size_t outgoing = 0;
  std::list<PeerEntry> white;
  std::list<PeerEntry> gray;
  int stops = 0;
};

} // namespace Testing
} // namespace Quorvane
