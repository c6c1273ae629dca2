/*
 * Fixes the shapes that the node's RPC endpoints read and write: each command struct is only a
 * scope that pairs a request type with a response type. The templates in RpcCarriers.h take such a
 * record and call the serialize overload declared at the end for its type, for loading and storing
 * alike. Several commands alias a shared type instead of declaring one, and those halves need no
 * overload here. A new field therefore needs both a member here and a call in its walk in
 * RpcRecords.cpp; with the member alone the code still compiles, but the value does not travel.
 */
#pragma once

// The request and response records of every node RPC endpoint, named after their commands.
// Fields are listed in wire order (where memory order differs, the walk follows the wire).
// Key-value binary records: the ".bin" URLs; JSON records: the other URLs and the JSON-RPC
// methods.

#include <cstdint>
#include <string>
#include <vector>

#include "chain/ChainRecords.h"
#include "chain/ExplorerRecords.h"
#include "chain/ISerializer.h"
#include "chain/QueryRecords.h"
#include "crypto/CryptoTypes.h"
#include "rpc/RpcSharedRecords.h"

namespace Quorvane {

// Mining and block headers (JSON-RPC).

struct COMMAND_RPC_GETBLOCKCOUNT {
  // Read as an array of strings; the method ignores them.
  using request = std::vector<std::string>;
  // The request is a plain array of strings, so only this half of the command has a serialize
  // overload below.
  struct response {
    uint64_t count = 0;
    std::string status;
  };
};

// Both halves are standard library types, so no overload is declared for this command. A request
// of [1] names the first block, the one at index 0.
struct COMMAND_RPC_GETBLOCKHASH {
  // One height counted from 1.
  using request = std::vector<uint64_t>;
  // The bare hex text of the block hash.
  using response = std::string;
};

struct COMMAND_RPC_GETBLOCKTEMPLATE {
  struct request {
    uint64_t reserve_size = 0;
    std::string wallet_address;
  };
  struct response {
    uint64_t difficulty = 0;
    uint32_t height = 0;
    uint64_t reserved_offset = 0;
    std::string blocktemplate_blob;
    std::string status;
  };
};

struct COMMAND_RPC_GETCURRENCYID {
  using request = EMPTY_STRUCT;
  // The only response struct here without a status field, so a caller cannot look for a status
  // text in the result.
  struct response {
    std::string currency_id_blob;
  };
};

// Hex takes two characters per byte, so a 200-byte block arrives as one array element of 400
// characters.
struct COMMAND_RPC_SUBMITBLOCK {
  // One string: the block's binary form in hex.
  using request = std::vector<std::string>;
  using response = StatusResponse;
};

// The by-hash and by-height lookups alias this response, so a field added to it appears in the
// replies of all three commands.
struct COMMAND_RPC_GETLASTBLOCKHEADER {
  using request = EMPTY_STRUCT;
  // Written "block_header" first, then "status".
  struct response {
    std::string status;
    BlockHeaderResponse block_header;

