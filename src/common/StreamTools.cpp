/*
 * Turns the partial transfers of the stream interfaces into exact ones and builds a
 * variable-length integer format on top. The buffer forms of read and write loop until every byte
 * has moved, and a transfer of zero bytes counts as failure. The varint code moves one byte at a
 * time through the single-byte forms, so stream failures reach its callers as the same exceptions.
 */
#include "common/StreamTools.h"

#include <limits>
#include <stdexcept>

#include "common/IInputStream.h"
#include "common/IOutputStream.h"
#include "common/StringOutputStream.h"

namespace Common {

namespace {

// Collects seven bits per byte, lowest group first, until a byte without the top bit. The bytes AC
// 02 give 0x2C + (2 << 7) = 44 + 256 = 300. For uint16_t the third byte has shift 14, leaving two
// bits, so it may be at most 3.
template <class T> void readVarintAs(IInputStream& in, T& value) {
  constexpr unsigned width = std::numeric_limits<T>::digits;
  T accumulated = 0;
  for (unsigned shift = 0;; shift += 7) {
    uint8_t byte;
    read(in, byte);
    // In the last possible position only the bits that still fit are allowed; such a
    // byte can never carry the continuation bit, so the loop always ends here.
    if (shift + 7 >= width && (byte >> (width - shift)) != 0) {
      throw std::runtime_error("readVarint, value overflow");
    }
    accumulated |= static_cast<T>(static_cast<T>(byte & 0x7F) << shift);
    if ((byte & 0x80) == 0) {
      // A final zero byte adds no bits, so 80 00 is refused as a longer spelling of 0, while a
      // lone 00 is valid.
      if (byte == 0 && shift != 0) {
        throw std::runtime_error("readVarint, invalid value representation");
      }
      break;
    }
  }
  value = accumulated;
}

} // namespace

void read(IInputStream& in, void* data, size_t size) {
  auto* destination = static_cast<uint8_t*>(data);
  while (size > 0) {
    // readSome may deliver fewer bytes than asked, so the loop advances by what arrived. A size of
    // 0 never touches the stream.
    size_t count = in.readSome(destination, size);
    if (count == 0) {
      throw std::runtime_error("Failed to read from IInputStream");
    }
    destination += count;
    size -= count;
  }
}

void read(IInputStream& in, uint8_t& value) {
  if (in.readSome(&value, 1) != 1) {
    throw std::runtime_error("Failed to read from IInputStream");
  }
}

void write(IOutputStream& out, const void* data, size_t size) {
  const auto* source = static_cast<const uint8_t*>(data);
  while (size > 0) {
    size_t count = out.writeSome(source, size);
    if (count == 0) {
      throw std::runtime_error("Failed to write to IOutputStream");
    }
    source += count;
    size -= count;
  }
}

void write(IOutputStream& out, uint8_t value) {
  if (out.writeSome(&value, 1) != 1) {
    throw std::runtime_error("Failed to write to IOutputStream");
  }
}

void readVarint(IInputStream& in, uint8_t& value) {
  readVarintAs(in, value);
}
void readVarint(IInputStream& in, uint16_t& value) {
  readVarintAs(in, value);
}
void readVarint(IInputStream& in, uint32_t& value) {
  readVarintAs(in, value);
}
void readVarint(IInputStream& in, uint64_t& value) {
  readVarintAs(in, value);
}

void writeVarint(IOutputStream& out, uint64_t value) {
  // Values below 0x80 take one byte and a full 64-bit value takes ten. Stopping as soon as the
  // rest fits in seven bits gives the shortest form, which readVarint requires.
  while (value >= 0x80) {
    write(out, static_cast<uint8_t>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  write(out, static_cast<uint8_t>(value));
}

std::string encodeVarintToString(uint64_t value) {
  std::string text;
  StringOutputStream stream(text);
  writeVarint(stream, value);
  return text;
}

} // namespace Common
