#pragma once

// The records that the core's block, pool and output queries hand out, and the per-amount
// record of a random-outputs answer. Their serialize walks fix the forms in which the node
// answers wallets.

#include <cstdint>
#include <string>
#include <vector>

#include "chain/BinaryArray.h"
#include "chain/ChainRecords.h"
#include "chain/ISerializer.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

// A block with the binary forms of its transactions other than the miner transaction. An
// entry that names only the block has empty block and txs.
struct BlockFullInfo {
  BinaryArray block;
  std::vector<BinaryArray> txs;
  Crypto::Hash block_id = {};
};

// A transaction's hash with its prefix; the signatures stay behind.
struct TransactionPrefixInfo {
  Crypto::Hash txHash = {};
  TransactionPrefix txPrefix;
};

// A block with the prefixes of its transactions other than the miner transaction. An entry
// that names only the block has empty block and txPrefixes.
struct BlockShortInfo {
  Crypto::Hash blockId = {};
  BinaryArray block;
  std::vector<TransactionPrefixInfo> txPrefixes;
};

// The core keeps no statistics of its own: every value is zero and the text empty.
struct CoreStatistics {
  uint64_t transactionPoolSize = 0;
  uint64_t blockchainHeight = 0;
  uint64_t miningSpeed = 0;
  uint64_t alternativeBlockCount = 0;
  std::string topBlockHash;
};

// One ring-member candidate of a random-outputs answer: 36 plain bytes, the global index
// followed by the output key, so that a list of them travels as one blob.
#pragma pack(push, 1)
struct COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry {
  uint32_t globalIndex = 0;
  Crypto::PublicKey publicKey = {};
};
#pragma pack(pop)

static_assert(sizeof(COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry) == 36,
              "an entry travels as exactly 36 bytes");

// The candidates of one amount.
struct COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount {
  uint64_t amount = 0;
  std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry> outs;
};

// False when the prefix object is absent on input.
bool serialize(TransactionPrefixInfo& info, ISerializer& serializer);
void serialize(BlockShortInfo& info, ISerializer& serializer);
// A blob whose length is not a whole number of 36-byte entries is refused.
void serialize(COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount& record, ISerializer& serializer);

} // namespace Quorvane
