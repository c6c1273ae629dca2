#pragma once

// The detailed views of blocks and transactions that the core builds on request and the
// node RPC and the wallet's node access exchange. Members without a serialized form are
// marked; they keep their defaults on input.

#include <cstdint>
#include <variant>
#include <vector>

#include "chain/BinaryArray.h"
#include "chain/ChainRecords.h"
#include "chain/ISerializer.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

struct TransactionOutputReferenceDetails {
  Crypto::Hash transactionHash = {};
  // The output's index in that transaction.
  uint64_t number = 0;
};

struct BaseInputDetails {
  BaseInput input;
  uint64_t amount = 0;
};

struct KeyInputDetails {
  KeyInput input;
  // The number of ring members.
  uint64_t mixin = 0;
  TransactionOutputReferenceDetails output;
};

// On the wire BaseInputDetails is tagged 0xFF and KeyInputDetails 0x02.
using TransactionInputDetails = std::variant<BaseInputDetails, KeyInputDetails>;

struct TransactionOutputDetails {
  TransactionOutput output;
  uint64_t globalIndex = 0;
};

struct TransactionExtraDetails {
  Crypto::PublicKey publicKey = {};
  BinaryArray nonce;
  BinaryArray raw;
};

struct TransactionDetails {
  Crypto::Hash hash = {};
  uint64_t size = 0;
  uint64_t fee = 0;
  uint64_t totalInputsAmount = 0;
  uint64_t totalOutputsAmount = 0;
  uint64_t mixin = 0;
  uint64_t unlockTime = 0;
  uint64_t timestamp = 0;
  Crypto::Hash paymentId = {};
  // Not serialized.
  bool hasPaymentId = false;
  bool inBlockchain = false;
  Crypto::Hash blockHash = {};
  uint32_t blockIndex = 0;
  TransactionExtraDetails extra;
  // One list per input for an ordinary transaction, none for a coinbase transaction.
  std::vector<std::vector<Crypto::Signature>> signatures;
  std::vector<TransactionInputDetails> inputs;
  std::vector<TransactionOutputDetails> outputs;
};

struct BlockDetails {
  uint8_t majorVersion = 0;
  uint8_t minorVersion = 0;
  uint64_t timestamp = 0;
  Crypto::Hash prevBlockHash = {};
  uint32_t nonce = 0;
  // Not serialized: the block lies outside the main chain.
  bool isAlternative = false;
  uint32_t index = 0;
  Crypto::Hash hash = {};
  uint64_t difficulty = 0;
  // The sum of the miner transaction's outputs.
  uint64_t reward = 0;
  uint64_t baseReward = 0;
  uint64_t blockSize = 0;
  uint64_t transactionsCumulativeSize = 0;
  uint64_t alreadyGeneratedCoins = 0;
  uint64_t alreadyGeneratedTransactions = 0;
  uint64_t sizeMedian = 0;
  // Not serialized: the share of the base reward lost to the size penalty.
  double penalty = 0.0;
  uint64_t totalFeeAmount = 0;
  // The miner transaction first.
  std::vector<TransactionDetails> transactions;
};

void serialize(TransactionOutputReferenceDetails& reference, ISerializer& serializer);
void serialize(BaseInputDetails& input, ISerializer& serializer);
void serialize(KeyInputDetails& input, ISerializer& serializer);
void serialize(TransactionInputDetails& input, ISerializer& serializer);
void serialize(TransactionOutputDetails& output, ISerializer& serializer);
void serialize(TransactionExtraDetails& extra, ISerializer& serializer);
// The signatures travel as a count of lists and a flat array of (input index, signature)
// pairs. A count above the number of inputs, or a pair whose index is not below the count,
// is refused in either direction.
void serialize(TransactionDetails& transaction, ISerializer& serializer);
void serialize(BlockDetails& block, ISerializer& serializer);

} // namespace Quorvane
