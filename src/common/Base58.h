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

} // namespace Base58

} // namespace Common
