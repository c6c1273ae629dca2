#pragma once

#include <cstddef>

namespace Common {

// A source of bytes. Implementations never throw from readSome for end of data; the
// exact-length functions of StreamTools.h turn a short read into an error.
class IInputStream {
public:
  virtual ~IInputStream() = default;
  // Copies at most size bytes into data and returns how many it copied; 0 means
  // nothing more can be read (end of data or a failed source).
  virtual size_t readSome(void* data, size_t size) = 0;
};

} // namespace Common
