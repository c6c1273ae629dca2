#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/IInputStream.h"

namespace Quorvane {

// Passes reads through to another stream while counting them, and never reads past a
// bound given by the owner. Readers use `remaining` to refuse an announced length or
// count that the data cannot hold before they allocate for it. With the default bound
// the length of the source is unknown and `remaining` only says how far the bound is.
class BoundedInputStream final : public Common::IInputStream {
public:
  static constexpr uint64_t UNKNOWN_SIZE = std::numeric_limits<uint64_t>::max();

  explicit BoundedInputStream(Common::IInputStream& source, uint64_t availableBytes = UNKNOWN_SIZE)
      : source(source), available(availableBytes), bounded(availableBytes != UNKNOWN_SIZE) {
  }
  BoundedInputStream& operator=(const BoundedInputStream&) = delete;

  size_t readSome(void* data, size_t size) override {
    if (size > available) {
      size = static_cast<size_t>(available);
    }
    size_t count = source.readSome(data, size);
    available -= count;
    return count;
  }

  uint64_t remaining() const {
    return available;
  }

  bool sizeKnown() const {
    return bounded;
  }

private:
  Common::IInputStream& source;
  uint64_t available;
  bool bounded;
};

} // namespace Quorvane
