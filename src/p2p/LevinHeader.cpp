/*
 * Converts the Levin header between its 33-byte wire form and LevinHeader, and checks a received
 * one. Reading and writing use the same fixed offsets, byte by byte, so the result depends neither
 * on struct padding nor on the host's byte order.
 */
#include "p2p/LevinHeader.h"

#include <algorithm>
#include <stdexcept>

namespace Quorvane {

namespace {

uint64_t readLittleEndian(const uint8_t* bytes, size_t width) {
  uint64_t value = 0;
  // Starts at the highest byte: 01 02 with width 2 gives 0x02, then 0x0201.
  for (size_t i = width; i > 0; --i) {
    value = (value << 8) | bytes[i - 1];
  }
  return value;
}

void writeLittleEndian(uint8_t* bytes, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

} // namespace

LevinHeader readLevinHeader(const uint8_t* bytes) {
  LevinHeader header;
  header.signature = readLittleEndian(bytes, 8);
  header.bodySize = readLittleEndian(bytes + 8, 8);
  // The one-byte field shifts what follows to odd offsets: 17, 21, 25 and 29.
  header.returnData = bytes[16];
  header.command = static_cast<uint32_t>(readLittleEndian(bytes + 17, 4));
  header.returnCode = static_cast<int32_t>(static_cast<uint32_t>(readLittleEndian(bytes + 21, 4)));
  header.flags = static_cast<uint32_t>(readLittleEndian(bytes + 25, 4));
  header.protocolVersion = static_cast<uint32_t>(readLittleEndian(bytes + 29, 4));
  return header;
}

void writeLevinHeader(const LevinHeader& header, uint8_t* bytes) {
  writeLittleEndian(bytes, header.signature, 8);
  writeLittleEndian(bytes + 8, header.bodySize, 8);
  bytes[16] = header.returnData;
  writeLittleEndian(bytes + 17, header.command, 4);
  writeLittleEndian(bytes + 21, static_cast<uint32_t>(header.returnCode), 4);
  writeLittleEndian(bytes + 25, header.flags, 4);
  writeLittleEndian(bytes + 29, header.protocolVersion, 4);
}

void checkLevinHeader(const LevinHeader& header, uint64_t bodyLimit) {
  if (header.signature != LEVIN_SIGNATURE) {
    throw std::runtime_error("Levin signature mismatch");
  }
  // A limit above LEVIN_MAX_BODY_SIZE is cut to it; a body exactly at the limit passes.
  if (header.bodySize > std::min(bodyLimit, LEVIN_MAX_BODY_SIZE)) {
    throw std::runtime_error("Levin packet size is too big");
  }
}

} // namespace Quorvane
