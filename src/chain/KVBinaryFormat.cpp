/*
 * Packs a length or count into 1, 2, 4 or 8 bytes and unpacks it again. The low two bits of the
 * first byte hold the base-2 logarithm of the width, so the reader learns from one byte how many
 * more to take.
 */
#include "chain/KVBinaryFormat.h"

#include <stdexcept>

#include "common/StreamTools.h"

namespace Quorvane {
namespace KVBinary {

namespace {

void appendLittleEndian(BinaryArray& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

} // namespace

void writePackedSize(BinaryArray& out, uint64_t value) {
  if (value <= 63) {
    appendLittleEndian(out, value << 2, 1);
  } else if (value <= 16383) {
    // For 300 this appends 1201, the bytes B1 04; readPackedSize finds mark 1, takes one more byte
    // and shifts 1201 back to 300.
    appendLittleEndian(out, (value << 2) | 1, 2);
  } else if (value <= 1073741823) {
    appendLittleEndian(out, (value << 2) | 2, 4);
  } else if (value <= MAX_PACKED_SIZE) {
    appendLittleEndian(out, (value << 2) | 3, 8);
  } else {
    throw std::runtime_error("failed to pack varint - too big amount");
  }
}

uint64_t readPackedSize(Common::IInputStream& in) {
  uint8_t first;
  Common::read(in, first);
  size_t width = size_t(1) << (first & 3);
  uint64_t value = first;
  if (width > 1) {
    uint8_t rest[7];
    Common::read(in, rest, width - 1);
    for (size_t i = 0; i + 1 < width; ++i) {
      value |= static_cast<uint64_t>(rest[i]) << (8 * (i + 1));
    }
  }
  return value >> 2;
}

} // namespace KVBinary
} // namespace Quorvane
