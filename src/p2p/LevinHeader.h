#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane {

constexpr uint64_t LEVIN_SIGNATURE = 0x0101010101012101;
constexpr size_t LEVIN_HEADER_SIZE = 33;
constexpr uint32_t LEVIN_PACKET_REQUEST = 1;
constexpr uint32_t LEVIN_PACKET_RESPONSE = 2;
constexpr uint32_t LEVIN_PROTOCOL_VERSION = 1;
// The return code of a reply to a request that no handler took.
constexpr int32_t LEVIN_ERROR_CONNECTION_HANDLER_NOT_DEFINED = -6;
// The largest body any packet may announce.
constexpr uint64_t LEVIN_MAX_BODY_SIZE = 100000000;

// The fixed 33-byte packet header, every integer little-endian.
struct LevinHeader {
  uint64_t signature = LEVIN_SIGNATURE;
  uint64_t bodySize = 0;
  uint8_t returnData = 0;
  uint32_t command = 0;
  int32_t returnCode = 0;
  uint32_t flags = 0;
  uint32_t protocolVersion = LEVIN_PROTOCOL_VERSION;
};

LevinHeader readLevinHeader(const uint8_t* bytes);
void writeLevinHeader(const LevinHeader& header, uint8_t* bytes);

// Throws std::runtime_error "Levin signature mismatch", or "Levin packet size is too big"
// when the body exceeds the limit (never more than LEVIN_MAX_BODY_SIZE). The return code
// and the protocol version are not examined.
void checkLevinHeader(const LevinHeader& header, uint64_t bodyLimit);

} // namespace Quorvane
