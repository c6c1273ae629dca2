#pragma once

#include <cstdint>
#include <vector>

#include "crypto/CryptoTypes.h"

namespace Quorvane {

// One randomly chosen output: its global index among the outputs of its amount and its key.
// Packed to the 36 bytes it takes in the node's binary answers.
#pragma pack(push, 1)
struct COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry {
  uint32_t global_amount_index;
  Crypto::PublicKey out_key;
};
#pragma pack(pop)
static_assert(sizeof(COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry) == 36, "entries are 36 bytes");

// The mixin candidates of one amount.
struct COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount {
  uint64_t amount = 0;
  std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry> outs;
};

} // namespace Quorvane
