#pragma once

#include <ostream>

#include "common/IOutputStream.h"

namespace Common {

// Writes to a standard stream that the caller owns and keeps alive. A stream that has
// failed takes nothing: once its fail or bad bit is set every write reports 0.
class StdOutputStream : public IOutputStream {
public:
  explicit StdOutputStream(std::ostream& out);
  StdOutputStream& operator=(const StdOutputStream&) = delete;
  size_t writeSome(const void* data, size_t size) override;

private:
  std::ostream& out;
};

} // namespace Common
