#pragma once

#include <cstdint>

namespace Quorvane {

// The clock that pool expiry reads, so that tests can drive it by hand.
class ITimeProvider {
public:
  // Seconds since the Unix epoch.
  virtual uint64_t now() = 0;
  virtual ~ITimeProvider() = default;
};

} // namespace Quorvane
