#pragma once

#include <cstddef>

namespace Common {

// A sink of bytes. Implementations never throw from writeSome for a failed sink; the
// exact-length functions of StreamTools.h turn a short write into an error.
class IOutputStream {
public:
  virtual ~IOutputStream() = default;
  // Consumes at most size bytes and returns how many it took; 0 means nothing could be
  // written.
  virtual size_t writeSome(const void* data, size_t size) = 0;
};

} // namespace Common
