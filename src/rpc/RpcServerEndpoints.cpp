// The synchronization, status, peer, transaction, node fee and explorer endpoints of the
// node's RPC server.

#include "rpc/RpcServer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <list>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "chain/BinaryConversions.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "chain/ExplorerRecords.h"
#include "chain/ObjectHashes.h"
#include "chain/TransactionExtra.h"
#include "chain/TransactionUtils.h"
#include "common/StringTools.h"
#include "core/ICore.h"
#include "core/ICoreInformation.h"
#include "crypto/Hash.h"
#include "p2p/IPeerStatus.h"
#include "p2p/IQuorvaneProtocolHandler.h"

namespace Quorvane {

namespace {

using JsonRpc::makeError;
using JsonRpc::RpcErrorCode;

// Client lists are bounded before the core works on them: each element costs the core a
// lookup, and the answers grow with the request.
constexpr size_t MaxHashesPerRequest = 1000;
// Ids are hashes the client already holds, used to find where its chain meets this one;
// on_getblocks and both query methods share this bound.
constexpr size_t MaxBlockIdsPerRequest = 10000;
// Bounds the number of amounts and also the amounts times the outputs wanted for each, so 1000
// amounts with 100 outputs each is the most that passes at that count.
constexpr uint64_t MaxRandomOutputsPerRequest = 100000;
// Limits the answer and not the request: it is handed to the core as the largest number of block
// hashes to return.
constexpr size_t MaxBlocksPerGetBlocks = 1000;
// Compared for equality in isCollateralLocked, so 7499999 and 7500001 both fail.
constexpr uint64_t CollateralAmount = 7500000;

// Gives 64 digits for the 32 bytes, the form in which the JSON answers carry hashes.
std::string hexOf(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

// Tells whether a key or hash setting was ever filled, since the constructor starts them all at
// zero. The comparison is bytewise, so the type must be plain bytes without padding.
template <typename Value> bool isAllZero(const Value& value) {
  static const Value zero = {};
  return std::memcmp(&value, &zero, sizeof(Value)) == 0;
}

// Exactly 32 bytes from hex text of any length that decodes to them.
template <typename Value> bool decode32(const std::string& text, Value& value) {
  static_assert(sizeof(Value) == 32, "a 32-byte value");
  std::vector<uint8_t> bytes;
  // Decoding goes into a separate vector, so a failure leaves the caller's value alone. Empty text
  // fails too, as it cannot give 32 bytes.
  if (!Common::fromHex(text, bytes) || bytes.size() != sizeof(Value)) {
    return false;
  }
  std::memcpy(&value, bytes.data(), sizeof(Value));
  return true;
}

// The hash of the binary form; all zero when the form cannot be made.
Crypto::Hash binaryHashOf(const Transaction& transaction) {
  BinaryArray blob;
  Crypto::Hash hash = {};
  // The all-zero start value is what callers get on failure; they are not told in any other way.
  if (tryMakeBinaryArray(transaction, blob)) {
    hash = computeBinaryArrayHash(blob);
  }
  return hash;
}

// For blockHashes and 1000 this reads "Too many entries in blockHashes, at most 1000". Callers put
// "Error: " in front to match explorerFailure.
std::string capText(const char* field, size_t cap) {
  return std::string("Too many entries in ") + field + ", at most " + std::to_string(cap);
}

// The status of an explorer query that the core refused.
std::string explorerFailure(const std::exception& error) {
  // The pointer form of the cast gives null for another type and does not throw. System errors
  // keep their text as it is, and everything else gets the "Error: " prefix.
  if (dynamic_cast<const std::system_error*>(&error) != nullptr) {
    return error.what();
  }
  return std::string("Error: ") + error.what();
}

// Runs an explorer query: a refusal of the core becomes the status, a success gives "OK".
template <typename Response, typename Query> bool answerExplorerQuery(Response& response, const Query& query) {
  // The exception is stopped here because binaryHandler has no catch of its own. Queries assign
  // the response field from a returned value, so a throw leaves that field as it was and only the
  // status tells of the failure.
  try {
    query();
  } catch (const std::exception& error) {
    response.status = explorerFailure(error);
    return false;
  }

  response.status = CORE_RPC_STATUS_OK;
  return true;
}

// The details of each hash in order; the first hash the core refuses ends the whole query.
template <typename Details, typename Lookup>
std::vector<Details> detailsOfEach(const std::vector<Crypto::Hash>& hashes, const Lookup& lookup) {
  std::vector<Details> details;
  details.reserve(hashes.size());
  for (const Crypto::Hash& hash : hashes) {
    // An entry stands at the position of its hash, and a hash given twice is looked up twice. A
    // throw drops the details gathered so far, so a client never gets a partial list.
    details.push_back(lookup(hash));
  }
  return details;
}

// An unsigned 32-bit decimal number with an optional sign; a minus negates modulo 2^32.
bool parseHeightText(const std::string& text, uint32_t& height) {
  // Accepts "7", "+7" and "007" as 7, and turns "-1" into 4294967295. Empty text, a lone sign and
  // anything with another character are refused, and the height is then left unwritten.
  size_t position = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    position = 1;
  }
  if (position == text.size()) {
    return false;
  }

  // Wider than the result so that the range test can run after each digit. Before a step the value
  // is at most 4294967295, so ten times that plus nine still fits in 64 bits. Without the test
  // inside the loop a long text would wrap around.
  uint64_t value = 0;
  for (; position < text.size(); ++position) {
    char c = text[position];
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) {
      return false;
    }
  }

