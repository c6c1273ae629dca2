/*
 * Converts between bytes and lowercase hex text, high digit first, for comparing hashes as
 * readable strings.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestHex {

inline std::string toHex(const void* data, size_t size) {
  static const char DIGITS[] = "0123456789abcdef";
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += DIGITS[bytes[i] >> 4];
    text += DIGITS[bytes[i] & 15];
  }
  return text;
}

// T::data must be an array member: sizeof on a pointer would give the pointer's size.
template <class T> std::string toHex(const T& value) {
  return toHex(value.data, sizeof(value.data));
}

// Uppercase digits throw too. The pair "a0" becomes 10 << 4 | 0 = 160.
inline std::vector<uint8_t> fromHex(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    throw std::invalid_argument("bad hex digit in a test vector");
  };
  std::vector<uint8_t> bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
  }
  return bytes;
}

} // namespace TestHex
