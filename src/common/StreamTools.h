#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {

class IInputStream;
class IOutputStream;

// Exact-length reads and writes: a source that runs dry throws std::runtime_error
// "Failed to read from IInputStream", a sink that refuses bytes throws
// "Failed to write to IOutputStream". Bytes moved before the failure stay moved.
void read(IInputStream& in, void* data, size_t size);
void read(IInputStream& in, uint8_t& value);
void write(IOutputStream& out, const void* data, size_t size);
void write(IOutputStream& out, uint8_t value);

// Unsigned LEB128, shortest form only. A value too wide for the target throws
// "readVarint, value overflow", a redundant trailing zero byte throws
// "readVarint, invalid value representation"; the target is assigned only on success.
void readVarint(IInputStream& in, uint8_t& value);
void readVarint(IInputStream& in, uint16_t& value);
void readVarint(IInputStream& in, uint32_t& value);
void readVarint(IInputStream& in, uint64_t& value);
void writeVarint(IOutputStream& out, uint64_t value);

// The varint form of value as a byte string.
std::string encodeVarintToString(uint64_t value);

} // namespace Common