    // Defined in RpcRecords.cpp. Because the constructor is user-provided, the struct is not an
    // aggregate: it cannot be filled from a braced member list and has to be default-constructed
    // and then assigned.
    response();
  };
};

struct COMMAND_RPC_GETBLOCKHEADERBYHASH {
  // Other requests also hold a single "hash" string, but each is a distinct type, and the
  // serialize overload is picked by type. Merging them into one alias would also mean removing the
  // duplicate overloads, which would otherwise be redefinitions.
  struct request {
    std::string hash;
  };
  using response = COMMAND_RPC_GETLASTBLOCKHEADER::response;
};

struct COMMAND_RPC_GETBLOCKHEADERBYHEIGHT {
  struct request {
    // 64 bits wide, while the height in COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT has 32: 4294967296
    // fits here but not there.
    uint64_t height = 0;
  };
  using response = COMMAND_RPC_GETLASTBLOCKHEADER::response;
};

struct COMMAND_RPC_GETALTERNATECHAINS {
  using request = EMPTY_STRUCT;
  // Besides travelling as JSON, this record is filled in-process through IRpcQueries for the
  // node's console, so a change to its members reaches the console's printing as well as the
  // clients.
  struct response {
    std::string status;
    std::vector<AlternateChainEntry> chains;
  };
};

// Chain synchronization (key-value binary).

struct COMMAND_RPC_GETBLOCKS {
  struct request {
    // Newest first, ending with the genesis block's hash.
    std::vector<Crypto::Hash> block_ids;
  };
  // The one record whose wire keys differ from its member names: every key carries the prefix
  // "response.", so start_height travels as "response.start_height".
  struct response {
    std::vector<RawBlock> blocks;
    uint64_t start_height = 0;
    uint64_t current_height = 0;
    std::string status;
  };
};

struct COMMAND_RPC_QUERYBLOCKS {
  // COMMAND_RPC_QUERYBLOCKSLITE aliases this request; a field added here becomes part of both
  // commands.
  struct request {
    std::vector<Crypto::Hash> block_ids;
    uint64_t timestamp = 0;
  };
  struct response {
    std::string status;
    uint64_t start_height = 0;
    uint64_t current_height = 0;
    uint64_t full_offset = 0;
    std::vector<BlockFullInfo> items;
  };
};

struct COMMAND_RPC_QUERYBLOCKSLITE {
  using request = COMMAND_RPC_QUERYBLOCKS::request;
  // Holds the same three numbers as the response of COMMAND_RPC_QUERYBLOCKS but in camel case, and
  // the keys follow: "startHeight" here, "start_height" there. A client cannot read one reply with
  // the other's key names.
  struct response {
    std::string status;
    uint64_t startHeight = 0;
    uint64_t currentHeight = 0;
    uint64_t fullOffset = 0;
    std::vector<BlockShortInfo> items;
  };
};

struct COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES {
  struct request {
    // The empty braces value-initialize the hash, so a request whose load stops early still holds
    // a defined value.
    Crypto::Hash txid = {};
  };
  struct response {
    std::vector<uint64_t> o_indexes;
    std::string status;
  };
};

struct COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS {
  struct request {
    std::vector<uint64_t> amounts;
    // One count serves the whole list of amounts; there is no count per amount. Sixteen bits limit
    // it to 65535.
    uint16_t outs_count = 0;
  };
  struct response {
    // The element type lives at namespace level instead of inside this command, so its own walk is
    // not among the declarations below.
    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount> outs;
    std::string status;
  };
};

struct COMMAND_RPC_GET_POOL_CHANGES {
  // Also the request of COMMAND_RPC_GET_POOL_CHANGES_LITE. The two commands differ only in what
  // their replies carry for added transactions.
  struct request {
    Crypto::Hash tailBlockId = {};
    std::vector<Crypto::Hash> knownTxsIds;
  };
  struct response {
    bool isTailBlockActual = false;
    // Whole binary forms, one byte array per transaction, whereas deletedTxsIds carries hashes
    // alone. The lite command puts TransactionPrefixInfo records in this place.
    std::vector<BinaryArray> addedTxs;
    std::vector<Crypto::Hash> deletedTxsIds;
    std::string status;
  };
};

struct COMMAND_RPC_GET_POOL_CHANGES_LITE {
  using request = COMMAND_RPC_GET_POOL_CHANGES::request;
  struct response {
    bool isTailBlockActual = false;
    std::vector<TransactionPrefixInfo> addedTxs;
    std::vector<Crypto::Hash> deletedTxsIds;
    std::string status;
  };
};

struct COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT {
  struct request {
    uint32_t blockHeight = 0;
  };
  // The walk writes the block whatever the status says, so a reader has to look at the status
  // before using the block, which may be nothing but defaults.
  struct response {
    std::string status;
    BlockDetails block;
  };
};

struct COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES {
  struct request {
    // Hash lists in the binary requests travel packed as one value: three hashes of 32 bytes give
    // 96 bytes.
    std::vector<Crypto::Hash> blockHashes;
  };
  struct response {
    std::string status;
    std::vector<BlockDetails> blocks;
  };
};

struct COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS {
  struct request {
    // The range is a start plus a length, not a start and an end: 1000 with 60 means sixty seconds
    // from 1000. Both are unsigned 64-bit, so their sum can wrap around.
    uint64_t timestampBegin = 0;
    uint64_t secondsCount = 0;
  };
  struct response {
    std::string status;
    // An array of 32-byte values, not one packed value.
    std::vector<Crypto::Hash> blockHashes;
  };
};

struct COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES {
  struct request {
    std::vector<Crypto::Hash> transactionHashes;
  };
  struct response {
    std::string status;
    std::vector<TransactionDetails> transactions;
  };
};

struct COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID {
  struct request {
    Crypto::Hash paymentId = {};
  };
  struct response {
    std::string status;
    // Packed as one value, unlike the blockHashes array in the reply of
    // COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS, although both members have the same C++ type.
    std::vector<Crypto::Hash> transactionHashes;
  };
};

// Status, peers and transactions (JSON).

struct COMMAND_RPC_GETINFO {
  using request = EMPTY_STRUCT;
  // In memory "version" precedes "synced"; the wire order is that of the walk.
  struct response {
    std::string status;
    // 64 bits, while network_height below has 32; comparing the two widens the smaller one.
    uint64_t height = 0;
    uint64_t difficulty = 0;
    uint64_t tx_count = 0;
    uint64_t tx_pool_size = 0;
    uint64_t alt_blocks_count = 0;
    uint64_t outgoing_connections_count = 0;
    uint64_t incoming_connections_count = 0;
    uint64_t white_peerlist_size = 0;
    uint64_t grey_peerlist_size = 0;
    uint32_t last_known_block_index = 0;
    uint32_t network_height = 0;
    uint32_t hashrate = 0;
    std::string version;
    bool synced = false;
    std::string fee_address;
    // The methods that need a synchronized core answer "Core is busy": "synced" compares
    // heights only, and a node without peers has nothing to compare its own with.
    bool core_busy = false;

