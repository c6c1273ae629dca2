#pragma once

// The records that several node RPC endpoints, the wallets' node proxy and the miner share.
// Each walk visits its fields in wire order; every field starts value-initialised and is
// always written.

#include <cstdint>
#include <string>
#include <vector>

#include "chain/ISerializer.h"
#include "chain/QueryRecords.h"

namespace Quorvane {

const char* const CORE_RPC_STATUS_OK = "OK";

// A request without fields: any JSON object or an empty body reads as it.
struct EMPTY_STRUCT {};

struct StatusResponse {
  std::string status;
};

struct BlockHeaderResponse {
  uint8_t major_version = 0;
  uint8_t minor_version = 0;
  uint64_t timestamp = 0;
  std::string prev_hash;
  uint32_t nonce = 0;
  bool orphan_status = false;
  uint32_t height = 0;
  uint32_t depth = 0;
  std::string hash;
  uint64_t difficulty = 0;
  uint64_t reward = 0;
  uint32_t num_txes = 0;
  uint64_t block_size = 0;
};

struct BlockShortResponse {
  uint64_t difficulty = 0;
  uint64_t timestamp = 0;
  uint32_t height = 0;
  std::string hash;
  uint64_t tx_count = 0;
  uint64_t cumul_size = 0;
  uint64_t reward = 0;
};

struct TransactionShortResponse {
  std::string hash;
  uint64_t fee = 0;
  uint64_t amount_out = 0;
  uint64_t size = 0;
};

struct TransactionDetailsResponse {
  std::string hash;
  uint64_t size = 0;
  std::string paymentId;
  uint64_t mixin = 0;
  uint64_t fee = 0;
  uint64_t amount_out = 0;
};

struct AlternateChainEntry {
  std::string block_hash;
  uint32_t height = 0;
  uint32_t length = 0;
  uint64_t difficulty = 0;
};

void serialize(EMPTY_STRUCT& record, ISerializer& serializer);
void serialize(StatusResponse& record, ISerializer& serializer);
void serialize(BlockHeaderResponse& record, ISerializer& serializer);
void serialize(BlockShortResponse& record, ISerializer& serializer);
void serialize(TransactionShortResponse& record, ISerializer& serializer);
void serialize(TransactionDetailsResponse& record, ISerializer& serializer);
void serialize(AlternateChainEntry& record, ISerializer& serializer);

} // namespace Quorvane
