#pragma once

// Constants and the packed size of the key-value binary storage, shared by its writer and
// its reader. All multi-byte numbers of the storage are little-endian.

#include <cstddef>
#include <cstdint>

#include "chain/BinaryArray.h"

namespace Common {
class IInputStream;
}

namespace Quorvane {
namespace KVBinary {

constexpr uint32_t SIGNATURE_A = 0x01011101;
constexpr uint32_t SIGNATURE_B = 0x01020101;
constexpr uint8_t FORMAT_VERSION = 1;
constexpr size_t HEADER_SIZE = 9;

enum : uint8_t {
  TYPE_INT64 = 1,
  TYPE_INT32 = 2,
  TYPE_INT16 = 3,
  TYPE_INT8 = 4,
  TYPE_UINT64 = 5,
  TYPE_UINT32 = 6,
  TYPE_UINT16 = 7,
  TYPE_UINT8 = 8,
  TYPE_DOUBLE = 9,
  TYPE_STRING = 10,
  TYPE_BOOL = 11,
  TYPE_OBJECT = 12,
  TYPE_ARRAY = 13,
  ARRAY_FLAG = 0x80
};

// The largest length or count a packed size holds.
constexpr uint64_t MAX_PACKED_SIZE = 4611686018427387903ULL;

// Appends value × 4 plus a 2-bit mark telling its width: 1, 2, 4 or 8 bytes. A value above
// MAX_PACKED_SIZE throws "failed to pack varint - too big amount".
void writePackedSize(BinaryArray& out, uint64_t value);

uint64_t readPackedSize(Common::IInputStream& in);

} // namespace KVBinary
} // namespace Quorvane
