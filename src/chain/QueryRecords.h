#pragma once

// The records in which the core hands out blocks, transaction prefixes and random outputs,
// and in which the node's RPC carries them to wallets. They live below the core so that the
// wallet side reads them without it; their serialize walks fix the wire forms.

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

// One ring-member candidate of a random-outputs answer: 36 plain bytes, the global index
// among the outputs of its amount (little-endian) followed by the output key, so that a list
// of them travels as one blob.
#pragma pack(push, 1)
struct COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry {
  uint32_t global_amount_index = 0;
  Crypto::PublicKey out_key = {};
};
#pragma pack(pop)

static_assert(sizeof(COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry) == 36,
              "an entry travels as exactly 36 bytes");

// The candidates of one amount.
struct COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount {
  uint64_t amount = 0;
  std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry> outs;
};

// A list of byte strings as an array of binary values (hex texts in JSON). An absent array
// on input gives an empty list.
bool serializeAsBinaryList(std::vector<BinaryArray>& blobs, Common::StringSpan name, ISerializer& serializer);

// "blockFullInfo.block_id", "blockFullInfo.block", "txs".
void serialize(BlockFullInfo& info, ISerializer& serializer);
// False when the prefix object is absent on input.
bool serialize(TransactionPrefixInfo& info, ISerializer& serializer);
void serialize(BlockShortInfo& info, ISerializer& serializer);
// A blob whose length is not a whole number of 36-byte entries is refused.
void serialize(COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount& record, ISerializer& serializer);

} // namespace Quorvane