  height = static_cast<uint32_t>(value);
  if (negative) {
    // Unsigned subtraction wraps by definition, where negating a signed number of this size could
    // overflow.
    height = 0u - height;
  }
  return true;
}

} // namespace

bool maxRingSize(const Transaction& transaction, size_t& count) {
  // Cleared first, so the caller's old value has no influence. Two key inputs with 4 and 7 offsets
  // give 7, and inputs of other kinds are passed over.
  count = 0;
  for (const TransactionInput& input : transaction.inputs) {
    if (const KeyInput* key = std::get_if<KeyInput>(&input)) {
      count = std::max(count, key->keyOffsets.size());
    }
  }
  return true;
}

// Chain synchronization.

bool RpcServer::on_getblocks(const COMMAND_RPC_GETBLOCKS::request& request, COMMAND_RPC_GETBLOCKS::response& response) {
  // The test for an empty list must come before back(), which is undefined without elements. The
  // last id has to be the hash of block 0, which guarantees at least one block in common with this
  // chain; the core can then look for a later one.
  if (request.block_ids.empty() || request.block_ids.size() > MaxBlockIdsPerRequest ||
      request.block_ids.back() != core.getBlockHashByIndex(0)) {
    response.status = "Failed";
    return false;
  }

  uint32_t totalBlockCount = 0;
  uint32_t startBlockIndex = 0;
  std::vector<Crypto::Hash> supplement =
      core.findBlockchainSupplement(request.block_ids, MaxBlocksPerGetBlocks, totalBlockCount, startBlockIndex);
  // The first value is a number of blocks and the second an index, both as the core reports them.
  response.current_height = totalBlockCount;
  response.start_height = startBlockIndex;

  // Needed by the call but not passed on: the hashes came from the core's own chain just before.
  std::vector<Crypto::Hash> missed;
  core.getBlocks(supplement, response.blocks, missed);
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_queryblocks(const COMMAND_RPC_QUERYBLOCKS::request& request,
                               COMMAND_RPC_QUERYBLOCKS::response& response) {
  uint32_t startIndex = 0;
  uint32_t currentIndex = 0;
  uint32_t fullOffset = 0;
  // The size test stands first, so an oversized list never reaches the core. Unlike on_getblocks,
  // an empty list is left for the core to judge.
  if (request.block_ids.size() > MaxBlockIdsPerRequest ||
      !core.queryBlocks(request.block_ids, request.timestamp, startIndex, currentIndex, fullOffset, response.items)) {
    response.status = "Failed to perform query";
    return false;
  }

  // The core gives indexes counted from 0, and this answer counts from 1: index 99 is sent as 100.
  // The offset is sent unchanged.
  response.start_height = static_cast<uint32_t>(startIndex + 1);
  response.current_height = static_cast<uint32_t>(currentIndex + 1);
  response.full_offset = fullOffset;
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_queryblockslite(const COMMAND_RPC_QUERYBLOCKSLITE::request& request,
                                   COMMAND_RPC_QUERYBLOCKSLITE::response& response) {
  uint32_t startIndex = 0;
  uint32_t currentIndex = 0;
  uint32_t fullOffset = 0;
  if (request.block_ids.size() > MaxBlockIdsPerRequest ||
      !core.queryBlocksLite(request.block_ids, request.timestamp, startIndex, currentIndex, fullOffset,
                            response.items)) {
    response.status = "Failed to perform query";
    return false;
  }

  // These are the core's indexes without the one that on_queryblocks adds, so a client cannot swap
  // the two answers without adjusting.
  response.startHeight = startIndex;
  response.currentHeight = currentIndex;
  response.fullOffset = fullOffset;
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_get_o_indexes(const COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request& request,
                                 COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response& response) {
  std::vector<uint32_t> indexes;
  // A failed lookup returns true with "Failed" in the status. The indexes are collected in a
  // local, so nothing from a failed lookup reaches the answer.
  if (!core.getTransactionGlobalIndexes(request.txid, indexes)) {
    response.status = "Failed";
    return true;
  }

  response.o_indexes.assign(indexes.begin(), indexes.end());
  response.status = CORE_RPC_STATUS_OK;
  logger(Logging::TRACE) << "COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES: [" << response.o_indexes.size() << "]";
  return true;
}

bool RpcServer::on_getrandom_outs(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& request,
                                  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& response) {
  // Set ahead of the work so that each early return below already carries it; only the end of the
  // method replaces it with OK.
  response.status = "Failed";
  if (request.amounts.size() > MaxRandomOutputsPerRequest ||
      request.amounts.size() * request.outs_count > MaxRandomOutputsPerRequest) {
    return true;
  }

  for (uint64_t amount : request.amounts) {
    std::vector<uint32_t> globalIndexes;
    std::vector<Crypto::PublicKey> publicKeys;
    // One amount that the core cannot serve fails the whole request, although entries for earlier
    // amounts stay in the answer. Clients have to read the status before using them.
    if (!core.getRandomOutputs(amount, request.outs_count, globalIndexes, publicKeys)) {
      return true;
    }

    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount entry;
    entry.amount = amount;
    // The two lists are paired by position, and the shorter one sets the count so that neither is
    // read past its end.
    size_t count = std::min(globalIndexes.size(), publicKeys.size());
    for (size_t i = 0; i < count; ++i) {
      entry.outs.push_back({globalIndexes[i], publicKeys[i]});
    }
    response.outs.push_back(std::move(entry));
  }

  std::stringstream text;
  for (const auto& entry : response.outs) {
    text << "[" << entry.amount << "]:";
    for (const auto& out : entry.outs) {
      text << out.global_amount_index << " ";
    }
    text << "\n";
  }
  logger(Logging::TRACE) << "COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS: " << text.str();
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_get_pool_changes(const COMMAND_RPC_GET_POOL_CHANGES::request& request,
                                    COMMAND_RPC_GET_POOL_CHANGES::response& response) {
  // The status is OK in every case. Whether the client's tail block is still current goes into
  // isTailBlockActual, so false there is information and not an error.
  response.status = CORE_RPC_STATUS_OK;
  response.isTailBlockActual =
      core.getPoolChanges(request.tailBlockId, request.knownTxsIds, response.addedTxs, response.deletedTxsIds);
  return true;
}

bool RpcServer::on_get_pool_changes_lite(const COMMAND_RPC_GET_POOL_CHANGES_LITE::request& request,
                                         COMMAND_RPC_GET_POOL_CHANGES_LITE::response& response) {
  // Follows the same rule as on_get_pool_changes; only the form of the added transactions differs,
  // since another core call fills them.
  response.status = CORE_RPC_STATUS_OK;
  response.isTailBlockActual =
      core.getPoolChangesLite(request.tailBlockId, request.knownTxsIds, response.addedTxs, response.deletedTxsIds);
  return true;
}

bool RpcServer::on_get_block_details_by_height(const COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT::request& request,
                                               COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT::response& response) {
  // The lambda captures by reference, which is sound because answerExplorerQuery runs it before
  // returning and does not keep it.
  return answerExplorerQuery(response, [&] { response.block = core.getBlockDetails(request.blockHeight); });
}

bool RpcServer::on_get_blocks_details_by_hashes(const COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES::request& request,
                                                COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES::response& response) {
  // Refused before the first lookup: 1000 hashes pass and 1001 do not.
  if (request.blockHashes.size() > MaxHashesPerRequest) {
    response.status = "Error: " + capText("blockHashes", MaxHashesPerRequest);
    return false;
  }

  return answerExplorerQuery(response, [&] {
    // The inner lambda picks the overload of getBlockDetails that takes a hash; the method above
    // uses the one for a height.
    response.blocks = detailsOfEach<BlockDetails>(request.blockHashes,
                                                  [&](const Crypto::Hash& hash) { return core.getBlockDetails(hash); });
  });
}

bool RpcServer::on_get_blocks_hashes_by_timestamps(const COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::request& request,
                                                   COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::response& response) {
  return answerExplorerQuery(response, [&] {
    // The period is given as a start and a length in seconds, not as two times.
    response.blockHashes = core.getBlockHashesByTimestamps(request.timestampBegin, request.secondsCount);
  });
}

bool RpcServer::on_get_transaction_details_by_hashes(
    const COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES::request& request,
    COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES::response& response) {
  // Uses the same bound and wording as the block query, with its own field name in the message.
  if (request.transactionHashes.size() > MaxHashesPerRequest) {
    response.status = "Error: " + capText("transactionHashes", MaxHashesPerRequest);
    return false;
  }

  return answerExplorerQuery(response, [&] {
    response.transactions = detailsOfEach<TransactionDetails>(
        request.transactionHashes, [&](const Crypto::Hash& hash) { return core.getTransactionDetails(hash); });
  });
}

bool RpcServer::on_get_transaction_hashes_by_payment_id(
    const COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID::request& request,
    COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID::response& response) {
  // Nothing is capped here because the request holds one payment id and not a list.
  return answerExplorerQuery(
      response, [&] { response.transactionHashes = core.getTransactionHashesByPaymentId(request.paymentId); });
}

// Status, peers and transactions.

bool RpcServer::on_getinfo(const COMMAND_RPC_GETINFO::request&, COMMAND_RPC_GETINFO::response& response) {
  // The top index counts from 0, so index 99 means a height of 100 blocks.
  response.height = static_cast<uint32_t>(core.getTopBlockIndex() + 1);
  response.difficulty = core.getDifficultyForNextBlock();
  // Takes one transaction away for each block, its miner transaction. With 250 stored transactions
  // in 100 blocks the answer is 150. The height must already be set.
  response.tx_count = coreInformation.getBlockchainTransactionCount() - response.height;
  response.tx_pool_size = coreInformation.getPoolTransactionCount();
  response.alt_blocks_count = coreInformation.getAlternativeBlockCount();
  // Read once and used twice, so that the outgoing and incoming numbers add up to the connection
  // count.
  uint64_t outgoing = peers.outgoingConnectionCount();
  response.outgoing_connections_count = outgoing;
  response.incoming_connections_count = peers.connectionCount() - outgoing;
  response.white_peerlist_size = peers.whitePeerCount();
  response.grey_peerlist_size = peers.grayPeerCount();
  response.last_known_block_index = protocol.observedHeight();
  // Never below 1, so a node that has not heard of a network height yet does not report 0.
  response.network_height = std::max<uint32_t>(1, protocol.localHeight());
  // Whole division drops the remainder: a difficulty of 1199 gives 4. It uses the difficulty set
  // above.
  response.hashrate = static_cast<uint32_t>(response.difficulty / 240);
  // Compares with network_height after its lower bound was applied, so it has to stay below that
  // line. It is separate from core_busy, which is also false on testnet.
  response.synced = static_cast<uint32_t>(response.height) == response.network_height;
  response.core_busy = !coreReady();
  response.version = "0.4.5";
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_getheight(const COMMAND_RPC_GETHEIGHT::request&, COMMAND_RPC_GETHEIGHT::response& response) {
  // Widened before the addition, so the sum cannot wrap at the 32-bit limit.
  response.height = static_cast<uint64_t>(core.getTopBlockIndex()) + 1;
  response.network_height = std::max<uint32_t>(1, protocol.localHeight());
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_gettransactions(const COMMAND_RPC_GETTRANSACTIONS::request& request,
                                   COMMAND_RPC_GETTRANSACTIONS::response& response) {
  if (request.txs_hashes.size() > MaxHashesPerRequest) {
    response.status = "Failed";
    return true;
  }

  std::vector<Crypto::Hash> hashes;
  // Every text is decoded before the core is asked, so a single bad one refuses the whole request
  // and no lookup is wasted.
  hashes.reserve(request.txs_hashes.size());
  for (const std::string& text : request.txs_hashes) {
    std::vector<uint8_t> bytes;
    if (!Common::fromHex(text, bytes)) {
      response.status = "Failed to parse hex representation of transaction hash";
      return true;
    }
    // Reached by valid hex of the wrong length, such as 62 digits for 31 bytes. The copy below
    // relies on it, as it writes as many bytes as were decoded.
    if (bytes.size() != sizeof(Crypto::Hash)) {
      response.status = "Failed, size of data mismatch";
      return true;
    }
    hashes.emplace_back();
    std::memcpy(hashes.back().data, bytes.data(), bytes.size());
  }

  std::vector<BinaryArray> transactions;
  std::vector<Crypto::Hash> missed;
  // Splits the request into found and missed. The found ones are sent as bare blobs, so a client
  // has to hash them to match them with its request.
  core.getTransactions(hashes, transactions, missed);
  for (const BinaryArray& transaction : transactions) {
    response.txs_as_hex.push_back(Common::toHex(transaction));
  }
  for (const Crypto::Hash& hash : missed) {
    response.missed_tx.push_back(hexOf(hash));
  }
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_send_raw_tx(const COMMAND_RPC_SENDRAWTRANSACTION::request& request,
                               COMMAND_RPC_SENDRAWTRANSACTION::response& response) {
  std::vector<uint8_t> blob;
  if (!Common::fromHex(request.tx_as_hex, blob)) {
    // The length, not the text: it is the client's, and may be megabytes.
    logger(Logging::INFO) << "[on_send_raw_tx]: Failed to parse tx from hexbuff: text of " << request.tx_as_hex.size()
                          << " characters";
    response.status = "Failed";
    return true;
  }

  // The hash serves the log line only; the pool gets the blob itself.
  Crypto::Hash hash = Crypto::fastHash(blob.data(), blob.size());
  logger(Logging::DEBUG) << "transaction " << hexOf(hash) << " came in on_send_raw_tx";

  // The fee is checked only when an address is set and a view key is there to recognise outputs
  // with. It comes before the pool, so a transaction refused for its fee is not stored either.
  if (!feeAddress.empty() && !isAllZero(viewKey) && !checkNodeFee(blob)) {
    logger(Logging::INFO) << "Transaction not relayed due to lack of masternode fee";
    response.status = "Not relayed due to lack of node fee";
    return true;
  }

  // The pool goes first because it verifies the transaction. Swapping this with the broadcast
  // would send unverified data to the peers.
  if (!core.addTransactionToPool(blob)) {
    logger(Logging::DEBUG) << "[on_send_raw_tx]: tx verification failed";
    response.status = "Failed";
    return true;
  }

  protocol.broadcastTransactions({blob});
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_stop_daemon(const COMMAND_RPC_STOP_DAEMON::request&, COMMAND_RPC_STOP_DAEMON::response& response) {
  // Any client that can reach the server can call this route, so outside testnet it ends here and
  // the node keeps running.
  if (!core.getCoinParameters().testnet()) {
    response.status = "Not allowed outside testnet";
    return false;
  }

  peers.signalStop();
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

namespace {

void peersAsText(const std::list<PeerEntry>& list, std::vector<std::string>& peers) {
  // Appends address and port joined by a colon, in list order, and does not clear what the vector
  // already holds.
  for (const PeerEntry& entry : list) {
    peers.push_back(Common::ipAddressToText(entry.adr.ip) + ":" + std::to_string(entry.adr.port));
  }
}

} // namespace

bool RpcServer::on_getpeers(const COMMAND_RPC_GETPEERS::request&, COMMAND_RPC_GETPEERS::response& response) {
  peersAsText(peers.whitePeers(), response.peers);
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_getpeersgray(const COMMAND_RPC_GETPEERSGRAY::request&,
                                COMMAND_RPC_GETPEERSGRAY::response& response) {
  peersAsText(peers.grayPeers(), response.peers);
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_get_generated_coins(const COMMAND_RPC_GET_GENERATED_COINS::request&,
                                       COMMAND_RPC_GET_GENERATED_COINS::response& response) {
  // The details of the top block already hold the running total, so nothing has to be summed over
  // the chain.
  Crypto::Hash hash = core.getBlockHashByIndex(core.getTopBlockIndex());
  BlockDetails details = core.getBlockDetails(hash);
  // Sent as decimal text, which keeps every digit for clients that read JSON numbers as doubles
  // and lose precision above 2^53.
  response.alreadyGeneratedCoins = std::to_string(details.alreadyGeneratedCoins);
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_get_amounts_for_account(const COMMAND_RPC_GET_AMOUNTS_FOR_ACCOUNT::request& request,
                                           COMMAND_RPC_GET_AMOUNTS_FOR_ACCOUNT::response& response) {
  // Set first so that every refusal below reports 0. The texts are all checked before the chain is
  // asked, so malformed input costs no lookup.
  response.amount = 0;
  Crypto::Hash hash;
  if (!decode32(request.transaction, hash)) {
    response.status = "Invalid transaction hash!";
    return false;
  }

  AccountAddress address = {};
  // Empty account text skips the parsing and leaves the address in its initial state; text that is
  // present must parse for this coin.
  if (!request.account.empty() && !core.getCoinParameters().parseAccountAddress(request.account, address)) {
    response.status = "Bad wallet address!";
    return false;
  }

  Crypto::SecretKey key;
  // The key is required: empty text fails here. isCollateralLocked depends on that when no
  // collateral view key is configured.
  if (!decode32(request.viewKey, key)) {
    response.status = "Invalid view key!";
    return false;
  }

  if (!core.hasTransaction(hash)) {
    response.status = "Transaction not found!";
    return false;
  }

  std::vector<BinaryArray> blobs;
  std::vector<Crypto::Hash> missed;
  core.getTransactions({hash}, blobs, missed);
  // Held in the pool only: the chain gives no binary form to read.
  if (blobs.empty()) {
    response.status = "Transaction not found!";
    return false;
  }

  Transaction transaction;
  Crypto::Hash transactionHash;
  Crypto::Hash prefixHash;
  // The two hashes are outputs the parser demands and are not used afterwards.
  if (!parseTransactionBinaryArray(blobs.front(), transaction, transactionHash, prefixHash)) {
    response.status = "Could not parse transaction from blob";
    return false;
  }

  std::vector<uint32_t> outputs;
  uint64_t amount = 0;
  // Fills the positions of the matching outputs and the sum of their amounts. Only the sum is
  // reported.
  findOutputsToAccount(transaction, address, key, outputs, amount);
  response.amount = amount;
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

// Node fee and collateral.

bool RpcServer::checkNodeFee(const BinaryArray& blob) {
  Transaction transaction;
  Crypto::Hash hash;
  Crypto::Hash prefixHash;
  // Data that is no transaction counts as unpaid, so on_send_raw_tx refuses it before it gets to
  // the pool.
  if (!parseTransactionBinaryArray(blob, transaction, hash, prefixHash)) {
    logger(Logging::INFO) << "Could not parse tx from blob";
    return false;
  }

  uint64_t inputs = 0;
  // Only key inputs and key outputs are summed; other kinds have no part in the comparison below.
  for (const TransactionInput& input : transaction.inputs) {
    if (const KeyInput* key = std::get_if<KeyInput>(&input)) {
      inputs += key->amount;
    }
  }
  uint64_t outputs = 0;
  for (const TransactionOutput& output : transaction.outputs) {
    if (std::holds_alternative<KeyOutput>(output.target)) {
      outputs += output.amount;
    }
  }

  // Equal sums mean that no network fee is paid. Inputs of 1000 and outputs of 1000 pass here,
  // while outputs of 990 leave 10 over and the transaction then has to pay this node.
  if (inputs == outputs) {
    logger(Logging::INFO) << "Masternode received fusion transaction, relaying with no fee check.";
    return true;
  }

  std::vector<uint32_t> indexes;
  uint64_t amount = 0;
  // Works with the keys from setFeeAddress and the key from setViewKey, so both must be set
  // before. Any amount above zero is enough.
  findOutputsToAccount(transaction, feeKeys, viewKey, indexes, amount);
  if (amount > 0) {
    logger(Logging::INFO) << "Masternode received relayed transaction fee: "
                          << core.getCoinParameters().formatAmount(amount) << " VSTR";
    return true;
  }

  return false;
}

bool RpcServer::isCollateralLocked() {
  // Answers early when no hash was configured, which saves building a request and searching the
  // chain.
  if (isAllZero(collateralHash)) {
    return false;
  }

  COMMAND_RPC_GET_AMOUNTS_FOR_ACCOUNT::request request;
  // The settings go through the public endpoint method as text, so its checks on the hash, address
  // and key apply here as well.
  request.transaction = hexOf(collateralHash);
  request.account = collateralAddress;
  request.viewKey = collateralViewKey;
  COMMAND_RPC_GET_AMOUNTS_FOR_ACCOUNT::response response;
  // The amount is compared only after the call succeeded. Any refusal, such as a transaction not
  // yet in a block, counts as not locked.
  return on_get_amounts_for_account(request, response) && response.amount == CollateralAmount;
}

bool RpcServer::on_feeaddress(const COMMAND_RPC_FEEADDRESS::request&, COMMAND_RPC_FEEADDRESS::response& response) {
  // A node without a fee is a normal state: the status is OK and the address stays empty.
  if (feeAddress.empty()) {
    response.status = CORE_RPC_STATUS_OK;
    return false;
  }

  // Worked out anew on each call, with a chain lookup every time. A collateral transaction that
  // gets into a block later is therefore noticed without a restart.
  if (isCollateralLocked()) {
    response.fee_address = feeAddress;
    response.status = CORE_RPC_STATUS_OK;
    return true;
  }

  response.status = "Collateral not locked!";
  return false;
}

bool RpcServer::on_collateralhash(const COMMAND_RPC_COLLATERALHASH::request&,
                                  COMMAND_RPC_COLLATERALHASH::response& response) {
  // Tells only whether a hash is configured. It does not look at the transaction, which is the
  // work of isCollateralLocked.
  if (isAllZero(collateralHash)) {
    response.status = "Collateral hash not set or invalid.";
    return false;
  }

  response.collateralHash = hexOf(collateralHash);
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

// Explorer.

void RpcServer::fillBlockShortResponse(uint32_t index, const Crypto::Hash& hash, BlockShortResponse& entry) {
  // The block and its details are both needed: the timestamp and transaction list come from the
  // first, the difficulty, reward and size from the second.
  BlockTemplate block = core.getBlockByHash(hash);
  BlockDetails details = core.getBlockDetails(hash);
  entry.difficulty = details.difficulty;
  entry.reward = details.reward;
  entry.timestamp = block.timestamp;
  entry.height = index;
  entry.hash = hexOf(hash);
  // The list leaves out the miner transaction, so four hashes make five transactions.
  entry.tx_count = block.transactionHashes.size() + 1;
  entry.cumul_size = details.blockSize;
}

bool RpcServer::f_blocks_list_json(const COMMAND_RPC_F_BLOCKS_LIST_JSON::request& request,
                                   COMMAND_RPC_F_BLOCKS_LIST_JSON::response& response) {
  if (!core.getCoinParameters().blockExplorer()) {
    return false;
  }

  uint32_t top = core.getTopBlockIndex();
  // Compared in the request's own type before the narrowing below, which can then lose nothing.
  if (request.height > top) {
    throw makeError(RpcErrorCode::TooBigHeight, "To big height: " + std::to_string(request.height) +
                                                    ", current blockchain height = " + std::to_string(top));
  }

  uint32_t height = static_cast<uint32_t>(request.height);
  // Gives up to 31 blocks, as both ends are included: height 100 lists 100 down to 70. For 30 or
  // less it stops at block 0, and the test keeps the subtraction from wrapping.
  uint32_t last = height > 30 ? height - 30 : 0;
  // The end is tested inside the body because the index is unsigned. When the last index is 0, a
  // condition of the form index >= last would hold forever.
  for (uint32_t index = height;; --index) {
    Crypto::Hash hash = core.getBlockHashByIndex(index);
    if (!core.hasBlock(hash)) {
      throw makeError(RpcErrorCode::InternalError,
                      "Internal error: can't get block by height. Height = " + std::to_string(index) + ".");
    }
    response.blocks.emplace_back();
    fillBlockShortResponse(index, hash, response.blocks.back());
    if (index == last) {
      break;
    }
  }

  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::f_block_json(const COMMAND_RPC_F_BLOCK_JSON::request& request,
                             COMMAND_RPC_F_BLOCK_JSON::response& response) {
  if (!core.getCoinParameters().blockExplorer()) {
    return false;
  }

  const std::string& text = request.hash;
  Crypto::Hash hash = {};
  uint32_t height = 0;
  bool known = true;
  // Tried as a height first. Text with a letter in it, or a number beyond 32 bits, fails this and
  // is then read as a hash.
  if (parseHeightText(text, height)) {
    // Above the top names no block; the core's hash by index is defined only up to it.
    if (height > core.getTopBlockIndex()) {
      known = false;
    } else {
      hash = core.getBlockHashByIndex(height);
    }
  } else if (!hexToHash(text, hash)) {
    throw makeError(RpcErrorCode::WrongParam, "Failed to parse hex representation of block hash. Hex = " + text + ".");
  }

  // Both ways of asking meet here, so an unknown height and an unknown hash give the same error,
  // which quotes the client's own text.
  if (!known || !core.hasBlock(hash)) {
    throw makeError(RpcErrorCode::InternalError, "Internal error: can't get block by hash. Hash = " + text + ".");
  }

  BlockTemplate block = core.getBlockByHash(hash);
  BlockDetails details = core.getBlockDetails(hash);
  // The emptiness test guards front(), and the type test guards the std::get below, which would
  // otherwise throw an error with a less useful text.
  if (block.baseTransaction.inputs.empty() ||
      !std::holds_alternative<BaseInput>(block.baseTransaction.inputs.front())) {
    throw makeError(RpcErrorCode::InternalError,
                    "Internal error: coinbase transaction in the block has the wrong type");
  }

  // The height is taken from the miner transaction, so it is known also when the client asked by
  // hash.
  uint32_t index = std::get<BaseInput>(block.baseTransaction.inputs.front()).blockIndex;
  BlockHeaderResponse header;
  makeBlockHeaderResponse(block, false, index, hash, header);

  BlockDetailsResponse& out = response.block;
  out.major_version = header.major_version;
  out.minor_version = header.minor_version;
  out.timestamp = header.timestamp;
  out.prev_hash = header.prev_hash;
  out.nonce = header.nonce;
  out.reward = header.reward;
  // Taken from the details and not from the header, which was made with its orphan argument fixed
  // at false.
  out.orphan_status = details.isAlternative;
  out.height = index;
  // The number of blocks on top of this one: 2 for index 98 under a top of 100, and 0 for the top
  // block.
  out.depth = static_cast<uint32_t>(core.getTopBlockIndex() - index);
  out.hash = hexOf(hash);
  out.difficulty = core.getBlockDifficulty(index);
  out.blockSize = details.blockSize;
  out.sizeMedian = details.sizeMedian;
  // The median never counts as less than the full reward zone for the block's version: a median of
  // 20000 with a zone of 100000 gives 100000.
  out.effectiveSizeMedian = std::max(details.sizeMedian, core.getCoinParameters().fullRewardZone(block.majorVersion));
  out.transactionsCumulativeSize = details.transactionsCumulativeSize;
  out.alreadyGeneratedCoins = std::to_string(details.alreadyGeneratedCoins);
  out.alreadyGeneratedTransactions = details.alreadyGeneratedTransactions;
  out.baseReward = details.baseReward;
  out.penalty = details.penalty;

  TransactionShortResponse coinbase;
  coinbase.hash = hexOf(binaryHashOf(block.baseTransaction));
  // The miner transaction pays no fee. It is put first in the list, and the others follow as the
  // core returns them.
  coinbase.fee = 0;
  coinbase.amount_out = sumOutputAmounts(block.baseTransaction);
  coinbase.size = getObjectBinarySize(block.baseTransaction);
  out.transactions.push_back(coinbase);

  std::vector<BinaryArray> blobs;
  std::vector<Crypto::Hash> missed;
  core.getTransactions(block.transactionHashes, blobs, missed);
  out.totalFeeAmount = 0;
  for (const BinaryArray& blob : blobs) {
    Transaction transaction;
    if (!tryParseBinaryArray(blob, transaction)) {
      // Caught in processJsonRpcRequest and sent to the client as an internal error with this
      // text.
      throw std::runtime_error("Couldn't deserialize transaction");
    }
    TransactionShortResponse entry;
    Crypto::Hash transactionHash = {};
    computeObjectHash(transaction, transactionHash);
    entry.hash = hexOf(transactionHash);
    entry.amount_out = sumOutputAmounts(transaction);
    // The fee is what the outputs leave over: 1000 in and 990 out give 10. The output sum must be
    // set first, since it is read back here.
    entry.fee = sumInputAmounts(transaction) - entry.amount_out;
    entry.size = blob.size();
    out.transactions.push_back(entry);
    out.totalFeeAmount += entry.fee;
  }

  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::f_transaction_json(const COMMAND_RPC_F_TRANSACTION_JSON::request& request,
                                   COMMAND_RPC_F_TRANSACTION_JSON::response& response) {
  if (!core.getCoinParameters().blockExplorer()) {
    return false;
  }

  Crypto::Hash hash;
  if (!hexToHash(request.hash, hash)) {
    throw makeError(RpcErrorCode::WrongParam,
                    "Failed to parse hex representation of transaction hash. Hex = " + request.hash + ".");
  }

  std::vector<BinaryArray> blobs;
  std::vector<Crypto::Hash> missed;
  core.getTransactions({hash}, blobs, missed);
  // One hash was asked for, so anything but a single blob means that the chain does not have it.
  // Transactions still in the pool are served by f_pool_transaction_json.
  if (blobs.size() != 1) {
    throw makeError(RpcErrorCode::WrongParam, "transaction wasn't found. Hash = " + request.hash + ".");
  }

  // Parsed straight into the response, because makeTransactionDetails reads the transaction from
  // there.
  if (!tryParseBinaryArray(blobs.front(), response.tx)) {
    throw std::runtime_error("Couldn't deserialize transaction");
  }

  return makeTransactionDetails(hash, response);
}

bool RpcServer::f_pool_transaction_json(const COMMAND_RPC_F_TRANSACTION_JSON::request& request,
                                        COMMAND_RPC_F_TRANSACTION_JSON::response& response) {
  if (!core.getCoinParameters().blockExplorer()) {
    return false;
  }

  Crypto::Hash hash;
  if (!hexToHash(request.hash, hash)) {
    throw makeError(RpcErrorCode::WrongParam,
                    "Failed to parse hex representation of transaction hash. Hex = " + request.hash + ".");
  }

  // The pool hands over a parsed transaction, so no blob has to be decoded as in
  // f_transaction_json; both then share makeTransactionDetails.
  if (!coreInformation.getPoolTransaction(hash, response.tx)) {
    throw makeError(RpcErrorCode::InternalError,
                    "Internal error: can't get transaction by hash. Hash = " + hexOf(hash) + ".");
  }

  return makeTransactionDetails(hash, response);
}

bool RpcServer::makeTransactionDetails(const Crypto::Hash& hash, COMMAND_RPC_F_TRANSACTION_JSON::response& response) {
  TransactionDetails details = core.getTransactionDetails(hash);
  // A pool transaction belongs to no block yet, so the block part of the answer is left as it was.
  if (details.inBlockchain) {
    if (details.blockIndex == 0) {
      throw makeError(RpcErrorCode::InternalError,
                      "Internal error: can't get transaction by hash. Hash = " + hexOf(hash) + ".");
    }
    fillBlockShortResponse(details.blockIndex, core.getBlockHashByIndex(details.blockIndex), response.block);
  }

  const Transaction& transaction = response.tx;
  Crypto::Hash objectHash = {};
  computeObjectHash(transaction, objectHash);
  TransactionDetailsResponse& out = response.txDetails;
  out.hash = hexOf(objectHash);
  uint64_t inputs = sumInputAmounts(transaction);
  out.amount_out = sumOutputAmounts(transaction);
  // A miner transaction has an input sum of 0, and subtracting its outputs from that would wrap to
  // a huge unsigned number. Its fee is therefore given as 0.
  out.fee = inputs == 0 ? 0 : inputs - out.amount_out;
  out.size = getObjectBinarySize(transaction);
  size_t ring = 0;
  maxRingSize(transaction, ring);
  out.mixin = ring;
  Crypto::Hash paymentId;
  // The field is written only when the extra data holds a payment id; otherwise it is left alone.
  if (extractPaymentId(transaction.extra, paymentId)) {
    out.paymentId = hexOf(paymentId);
  }

  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::f_on_transactions_pool_json(const COMMAND_RPC_F_ON_TRANSACTIONS_POOL_JSON::request&,
                                            COMMAND_RPC_F_ON_TRANSACTIONS_POOL_JSON::response& response) {
  if (!core.getCoinParameters().blockExplorer()) {
    return false;
  }

  for (const Transaction& transaction : coreInformation.getPoolTransactions()) {
    TransactionShortResponse entry;
    entry.hash = hexOf(binaryHashOf(transaction));
    entry.amount_out = sumOutputAmounts(transaction);
    // No test for a zero input sum as in makeTransactionDetails, since miner transactions come
    // with blocks and do not wait in the pool.
    entry.fee = sumInputAmounts(transaction) - entry.amount_out;
    entry.size = getObjectBinarySize(transaction);
    response.transactions.push_back(entry);
  }

  response.status = CORE_RPC_STATUS_OK;
  return true;
}

} // namespace Quorvane
