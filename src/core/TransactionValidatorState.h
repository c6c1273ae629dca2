#pragma once

#include <unordered_set>

#include "crypto/CryptoTypes.h"

namespace Quorvane {

// The key images spent by one transaction or by one block. Validation builds it, chain
// segments keep its key images with the block, and the pool merges the states of its
// transactions so that no two of them spend one output.
struct TransactionValidatorState {
  std::unordered_set<Crypto::KeyImage> spentKeyImages;
};

} // namespace Quorvane
