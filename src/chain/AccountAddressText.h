#pragma once

#include <cstdint>
#include <string>

#include "chain/ChainRecords.h"

namespace Quorvane {

// An address text is the Base58 of the varint tag, the data and the first 4 bytes of the fast
// hash of both. The decoder never throws; on false its outputs hold partial results.
std::string encodeAddress(uint64_t tag, const std::string& data);
// False for any text that is not a well-formed address with a matching checksum.
bool decodeAddress(const std::string& text, uint64_t& tag, std::string& data);

// The Base58 text of an address under any prefix: varint prefix, spend public key, view public
// key and a 4-byte checksum.
std::string getAccountAddressAsString(uint64_t prefix, const AccountAddress& address);

// Decodes an address text of any prefix, which is handed back for the caller to judge. True only
// when the checksum matches, exactly two keys follow the prefix and both are valid points.
bool parseAccountAddressString(uint64_t& prefix, AccountAddress& address, const std::string& text);

} // namespace Quorvane
