#include "chain/BoundedInputStream.h"

#include <algorithm>
#include <stdexcept>

#include "common/StreamTools.h"

namespace Quorvane {

namespace {

// Without a known size a long byte string is read in growing steps, so that a hostile
// length costs at most about twice the bytes that really arrive.
constexpr size_t firstReadStep = 64 * 1024;

} // namespace

void BoundedInputStream::checkAvailable(uint64_t size) const {
  if (size > available) {
    throw std::runtime_error("Failed to read from IInputStream");
  }
}

std::string BoundedInputStream::readBytes(uint64_t length) {
  checkAvailable(length);
  std::string bytes;
  if (bounded || length <= firstReadStep) {
    bytes.resize(static_cast<size_t>(length));
    Common::read(*this, &bytes[0], bytes.size());
    return bytes;
  }
  size_t filled = 0;
  while (filled < length) {
    size_t step = static_cast<size_t>(std::min<uint64_t>(length - filled, std::max(filled, firstReadStep)));
    bytes.resize(filled + step);
    Common::read(*this, &bytes[filled], step);
    filled += step;
  }
  return bytes;
}

} // namespace Quorvane
