#include "common/StdOutputStream.h"

namespace Common {

StdOutputStream::StdOutputStream(std::ostream& out) : out(out) {
}

size_t StdOutputStream::writeSome(const void* data, size_t size) {
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A stream with only its fail bit set silently drops what it is given, so any failure
  // means the bytes did not arrive.
  return out.fail() ? 0 : size;
}

} // namespace Common
