#pragma once

// Hashes of byte forms and the proof-of-work test. The hash of a record's binary form is
// computeObjectHash (BinaryConversions.h); the merge-mining leaf of a parent block's
// miner transaction is getBaseTransactionHash (ChainSerialization.h).

#include <cstdint>

#include "chain/BinaryArray.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

// The plain hash of the bytes, with no length in front: the hash of a transaction.
Crypto::Hash computeBinaryArrayHash(const BinaryArray& bytes);

// Whether hash × difficulty is below 2^256, the hash read as a little-endian number.
bool checkHash(const Crypto::Hash& hash, uint64_t difficulty);

} // namespace Quorvane
