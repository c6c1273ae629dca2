#pragma once

#include <cstddef>

#include "common/IInputStream.h"

namespace Common {

// Reads from a buffer that the caller owns and keeps alive; the read position only grows.
class MemoryInputStream : public IInputStream {
public:
  MemoryInputStream(const void* buffer, size_t bufferSize);
  size_t readSome(void* data, size_t size) override;
  // True once every byte has been read; callers test it to refuse trailing bytes.
  bool endOfStream() const;

private:
  const char* buffer;
  size_t bufferSize;
  size_t position;
};

} // namespace Common
