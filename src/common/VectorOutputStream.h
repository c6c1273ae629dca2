#pragma once

#include <cstdint>
#include <vector>

#include "common/IOutputStream.h"

namespace Common {

// Appends to a byte vector that the caller owns and keeps alive.
class VectorOutputStream : public IOutputStream {
public:
  explicit VectorOutputStream(std::vector<uint8_t>& out);
  VectorOutputStream& operator=(const VectorOutputStream&) = delete;
  size_t writeSome(const void* data, size_t size) override;

private:
  std::vector<uint8_t>& out;
};

} // namespace Common
