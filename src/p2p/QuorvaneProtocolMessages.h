#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chain/BinaryArray.h"
#include "chain/ChainRecords.h"
#include "chain/ISerializer.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

// The chain notifications. Each is a Levin notification: it never asks for a reply, and
// where one answers another the answer is again a notification on the same connection.
constexpr uint32_t BC_COMMANDS_POOL_BASE = 2000;

// Most block ids one object request asks for, and most ids one chain answer carries.
constexpr size_t MAX_BLOCKS_PER_OBJECT_REQUEST = 100;
constexpr size_t MAX_BLOCK_IDS_PER_CHAIN_ENTRY = 10000;

// A block with its transactions as a block entry {"block", "txs"}.
void serializeBlockEntry(RawBlock& block, ISerializer& serializer);

struct NOTIFY_NEW_BLOCK {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 1;

  struct request {
    RawBlock b;
    uint32_t current_blockchain_height = 0;
    uint32_t hop = 0;
  };
};

struct NOTIFY_NEW_TRANSACTIONS {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 2;

  struct request {
    std::vector<BinaryArray> txs;
  };
};

struct NOTIFY_REQUEST_GET_OBJECTS {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 3;

  struct request {
    std::vector<Crypto::Hash> txs;
    std::vector<Crypto::Hash> blocks;
  };
};

struct NOTIFY_RESPONSE_GET_OBJECTS {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 4;

  struct request {
    std::vector<std::string> txs;
    std::vector<RawBlock> blocks;
    std::vector<Crypto::Hash> missed_ids;
    uint32_t current_blockchain_height = 0;
  };
};

struct NOTIFY_REQUEST_CHAIN {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 6;

  struct request {
    std::vector<Crypto::Hash> block_ids;
  };
};

struct NOTIFY_RESPONSE_CHAIN_ENTRY {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 7;

  struct request {
    uint32_t start_height = 0;
    uint32_t total_height = 0;
    std::vector<Crypto::Hash> m_block_ids;
  };
};

struct NOTIFY_REQUEST_TX_POOL {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 8;

  struct request {
    std::vector<Crypto::Hash> txs;
  };
};

// Hash lists travel as one blob of 32-byte hashes; a blob whose length is not a multiple
// of 32 fails the decode ("Binary block size mismatch").
void serialize(NOTIFY_NEW_BLOCK::request& request, ISerializer& serializer);
void serialize(NOTIFY_NEW_TRANSACTIONS::request& request, ISerializer& serializer);
void serialize(NOTIFY_REQUEST_GET_OBJECTS::request& request, ISerializer& serializer);
void serialize(NOTIFY_RESPONSE_GET_OBJECTS::request& request, ISerializer& serializer);
void serialize(NOTIFY_REQUEST_CHAIN::request& request, ISerializer& serializer);
void serialize(NOTIFY_RESPONSE_CHAIN_ENTRY::request& request, ISerializer& serializer);
void serialize(NOTIFY_REQUEST_TX_POOL::request& request, ISerializer& serializer);

} // namespace Quorvane
