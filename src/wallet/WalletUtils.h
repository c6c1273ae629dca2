#pragma once

#include <string>

#include "crypto/CryptoTypes.h"

namespace Quorvane {

// Throws std::system_error with wallet error 4 ("The password is wrong") and `message`
// unless the secret key is a reduced scalar whose public key is `expectedPublicKey`.
void ensureKeysMatch(const Crypto::SecretKey& secretKey, const Crypto::PublicKey& expectedPublicKey,
    const std::string& message);

}
