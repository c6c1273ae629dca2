#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Common {

std::vector<uint8_t> stringToBytes(const std::string& text);
std::string bytesToString(const std::vector<uint8_t>& bytes);

// Hex decoding is case-insensitive. The throwing forms are for text that must be valid
// (std::runtime_error "fromHex: invalid string size", "fromHex: invalid buffer size" or
// "fromHex: invalid character"); the bool forms are for checking user input. Either
// way, bytes decoded before a bad character stay written.
std::vector<uint8_t> fromHex(const std::string& text);
// Writes text.size() / 2 bytes at the start of a buffer of bufferSize bytes and returns
// that count; a larger buffer keeps its remaining bytes.
size_t fromHex(const std::string& text, void* data, size_t bufferSize);
// Appends the decoded bytes to data; it is not cleared first.
bool fromHex(const std::string& text, std::vector<uint8_t>& data);
// On success sets size to the count of bytes written; leaves it alone on failure.
bool fromHex(const std::string& text, void* data, size_t bufferSize, size_t& size);
uint8_t hexDigitValue(char character);

// Lowercase, two digits per byte.
std::string toHex(const std::vector<uint8_t>& bytes);
std::string toHex(const void* data, size_t size);

// An IPv4 address holds its first dotted component in the lowest byte.
std::string ipAddressToText(uint32_t ip);
// Text of the form a.b.c.d:port, each component 0-255 and the port 0-65535. Leading
// blanks and signs are tolerated and text after the port is ignored.
bool parseIpAndPort(const std::string& text, uint32_t& ip, uint32_t& port);

// d<days>.h<hh>.m<mm>.s<ss>, for peer listings.
std::string formatElapsed(uint64_t seconds);

} // namespace Common
