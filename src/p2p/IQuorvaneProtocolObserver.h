#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane {

// Told of the network's view of the chain by the protocol handler; called without locks,
// on whatever thread made the change.
class IQuorvaneProtocolObserver {
public:
  virtual ~IQuorvaneProtocolObserver() = default;

  virtual void onPeerCountChanged(size_t count) { (void)count; }
  virtual void onObservedHeightChanged(uint32_t height) { (void)height; }
  // The top block index at the moment the node first became synchronized.
  virtual void onBlockchainSynchronized(uint32_t topIndex) { (void)topIndex; }
};

} // namespace Quorvane
