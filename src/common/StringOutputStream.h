#pragma once

#include <string>

#include "common/IOutputStream.h"

namespace Common {

// Appends to a string that the caller owns and keeps alive.
class StringOutputStream : public IOutputStream {
public:
  explicit StringOutputStream(std::string& out);
  StringOutputStream& operator=(const StringOutputStream&) = delete;
  size_t writeSome(const void* data, size_t size) override;

private:
  std::string& out;
};

} // namespace Common
