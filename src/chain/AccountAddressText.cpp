#include "chain/AccountAddressText.h"

#include <cstring>

#include "common/Base58.h"
#include "crypto/Keys.h"

namespace Quorvane {

std::string getAccountAddressAsString(uint64_t prefix, const AccountAddress& address) {
  std::string keys(reinterpret_cast<const char*>(address.spendPublicKey.data), sizeof(address.spendPublicKey.data));
  keys.append(reinterpret_cast<const char*>(address.viewPublicKey.data), sizeof(address.viewPublicKey.data));
  return Common::Base58::encodeAddress(prefix, keys);
}

bool parseAccountAddressString(uint64_t& prefix, AccountAddress& address, const std::string& text) {
  uint64_t decodedPrefix;
  std::string keys;
  if (!Common::Base58::decodeAddress(text, decodedPrefix, keys)) {
    return false;
  }

  AccountAddress parsed;
  if (keys.size() != sizeof(parsed.spendPublicKey.data) + sizeof(parsed.viewPublicKey.data)) {
    return false;
  }
  std::memcpy(parsed.spendPublicKey.data, keys.data(), sizeof(parsed.spendPublicKey.data));
  std::memcpy(parsed.viewPublicKey.data, keys.data() + sizeof(parsed.spendPublicKey.data),
              sizeof(parsed.viewPublicKey.data));
  if (!Crypto::checkKey(parsed.spendPublicKey) || !Crypto::checkKey(parsed.viewPublicKey)) {
    return false;
  }

  prefix = decodedPrefix;
  address = parsed;
  return true;
}

} // namespace Quorvane
