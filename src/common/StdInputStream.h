#pragma once

#include <istream>

#include "common/IInputStream.h"

namespace Common {

// Reads from a standard stream that the caller owns and keeps alive.
class StdInputStream : public IInputStream {
public:
  explicit StdInputStream(std::istream& in);
  StdInputStream& operator=(const StdInputStream&) = delete;
  size_t readSome(void* data, size_t size) override;

private:
  std::istream& in;
};

} // namespace Common
