#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <boost/uuid/uuid.hpp>

#include "chain/BinaryArray.h"
#include "p2p/QuorvaneConnectionContext.h"

namespace Quorvane {

// What the chain protocol handler needs of the peer-to-peer node: queueing notifications to
// peers and walking the connections. The node server implements it. Everything but
// relayToAllAsync must be called on the node server's dispatcher thread.
class IP2pEndpoint {
public:
  // Queues a notification on every connection that completed its handshake and is
  // synchronizing or in step, except the one given (none when null).
  virtual void relayToAll(int32_t command, const BinaryArray& body, const boost::uuids::uuid* except) = 0;
  // Queues a notification on the connection of the context; false when it is gone.
  virtual bool notifyPeer(int32_t command, const BinaryArray& body, const QuorvaneConnectionContext& context) = 0;
  // Every connection, incoming and outgoing, hand-shaken or not.
  virtual size_t connectionCount() const = 0;
  // Calls the function for every connection with its peer id; the function must not add or
  // remove connections.
  virtual void forEachConnection(const std::function<void(QuorvaneConnectionContext&, uint64_t)>& visit) = 0;
  // relayToAll with no connection skipped, run later on the node's thread; any thread.
  virtual void relayToAllAsync(int32_t command, const BinaryArray& body) = 0;

protected:
  ~IP2pEndpoint() = default;
};

// The endpoint in place while no node server is attached: sends go nowhere and a
// notification to a peer reports success.
class p2p_endpoint_stub : public IP2pEndpoint {
public:
  void relayToAll(int32_t, const BinaryArray&, const boost::uuids::uuid*) override {}
  bool notifyPeer(int32_t, const BinaryArray&, const QuorvaneConnectionContext&) override { return true; }
  size_t connectionCount() const override { return 0; }
  void forEachConnection(const std::function<void(QuorvaneConnectionContext&, uint64_t)>&) override {}
  void relayToAllAsync(int32_t, const BinaryArray&) override {}
};

} // namespace Quorvane
