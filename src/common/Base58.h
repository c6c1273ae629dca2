#pragma once

#include <cstdint>
#include <string>

namespace Common {

// Base58 as a block code: every 8 bytes become 11 characters (a shorter last block
// fewer), so the text length follows from the byte length alone. Byte strings travel in
// std::string. The decoders never throw; on false their outputs hold partial results.
namespace Base58 {

std::string encode(const std::string& data);
bool decode(const std::string& text, std::string& data);

// An address is the varint tag, the data and the first 4 bytes of the fast hash of both.
std::string encodeAddress(uint64_t tag, const std::string& data);
// False for any text that is not a well-formed address with a matching checksum.
bool decodeAddress(const std::string& text, uint64_t& tag, std::string& data);

} // namespace Base58

} // namespace Common
