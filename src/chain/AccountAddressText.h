#pragma once

#include <cstdint>
#include <string>

#include "chain/ChainRecords.h"

namespace Quorvane {

// The Base58 text of an address under any prefix: varint prefix, spend public key, view public
// key and a 4-byte checksum.
std::string getAccountAddressAsString(uint64_t prefix, const AccountAddress& address);

// Decodes an address text of any prefix, which is handed back for the caller to judge. True only
// when the checksum matches, exactly two keys follow the prefix and both are valid points.
bool parseAccountAddressString(uint64_t& prefix, AccountAddress& address, const std::string& text);

} // namespace Quorvane
