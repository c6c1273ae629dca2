#pragma once

// The records that chain segments keep per block, per transaction and per key output, and
// that cross the segment interface. Their serialize walks fix the form of a memory
// segment's file and of the database segment's values.

#include <cstdint>
#include <map>
#include <vector>

#include "chain/BinaryArray.h"
#include "chain/ChainRecords.h"
#include "chain/ISerializer.h"
#include "core/TransactionValidatorState.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

struct CachedBlockInfo {
  Crypto::Hash blockHash = {};
  uint64_t timestamp = 0;
  // From the genesis block up to and including this block.
  uint64_t cumulativeDifficulty = 0;
  uint64_t alreadyGeneratedCoins = 0;
  // Miner transactions included.
  uint64_t alreadyGeneratedTransactions = 0;
  uint32_t blockSize = 0;
};

struct CachedTransactionInfo {
  uint32_t blockIndex = 0;
  // 0 for the miner transaction, then the block's transactions in order; below 65536.
  uint32_t transactionIndex = 0;
  Crypto::Hash transactionHash = {};
  uint64_t unlockTime = 0;
  std::vector<OutputTarget> outputs;
  // The global index of every key output, in output order.
  std::vector<uint32_t> globalIndexes;
};

// The position of one output in the chain, packed into 64 bits: block index in bits 0-31,
// transaction index within the block in bits 32-47, output index within the transaction
// in bits 48-63.
struct PackedOutIndex {
  uint64_t packedValue = 0;

  PackedOutIndex() = default;
  explicit PackedOutIndex(uint64_t value) : packedValue(value) {}
  PackedOutIndex(uint32_t blockIndex, uint16_t transactionIndex, uint16_t outputIndex)
      : packedValue(uint64_t{blockIndex} | uint64_t{transactionIndex} << 32 | uint64_t{outputIndex} << 48) {}

  uint32_t blockIndex() const { return static_cast<uint32_t>(packedValue); }
  uint16_t transactionIndex() const { return static_cast<uint16_t>(packedValue >> 32); }
  uint16_t outputIndex() const { return static_cast<uint16_t>(packedValue >> 48); }
};

inline bool operator==(const PackedOutIndex& left, const PackedOutIndex& right) {
  return left.packedValue == right.packedValue;
}
inline bool operator!=(const PackedOutIndex& left, const PackedOutIndex& right) {
  return !(left == right);
}

// Everything pushBlock needs, besides the parsed block and transactions, to push a block
// again into another segment.
struct PushedBlockInfo {
  RawBlock rawBlock;
  TransactionValidatorState validatorState;
  uint32_t blockSize = 0;
  // Of this block alone.
  uint64_t generatedCoins = 0;
  uint64_t blockDifficulty = 0;
};

enum class ExtractOutputKeysResult { SUCCESS = 0, INVALID_GLOBAL_INDEX = 1, OUTPUT_LOCKED = 2 };

// What the database segment keeps per key output.
struct KeyOutputInfo {
  Crypto::PublicKey publicKey = {};
  Crypto::Hash transactionHash = {};
  uint64_t unlockTime = 0;
  uint16_t outputIndex = 0;
};

// What the database segment keeps per transaction.
struct ExtendedTransactionInfo : CachedTransactionInfo {
  // The global indexes of the transaction's key outputs, by amount.
  std::map<uint64_t, std::vector<uint32_t>> amountToKeyIndexes;
};

void serialize(CachedBlockInfo& info, ISerializer& serializer);
void serialize(CachedTransactionInfo& info, ISerializer& serializer);
void serialize(KeyOutputInfo& info, ISerializer& serializer);
void serialize(ExtendedTransactionInfo& info, ISerializer& serializer);

} // namespace Quorvane
