#pragma once

// An independent writer of the wire forms, for fixtures: key-value binary storages and Levin
// headers put together byte by byte from the format's definition, never by the code under
// test.

#include <cstdint>
#include <string>
#include <vector>

namespace WireFixtures {

using Bytes = std::string;

inline Bytes littleEndian(uint64_t value, size_t width) {
  Bytes out;
  for (size_t i = 0; i < width; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  return out;
}

inline Bytes hexBytes(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ') {
      digits.push_back(c);
    }
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The storage header: both signatures and version 1.
inline Bytes storageHeader() {
  return hexBytes("01 11 01 01 01 01 02 01 01");
}

// Counts and lengths below 64 take one byte: the value times four.
inline Bytes smallSize(size_t value) {
  return Bytes(1, static_cast<char>(value * 4));
}

// Any packed size: value times four plus the width mark.
inline Bytes packedSize(uint64_t value) {
  if (value < 64) {
    return littleEndian(value * 4, 1);
  }
  if (value < 16384) {
    return littleEndian(value * 4 + 1, 2);
  }
  if (value < 1073741824) {
    return littleEndian(value * 4 + 2, 4);
  }
  return littleEndian(value * 4 + 3, 8);
}

enum Type : uint8_t { UINT64 = 5, UINT32 = 6, UINT8 = 8, STRING = 10, OBJECT = 12, ARRAY_FLAG = 0x80 };

inline Bytes entry(const std::string& name, uint8_t type, const Bytes& value) {
  return Bytes(1, static_cast<char>(name.size())) + name + Bytes(1, static_cast<char>(type)) + value;
}

inline Bytes stringValue(const Bytes& value) {
  return packedSize(value.size()) + value;
}

// A section: its entry count and entries.
inline Bytes section(const std::vector<Bytes>& entries) {
  Bytes out = smallSize(entries.size());
  for (const Bytes& e : entries) {
    out += e;
  }
  return out;
}

inline Bytes storage(const std::vector<Bytes>& entries) {
  return storageHeader() + section(entries);
}

inline Bytes levinHeader(uint64_t bodySize, uint8_t returnData, uint32_t command, int32_t code, uint32_t flags,
                         uint32_t version = 1) {
  return hexBytes("01 21 01 01 01 01 01 01") + littleEndian(bodySize, 8) + Bytes(1, static_cast<char>(returnData)) +
         littleEndian(command, 4) + littleEndian(static_cast<uint32_t>(code), 4) + littleEndian(flags, 4) +
         littleEndian(version, 4);
}

inline std::vector<uint8_t> toVector(const Bytes& bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline Bytes toBytes(const std::vector<uint8_t>& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

} // namespace WireFixtures
