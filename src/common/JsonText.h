#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Common {

// The text forms of JSON scalars exactly as JsonValue writes them, for writers that produce
// an answer without building a value tree. Each appends to the text.

// Quoted; the quote, the backslash and control characters escaped, the short escapes where
// they exist and \u00xx for the others; every other byte as it is.
void appendJsonString(std::string& text, std::string_view value);
void appendJsonInteger(std::string& text, std::int64_t value);
// Fixed notation with up to 11 decimals, or the shortest exact form where that would not read
// back as the same value. NaN and infinities throw std::runtime_error "JsonValue real is not
// finite".
void appendJsonReal(std::string& text, double value);
// Quoted lowercase hexadecimal digits of the bytes.
void appendJsonHex(std::string& text, const void* data, std::size_t size);

}
