#pragma once

// The records that the core's queries hand out: those the node's RPC also carries live in
// chain/QueryRecords.h, so that the wallet side reads them without the core.

#include <cstdint>
#include <string>
#include <vector>

#include "chain/BinaryArray.h"
#include "chain/ChainRecords.h"
#include "chain/ISerializer.h"
#include "chain/QueryRecords.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

// The core keeps no statistics of its own: every value is zero and the text empty.
struct CoreStatistics {
  uint64_t transactionPoolSize = 0;
  uint64_t blockchainHeight = 0;
  uint64_t miningSpeed = 0;
  uint64_t alternativeBlockCount = 0;
  std::string topBlockHash;
};

} // namespace Quorvane
