#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane {

class IQuorvaneProtocolObserver;

// The protocol handler's view of the network; callable from any thread.
class IQuorvaneProtocolQuery {
public:
  virtual ~IQuorvaneProtocolQuery() = default;

  // True when added, false when already registered.
  virtual bool addObserver(IQuorvaneProtocolObserver* observer) = 0;
  // True when removed, false when not registered.
  virtual bool removeObserver(IQuorvaneProtocolObserver* observer) = 0;
  virtual uint32_t observedHeight() const = 0;
  // The greatest height any peer has announced.
  virtual uint32_t localHeight() const = 0;
  virtual size_t peerCount() const = 0;
  virtual bool isSynchronized() const = 0;
};

} // namespace Quorvane
