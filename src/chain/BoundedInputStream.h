#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "common/IInputStream.h"

namespace Quorvane {

// Passes reads through to another stream while counting them, and never reads past a
// bound given by the owner. The readers of this folder use it to refuse an announced
// length or count that the data cannot hold before they allocate for it. Without a bound
// the length of the source is unknown, and `readBytes` lets memory grow only with the
// bytes that really arrive. Reads made on the source behind its back only make the bound
// looser, never wrong.
class BoundedInputStream final : public Common::IInputStream {
public:
  static constexpr uint64_t UNKNOWN_SIZE = std::numeric_limits<uint64_t>::max();

  explicit BoundedInputStream(Common::IInputStream& source, uint64_t availableBytes = UNKNOWN_SIZE)
      : source(source), available(availableBytes), bounded(availableBytes != UNKNOWN_SIZE) {}
  BoundedInputStream& operator=(const BoundedInputStream&) = delete;

  size_t readSome(void* data, size_t size) override {
    if (size > available) {
      size = static_cast<size_t>(available);
    }
    size_t count = source.readSome(data, size);
    available -= count;
    consumedBytes += count;
    return count;
  }

  // The bytes read through this stream so far.
  uint64_t consumed() const { return consumedBytes; }

  // Throws "Failed to read from IInputStream", the error of the short read to come, when
  // fewer than size bytes can remain.
  void checkAvailable(uint64_t size) const;

  // Exactly length bytes; the same error when the data ends first.
  std::string readBytes(uint64_t length);

private:
  Common::IInputStream& source;
  uint64_t available;
  uint64_t consumedBytes = 0;
  bool bounded;
};

} // namespace Quorvane