    // Defined in RpcRecords.cpp with an initializer for each member. Those initializers win over
    // the defaults written above, so changing a default here has no effect until the constructor
    // is changed too.
    response();
  };
};

struct COMMAND_RPC_GETHEIGHT {
  using request = EMPTY_STRUCT;
  // Carries the two heights of COMMAND_RPC_GETINFO in the same widths, 64 and 32 bits, without the
  // rest of that reply.
  struct response {
    uint64_t height = 0;
    uint32_t network_height = 0;
    std::string status;
  };
};

struct COMMAND_RPC_GETTRANSACTIONS {
  struct request {
    // loadFromJson accepts an empty body and leaves the record as it was, so an empty list is a
    // normal input here and not a sign of a failed load.
    std::vector<std::string> txs_hashes;
  };
  struct response {
    // Found and missed transactions go into separate lists, and no field ties an entry back to its
    // place in the request. Do not match txs_as_hex to txs_hashes by position once missed_tx has
    // entries.
    std::vector<std::string> txs_as_hex;
    std::vector<std::string> missed_tx;
    std::string status;
  };
};

struct COMMAND_RPC_SENDRAWTRANSACTION {
  struct request {
    std::string tx_as_hex;
  };
  using response = StatusResponse;
};

// Made of aliases alone, so the walks of EMPTY_STRUCT and StatusResponse cover it and it has no
// overload below.
struct COMMAND_RPC_STOP_DAEMON {
  using request = EMPTY_STRUCT;
  using response = StatusResponse;
};

struct COMMAND_RPC_GETPEERS {
  using request = EMPTY_STRUCT;
  struct response {
    std::string status;
    // "a.b.c.d:port", newest first.
    std::vector<std::string> peers;
  };
};

// Shares the response type of COMMAND_RPC_GETPEERS, so the two replies look alike and only the
// endpoint tells which list was asked for.
struct COMMAND_RPC_GETPEERSGRAY {
  using request = EMPTY_STRUCT;
  using response = COMMAND_RPC_GETPEERS::response;
};

struct COMMAND_RPC_GET_GENERATED_COINS {
  using request = EMPTY_STRUCT;
  struct response {
    // Decimal text, atomic units.
    std::string alreadyGeneratedCoins;
    std::string status;
  };
};

struct COMMAND_RPC_GET_AMOUNTS_FOR_ACCOUNT {
  // All three fields are plain strings, so loading the record does not check their format;
  // malformed text surfaces only when a handler converts it.
  struct request {
    std::string transaction;
    std::string account;
    std::string viewKey;
  };
  struct response {
    uint64_t amount = 0;
    std::string status;
  };
};

// Explorer (JSON-RPC).

struct COMMAND_RPC_F_BLOCKS_LIST_JSON {
  struct request {
    uint64_t height = 0;
  };
  struct response {
    std::vector<BlockShortResponse> blocks;
    std::string status;
  };
};

// The block of "f_block_json"; in memory "totalFeeAmount" precedes "transactions".
struct BlockDetailsResponse {
  uint8_t major_version = 0;
  uint8_t minor_version = 0;
  uint64_t timestamp = 0;
  std::string prev_hash;
  uint32_t nonce = 0;
  bool orphan_status = false;
  uint32_t height = 0;
  uint64_t depth = 0;
  std::string hash;
  uint64_t difficulty = 0;
  uint64_t reward = 0;
  uint64_t blockSize = 0;
  uint64_t sizeMedian = 0;
  uint64_t effectiveSizeMedian = 0;
  uint64_t transactionsCumulativeSize = 0;
  // Text, where the neighbouring amounts are numbers. A JSON reader that keeps numbers as doubles
  // is exact only up to 2^53 = 9007199254740992; text avoids that limit.
  std::string alreadyGeneratedCoins;
  uint64_t alreadyGeneratedTransactions = 0;
  uint64_t baseReward = 0;
  // The only floating-point field of this record; the amounts and sizes around it are integers.
  double penalty = 0;
  uint64_t totalFeeAmount = 0;
  std::vector<TransactionShortResponse> transactions;
};

struct COMMAND_RPC_F_BLOCK_JSON {
  struct request {
    // A block hash in hex, or a block height in decimal.
    std::string hash;
  };
  struct response {
    BlockDetailsResponse block;
    std::string status;
  };
};

struct COMMAND_RPC_F_TRANSACTION_JSON {
  struct request {
    std::string hash;
  };
  struct response {
    Transaction tx;
    TransactionDetailsResponse txDetails;
    // The short form of a block, not the BlockDetailsResponse that COMMAND_RPC_F_BLOCK_JSON
    // returns under the same key "block".
    BlockShortResponse block;
    std::string status;
  };
};

struct COMMAND_RPC_F_ON_TRANSACTIONS_POOL_JSON {
  using request = EMPTY_STRUCT;
  struct response {
    std::vector<TransactionShortResponse> transactions;
    std::string status;
  };
};

// Node fee and collateral (JSON).

struct COMMAND_RPC_FEEADDRESS {
  using request = EMPTY_STRUCT;
  struct response {
    std::string fee_address;
    std::string status;
  };
};

struct COMMAND_RPC_COLLATERALHASH {
  using request = EMPTY_STRUCT;
  struct response {
    std::string collateralHash;
    std::string status;
  };
};

// Every overload takes its record by non-const reference because one body serves both reading and
// writing. storeToBinaryKeyValue casts const away to call it, so a walk must not alter the record
// while writing. The overloads have to stay in this namespace: the carrier templates call
// serialize unqualified and find it through the argument types.
void serialize(COMMAND_RPC_GETBLOCKCOUNT::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GETBLOCKTEMPLATE::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GETBLOCKTEMPLATE::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GETCURRENCYID::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GETLASTBLOCKHEADER::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GETBLOCKHEADERBYHASH::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GETBLOCKHEADERBYHEIGHT::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GETALTERNATECHAINS::response& record, ISerializer& serializer);

void serialize(COMMAND_RPC_GETBLOCKS::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GETBLOCKS::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_QUERYBLOCKS::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_QUERYBLOCKS::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_QUERYBLOCKSLITE::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_POOL_CHANGES::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_POOL_CHANGES::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_POOL_CHANGES_LITE::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID::response& record, ISerializer& serializer);

// Commands of this group that consist of aliases alone, such as COMMAND_RPC_GETPEERSGRAY, have no
// line here. Adding one for an alias would only redeclare an existing overload, since an alias is
// not a new type.
void serialize(COMMAND_RPC_GETINFO::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GETHEIGHT::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GETTRANSACTIONS::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GETTRANSACTIONS::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_SENDRAWTRANSACTION::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GETPEERS::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_GENERATED_COINS::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_AMOUNTS_FOR_ACCOUNT::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_GET_AMOUNTS_FOR_ACCOUNT::response& record, ISerializer& serializer);

void serialize(COMMAND_RPC_F_BLOCKS_LIST_JSON::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_F_BLOCKS_LIST_JSON::response& record, ISerializer& serializer);
void serialize(BlockDetailsResponse& record, ISerializer& serializer);
void serialize(COMMAND_RPC_F_BLOCK_JSON::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_F_BLOCK_JSON::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_F_TRANSACTION_JSON::request& record, ISerializer& serializer);
void serialize(COMMAND_RPC_F_TRANSACTION_JSON::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_F_ON_TRANSACTIONS_POOL_JSON::response& record, ISerializer& serializer);

void serialize(COMMAND_RPC_FEEADDRESS::response& record, ISerializer& serializer);
void serialize(COMMAND_RPC_COLLATERALHASH::response& record, ISerializer& serializer);

} // namespace Quorvane
