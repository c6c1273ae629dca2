#pragma once

// A reader of the operations a target takes from its input.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "chain/BinaryArray.h"

namespace Quorvane {
namespace Fuzz {

// Takes an input apart front to back; past its end every read gives zeros or nothing.
class InputReader {
public:
  InputReader(const uint8_t* data, size_t size) : data(data), size(size) {}

  bool empty() const { return position >= size; }

  uint8_t byte() { return position < size ? data[position++] : 0; }

  uint16_t word() {
    uint16_t low = byte();
    return static_cast<uint16_t>(low | byte() << 8);
  }

  BinaryArray bytes(size_t count) {
    count = std::min(count, size - std::min(size, position));
    BinaryArray result(data + position, data + position + count);
    position += count;
    return result;
  }

  // A length of two bytes, then that many bytes.
  BinaryArray sized() { return bytes(word()); }

private:
  const uint8_t* data;
  size_t size;
  size_t position = 0;
};

// Xors the byte at the offset (taken modulo the length) with the mask, so that a target can
// damage a well-formed message in any one place.
inline void damage(BinaryArray& bytes, uint16_t offset, uint8_t mask) {
  if (!bytes.empty()) {
    bytes[offset % bytes.size()] ^= mask;
  }
}

} // namespace Fuzz
} // namespace Quorvane
