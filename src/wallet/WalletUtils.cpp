#include "wallet/WalletUtils.h"

#include <system_error>

#include "crypto/Keys.h"
#include "wallet/WalletErrors.h"

namespace Quorvane {

void ensureKeysMatch(const Crypto::SecretKey& secretKey, const Crypto::PublicKey& expectedPublicKey,
    const std::string& message) {
  Crypto::PublicKey derived;
  if (!Crypto::secretKeyToPublicKey(secretKey, derived) || derived != expectedPublicKey) {
    error::throwWalletError(error::WRONG_PASSWORD, message);
  }
}

}
