#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/CryptoTypes.h"

namespace Quorvane {

// Counters and pool lookups of the node's block chain. Same thread rules as ICore.
class ICoreInformation {
public:
  virtual ~ICoreInformation() {}

  virtual size_t getPoolTransactionCount() const = 0;
  // Blocks held by the alternative branches.
  virtual size_t getAlternativeBlockCount() const = 0;
  virtual bool hasPoolTransaction(const Crypto::Hash& transactionHash) const = 0;
};

} // namespace Quorvane
