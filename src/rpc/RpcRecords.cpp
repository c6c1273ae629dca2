/*
 * Spells out, field by field, how the RPC records appear on the wire. Each walk is a list of calls
 * on an ISerializer and runs in either direction: an input serializer fills the members, an output
 * serializer writes them. Plain values and text go to the serializer itself, nested records,
 * arrays and single hashes to the three-argument serialize, and most hash lists to
 * serializeAsBinary. The order of the calls sets the order of the output, and the quoted keys are
 * the contract with clients, so renaming a member is a local change but renaming a key is not.
 */
#include "rpc/RpcCommands.h"
#include "rpc/RpcSharedRecords.h"

#include "chain/ChainSerialization.h"
#include "chain/SerializationOverloads.h"

namespace Quorvane {

// Reads and writes no field, which is what lets commands without parameters go through the same
// carriers as the others. A non-empty JSON body is still parsed before this walk runs, so
// malformed text fails to load even for a command that takes nothing.
void serialize(EMPTY_STRUCT&, ISerializer&) {
}

// The complete reply of the block submission, raw transaction and stop commands, which all alias
// this type. A key added here shows up in each of them.
void serialize(StatusResponse& record, ISerializer& serializer) {
  serializer(record.status, "status");
}

// Used for the "block_header" object of the header lookups. The console's header range query hands
// the same records over in-process and does not depend on these keys.
void serialize(BlockHeaderResponse& record, ISerializer& serializer) {
  serializer(record.major_version, "major_version");
  serializer(record.minor_version, "minor_version");
  serializer(record.timestamp, "timestamp");
  serializer(record.prev_hash, "prev_hash");
  serializer(record.nonce, "nonce");
  serializer(record.orphan_status, "orphan_status");
  serializer(record.height, "height");
  serializer(record.depth, "depth");
  serializer(record.hash, "hash");
  serializer(record.difficulty, "difficulty");
  serializer(record.reward, "reward");
  // The block records do not share key names: this one has "num_txes" and "block_size",
  // BlockShortResponse has "tx_count" and "cumul_size", and BlockDetailsResponse has "blockSize".
  // Making them uniform would break existing clients.
  serializer(record.num_txes, "num_txes");
  serializer(record.block_size, "block_size");
}

// Serves as the array element in the explorer's block list and as the single "block" of the
// transaction reply, so one change here affects both.
void serialize(BlockShortResponse& record, ISerializer& serializer) {
  serializer(record.difficulty, "difficulty");
  serializer(record.timestamp, "timestamp");
  serializer(record.height, "height");
  serializer(record.hash, "hash");
  serializer(record.tx_count, "tx_count");
  serializer(record.cumul_size, "cumul_size");
  serializer(record.reward, "reward");
}

// Element of two arrays: the transactions of a block in BlockDetailsResponse and the explorer's
// view of the pool.
void serialize(TransactionShortResponse& record, ISerializer& serializer) {
  serializer(record.hash, "hash");
  serializer(record.fee, "fee");
  serializer(record.amount_out, "amount_out");
  serializer(record.size, "size");
}

// Not an extension of the short walk above: "size" comes second here and last there, so the two
// cannot share a common prefix without moving keys in the output.
void serialize(TransactionDetailsResponse& record, ISerializer& serializer) {
  serializer(record.hash, "hash");
  serializer(record.size, "size");
  serializer(record.paymentId, "paymentId");
  serializer(record.mixin, "mixin");
  serializer(record.fee, "fee");
  serializer(record.amount_out, "amount_out");
}

// The element walk behind "chains" in the alternate chains reply.
void serialize(AlternateChainEntry& record, ISerializer& serializer) {
  serializer(record.block_hash, "block_hash");
  serializer(record.height, "height");
  serializer(record.length, "length");
  serializer(record.difficulty, "difficulty");
}

void serialize(COMMAND_RPC_GETBLOCKCOUNT::response& record, ISerializer& serializer) {
  serializer(record.count, "count");
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_GETBLOCKTEMPLATE::request& record, ISerializer& serializer) {
  serializer(record.reserve_size, "reserve_size");
  serializer(record.wallet_address, "wallet_address");
}

void serialize(COMMAND_RPC_GETBLOCKTEMPLATE::response& record, ISerializer& serializer) {
  serializer(record.difficulty, "difficulty");
  serializer(record.height, "height");
  serializer(record.reserved_offset, "reserved_offset");
  serializer(record.blocktemplate_blob, "blocktemplate_blob");
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_GETCURRENCYID::response& record, ISerializer& serializer) {
  serializer(record.currency_id_blob, "currency_id_blob");
}

// The initializers follow the declaration order, status before header, because members are
// constructed in that order whatever the list says. The walk below deliberately runs the other way
// round.
COMMAND_RPC_GETLASTBLOCKHEADER::response::response() : status(), block_header() {
}

void serialize(COMMAND_RPC_GETLASTBLOCKHEADER::response& record, ISerializer& serializer) {
  // The header's fields sit one level down, inside "block_header", while "status" stays at the top
  // level beside it. Calling the two-argument walk directly would mix the header's keys into the
  // outer object.
  serialize(record.block_header, "block_header", serializer);
  serializer(record.status, "status");
}

// Has the same body as the walks of the two explorer requests that take a hash, but C++ needs one
// overload per request type.
void serialize(COMMAND_RPC_GETBLOCKHEADERBYHASH::request& record, ISerializer& serializer) {
  serializer(record.hash, "hash");
}

void serialize(COMMAND_RPC_GETBLOCKHEADERBYHEIGHT::request& record, ISerializer& serializer) {
  serializer(record.height, "height");
}

void serialize(COMMAND_RPC_GETALTERNATECHAINS::response& record, ISerializer& serializer) {
  serializer(record.status, "status");
  serialize(record.chains, "chains", serializer);
}

void serialize(COMMAND_RPC_GETBLOCKS::request& record, ISerializer& serializer) {
  // The order of the hashes is part of the request's meaning, newest first, and packing keeps it:
  // with 32 bytes each, the second hash starts at byte 32.
  serializeAsBinary(record.block_ids, "block_ids", serializer);
}

void serialize(COMMAND_RPC_GETBLOCKS::response& record, ISerializer& serializer) {
  // The prefix is part of the key text passed to each call; no nested "response" record is opened
  // in this walk. Dropping it to match the member names would leave clients looking for keys that
  // are no longer there.
  serialize(record.blocks, "response.blocks", serializer);
  serializer(record.start_height, "response.start_height");
  serializer(record.current_height, "response.current_height");
  serializer(record.status, "response.status");
}

void serialize(COMMAND_RPC_QUERYBLOCKS::request& record, ISerializer& serializer) {
  serializeAsBinary(record.block_ids, "block_ids", serializer);
  // Read after the hashes, so if loading throws at this field the caller gets false from
  // loadFromBinaryKeyValue with block_ids already filled. A record from a failed load must not be
  // used.
  serializer(record.timestamp, "timestamp");
}

void serialize(COMMAND_RPC_QUERYBLOCKS::response& record, ISerializer& serializer) {
  // Status comes first here and in the lite variant, but last in the reply of
  // COMMAND_RPC_GETBLOCKS.
  serializer(record.status, "status");
  serializer(record.start_height, "start_height");
  serializer(record.current_height, "current_height");
  serializer(record.full_offset, "full_offset");
  serialize(record.items, "items", serializer);
}

void serialize(COMMAND_RPC_QUERYBLOCKSLITE::response& record, ISerializer& serializer) {
  serializer(record.status, "status");
  // Camel case keys, unlike the underscored ones in the walk above. The two walks look like
  // candidates for sharing, but merging them would rename keys of one command.
  serializer(record.startHeight, "startHeight");
  serializer(record.currentHeight, "currentHeight");
  serializer(record.fullOffset, "fullOffset");
  serialize(record.items, "items", serializer);
}

void serialize(COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request& record, ISerializer& serializer) {
  // A single hash goes through the three-argument serialize; serializeAsBinary is used here for
  // lists of hashes.
  serialize(record.txid, "txid", serializer);
}

void serialize(COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response& record, ISerializer& serializer) {
  // A list of numbers travels as an array with one entry per index, not packed the way the hash
  // lists are.
  serialize(record.o_indexes, "o_indexes", serializer);
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& record, ISerializer& serializer) {
  serialize(record.amounts, "amounts", serializer);
  serializer(record.outs_count, "outs_count");
}

void serialize(COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& record, ISerializer& serializer) {
  // Each element is a record of its own, so this becomes an array of records and not a flat list.
  serialize(record.outs, "outs", serializer);
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_GET_POOL_CHANGES::request& record, ISerializer& serializer) {
  serialize(record.tailBlockId, "tailBlockId", serializer);
  // The request mixes two forms: the tail block as a single hash and the known transactions as one
  // packed value. Five known transactions give 160 bytes.
  serializeAsBinary(record.knownTxsIds, "knownTxsIds", serializer);
}

void serialize(COMMAND_RPC_GET_POOL_CHANGES::response& record, ISerializer& serializer) {
  serializer(record.isTailBlockActual, "isTailBlockActual");
  // The elements are byte arrays that can differ in length, so they need the list form; joined
  // into one packed value, the boundaries between transactions would be lost. The hashes below
  // have a fixed size and can be packed.
  serializeAsBinaryList(record.addedTxs, "addedTxs", serializer);
  serializeAsBinary(record.deletedTxsIds, "deletedTxsIds", serializer);
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_GET_POOL_CHANGES_LITE::response& record, ISerializer& serializer) {
  serializer(record.isTailBlockActual, "isTailBlockActual");
  // Structured records here, so the ordinary array form applies and not the list of raw byte
  // arrays used by the full variant. The key "addedTxs" is the same in both replies, but the kind
  // of its elements is not.
  serialize(record.addedTxs, "addedTxs", serializer);
  serializeAsBinary(record.deletedTxsIds, "deletedTxsIds", serializer);
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT::request& record, ISerializer& serializer) {
  serializer(record.blockHeight, "blockHeight");
}

void serialize(COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT::response& record, ISerializer& serializer) {
  serializer(record.status, "status");
  // Written even when the status reports a failure, since the walk has no condition; the reply
  // keeps the same keys in every case.
  serialize(record.block, "block", serializer);
}

void serialize(COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES::request& record, ISerializer& serializer) {
  // The two sides are asymmetric: packed hashes go in, an array of full records comes back.
  serializeAsBinary(record.blockHashes, "blockHashes", serializer);
}

void serialize(COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES::response& record, ISerializer& serializer) {
  serializer(record.status, "status");
  serialize(record.blocks, "blocks", serializer);
}

void serialize(COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::request& record, ISerializer& serializer) {
  serializer(record.timestampBegin, "timestampBegin");
  serializer(record.secondsCount, "secondsCount");
}

void serialize(COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::response& record, ISerializer& serializer) {
  serializer(record.status, "status");
  // Uses the array form on purpose. Switching it to serializeAsBinary, as the similar walks around
  // it do, would compile but change the wire form that clients expect.
  serialize(record.blockHashes, "blockHashes", serializer);
}

void serialize(COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES::request& record, ISerializer& serializer) {
  serializeAsBinary(record.transactionHashes, "transactionHashes", serializer);
}

void serialize(COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES::response& record, ISerializer& serializer) {
  serializer(record.status, "status");
  serialize(record.transactions, "transactions", serializer);
}

void serialize(COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID::request& record, ISerializer& serializer) {
  // The payment ID has the type of a hash and is walked like any other single hash.
  serialize(record.paymentId, "paymentId", serializer);
}

void serialize(COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID::response& record, ISerializer& serializer) {
  serializer(record.status, "status");
  // Packed, so two matching transactions give one value of 64 bytes.
  serializeAsBinary(record.transactionHashes, "transactionHashes", serializer);
}

// Lists the members in declaration order, with version ahead of synced. A new member should get an
// entry here as well as a call in the walk below.
COMMAND_RPC_GETINFO::response::response()
    : status(), height(0), difficulty(0), tx_count(0), tx_pool_size(0), alt_blocks_count(0),
      outgoing_connections_count(0), incoming_connections_count(0), white_peerlist_size(0), grey_peerlist_size(0),
      last_known_block_index(0), network_height(0), hashrate(0), version(), synced(false), fee_address(),
      core_busy(false) {
}

void serialize(COMMAND_RPC_GETINFO::response& record, ISerializer& serializer) {
  serializer(record.status, "status");
  serializer(record.height, "height");
  serializer(record.difficulty, "difficulty");
  serializer(record.tx_count, "tx_count");
  serializer(record.tx_pool_size, "tx_pool_size");
  serializer(record.alt_blocks_count, "alt_blocks_count");
  serializer(record.outgoing_connections_count, "outgoing_connections_count");
  serializer(record.incoming_connections_count, "incoming_connections_count");
  serializer(record.white_peerlist_size, "white_peerlist_size");
  serializer(record.grey_peerlist_size, "grey_peerlist_size");
  serializer(record.last_known_block_index, "last_known_block_index");
  serializer(record.network_height, "network_height");
  serializer(record.hashrate, "hashrate");
  // Written ahead of version although it is declared after it. Sorting the calls by declaration
  // would swap the two keys in the output.
  serializer(record.synced, "synced");
  serializer(record.version, "version");
  serializer(record.fee_address, "fee_address");
  serializer(record.core_busy, "core_busy");
}

void serialize(COMMAND_RPC_GETHEIGHT::response& record, ISerializer& serializer) {
  serializer(record.height, "height");
  serializer(record.network_height, "network_height");
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_GETTRANSACTIONS::request& record, ISerializer& serializer) {
  serialize(record.txs_hashes, "txs_hashes", serializer);
}

void serialize(COMMAND_RPC_GETTRANSACTIONS::response& record, ISerializer& serializer) {
  // Both lists are written on every reply, so one without missed transactions still goes through
  // the "missed_tx" call.
  serialize(record.txs_as_hex, "txs_as_hex", serializer);
  serialize(record.missed_tx, "missed_tx", serializer);
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_SENDRAWTRANSACTION::request& record, ISerializer& serializer) {
  serializer(record.tx_as_hex, "tx_as_hex");
}

// Covers the gray peer list too, whose response is an alias of this type.
void serialize(COMMAND_RPC_GETPEERS::response& record, ISerializer& serializer) {
  serializer(record.status, "status");
  serialize(record.peers, "peers", serializer);
}

void serialize(COMMAND_RPC_GET_GENERATED_COINS::response& record, ISerializer& serializer) {
  // Passed as text, so the decimal digits arrive as the handler wrote them, with no numeric
  // conversion here.
  serializer(record.alreadyGeneratedCoins, "alreadyGeneratedCoins");
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_GET_AMOUNTS_FOR_ACCOUNT::request& record, ISerializer& serializer) {
  serializer(record.transaction, "transaction");
  serializer(record.account, "account");
  serializer(record.viewKey, "viewKey");
}

void serialize(COMMAND_RPC_GET_AMOUNTS_FOR_ACCOUNT::response& record, ISerializer& serializer) {
  serializer(record.amount, "amount");
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_F_BLOCKS_LIST_JSON::request& record, ISerializer& serializer) {
  serializer(record.height, "height");
}

void serialize(COMMAND_RPC_F_BLOCKS_LIST_JSON::response& record, ISerializer& serializer) {
  // Each entry goes through the BlockShortResponse walk, so the list carries summaries without any
  // transactions.
  serialize(record.blocks, "blocks", serializer);
  serializer(record.status, "status");
}

void serialize(BlockDetailsResponse& record, ISerializer& serializer) {
  serializer(record.major_version, "major_version");
  serializer(record.minor_version, "minor_version");
  serializer(record.timestamp, "timestamp");
  serializer(record.prev_hash, "prev_hash");
  serializer(record.nonce, "nonce");
  serializer(record.orphan_status, "orphan_status");
  serializer(record.height, "height");
  serializer(record.depth, "depth");
  serializer(record.hash, "hash");
  serializer(record.difficulty, "difficulty");
  serializer(record.reward, "reward");
  serializer(record.blockSize, "blockSize");
  serializer(record.sizeMedian, "sizeMedian");
  serializer(record.effectiveSizeMedian, "effectiveSizeMedian");
  serializer(record.transactionsCumulativeSize, "transactionsCumulativeSize");
  serializer(record.alreadyGeneratedCoins, "alreadyGeneratedCoins");
  serializer(record.alreadyGeneratedTransactions, "alreadyGeneratedTransactions");
  serializer(record.baseReward, "baseReward");
  serializer(record.penalty, "penalty");
  // Comes before totalFeeAmount on the wire, the reverse of the order in memory. Each element uses
  // the short transaction walk.
  serialize(record.transactions, "transactions", serializer);
  serializer(record.totalFeeAmount, "totalFeeAmount");
}

void serialize(COMMAND_RPC_F_BLOCK_JSON::request& record, ISerializer& serializer) {
  // The key stays "hash" even when the client puts a decimal height in it; telling the two apart
  // is left to the handler that receives the string.
  serializer(record.hash, "hash");
}

void serialize(COMMAND_RPC_F_BLOCK_JSON::response& record, ISerializer& serializer) {
  serialize(record.block, "block", serializer);
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_F_TRANSACTION_JSON::request& record, ISerializer& serializer) {
  serializer(record.hash, "hash");
}

void serialize(COMMAND_RPC_F_TRANSACTION_JSON::response& record, ISerializer& serializer) {
  // The transaction itself and the summary derived for display travel side by side: "tx" uses the
  // walk of the chain's Transaction type, "txDetails" the explorer's record above.
  serialize(record.tx, "tx", serializer);
  serialize(record.txDetails, "txDetails", serializer);
  serialize(record.block, "block", serializer);
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_F_ON_TRANSACTIONS_POOL_JSON::response& record, ISerializer& serializer) {
  // The same element type and key as the transactions inside a block's details, but here at the
  // top level of the reply.
  serialize(record.transactions, "transactions", serializer);
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_FEEADDRESS::response& record, ISerializer& serializer) {
  // The same key as the fee address in the COMMAND_RPC_GETINFO reply, where it is one field among
  // many.
  serializer(record.fee_address, "fee_address");
  serializer(record.status, "status");
}

void serialize(COMMAND_RPC_COLLATERALHASH::response& record, ISerializer& serializer) {
  serializer(record.collateralHash, "collateralHash");
  serializer(record.status, "status");
}

} // namespace Quorvane
