// The mining and block header methods of the node's RPC server.

#include "rpc/RpcServer.h"

#include <algorithm>
#include <limits>
#include <string>
#include <variant>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "chain/TransactionExtra.h"
#include "chain/TransactionUtils.h"
#include "common/StringTools.h"
#include "core/AddBlockErrorCategory.h"
#include "core/AddBlockErrorConditionCategory.h"
#include "core/IBlockchainCache.h"
#include "core/ICore.h"
#include "core/ICoreInformation.h"
#include "p2p/IQuorvaneProtocolHandler.h"
#include "p2p/QuorvaneProtocolMessages.h"

namespace Quorvane {

namespace {

using JsonRpc::makeError;
using JsonRpc::RpcErrorCode;

// Formats a hash as two hex digits per byte. The length comes from sizeof on the array member, so
// it follows the type's own size.
std::string hexOf(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

// Upper bound for the bytes a miner may reserve. The offset arithmetic in on_getblocktemplate
// allows one byte for the nonce's size, and 255 is the largest value one byte can hold.
constexpr uint64_t MaxReserveSize = 255;

} // namespace

// Returns a count, not an index: with the top block at index 9 the answer is 10. The index is
// widened to 64 bits before 1 is added, so the sum cannot wrap at the 32-bit limit.
bool RpcServer::on_getblockcount(const COMMAND_RPC_GETBLOCKCOUNT::request&,
                                 COMMAND_RPC_GETBLOCKCOUNT::response& response) {
  response.count = static_cast<uint64_t>(core.getTopBlockIndex()) + 1;
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

// Takes a single height counted from 1, so height 1 is the block at index 0. This differs from
// on_getblockheaderbyheight, which takes an index counted from 0.
bool RpcServer::on_getblockhash(const COMMAND_RPC_GETBLOCKHASH::request& request,
                                COMMAND_RPC_GETBLOCKHASH::response& response) {
  if (request.size() != 1) {
    throw makeError(RpcErrorCode::WrongParam, "Wrong parameters, expected height");
  }

  // Heights beyond 32 bits name no block; cutting them would name another one.
  uint64_t height = request[0];
  uint64_t count = static_cast<uint64_t>(core.getTopBlockIndex()) + 1;
  // Builds the one error shared by both checks below, so a height out of range and a height
  // without a hash look the same to the caller.
  auto tooBig = [&] {
    return makeError(RpcErrorCode::TooBigHeight, "Too big height: " + std::to_string(height) +
                                                     ", current blockchain height = " + std::to_string(count));
  };
  // With a top index of 9, count is 10 and heights 1 to 10 pass. Refusing 0 keeps height - 1 from
  // wrapping, and the upper bound makes the cast to 32 bits lossless.
  if (height == 0 || height > count) {
    throw tooBig();
  }

  Crypto::Hash hash = core.getBlockHashByIndex(static_cast<uint32_t>(height - 1));
  // A default-constructed hash is taken to mean that the core has no block at this index.
  if (hash == Crypto::Hash()) {
    throw tooBig();
  }

  response = hexOf(hash);
  return true;
}

// Builds a block paying the given address and tells the miner where in its serialized form the
// reserved bytes lie. The offset is found by searching the blob for the coinbase transaction's
// public key, so it depends on the nonce directly following that key in the extra field.
bool RpcServer::on_getblocktemplate(const COMMAND_RPC_GETBLOCKTEMPLATE::request& request,
                                    COMMAND_RPC_GETBLOCKTEMPLATE::response& response) {
  if (request.reserve_size > MaxReserveSize) {
    throw makeError(RpcErrorCode::TooBigReserveSize, "To big reserved size, maximum 255");
  }

  AccountAddress address;
  if (request.wallet_address.empty() ||
      !core.getCoinParameters().parseAccountAddress(request.wallet_address, address)) {
    throw makeError(RpcErrorCode::WrongWalletAddress, "Failed to parse wallet address");
  }

  // Zero-filled placeholder of exactly the requested length; it makes the template already contain
  // the space the miner will overwrite. A size of 0 gives an empty nonce.
  BinaryArray extraNonce(static_cast<size_t>(request.reserve_size), 0);
  BlockTemplate block;
  // Difficulty and height are written straight into the response by this call.
  if (!core.getBlockTemplate(block, address, extraNonce, response.difficulty, response.height)) {
    logger(Logging::ERROR) << "Failed to create block template";
    throw makeError(RpcErrorCode::InternalError, "Internal error: failed to create block template");
  }

  BinaryArray blob = makeBinaryArray(block);
  Crypto::PublicKey key = getTransactionPublicKeyFromExtra(block.baseTransaction.extra);
  // A default-constructed key stands for no key in the extra field. This is checked even when
  // nothing is reserved, so a template without a key is never handed out.
  if (key == Crypto::PublicKey()) {
    logger(Logging::ERROR) << "Failed to find tx pub key in coinbase extra";
    throw makeError(RpcErrorCode::InternalError, "Internal error: failed to find tx pub key in coinbase extra");
  }

  if (request.reserve_size > 0) {
    auto found = std::search(blob.begin(), blob.end(), key.data, key.data + sizeof(key.data));
    // A match at the very start is refused along with no match at all, as the key lies inside the
    // coinbase and cannot open the blob.
    if (found == blob.end() || found == blob.begin()) {
      logger(Logging::ERROR) << "Failed to find tx pub key in blockblob";
      throw makeError(RpcErrorCode::InternalError, "Internal error: failed to create block template");
    }

    // The extra nonce follows the key's 32 bytes, its tag and its size: the reserved bytes are
    // exactly the nonce, so that a miner writing them leaves the rest of the block intact.
    response.reserved_offset = static_cast<uint64_t>(found - blob.begin()) + sizeof(key.data) + 2;
    // The reserved range must end within the blob. For a key found at byte 60 the offset is 60 +
    // 32 + 2 = 94, so 8 reserved bytes need a blob of at least 102 bytes.
    if (response.reserved_offset + request.reserve_size > blob.size()) {
      logger(Logging::ERROR) << "Failed to calculate offset for reserved bytes";
      throw makeError(RpcErrorCode::InternalError, "Internal error: failed to create block template");
    }
  } else {
    response.reserved_offset = 0;
  }

  response.blocktemplate_blob = Common::toHex(blob);
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

// The identifier is the hash of the genesis block, which tells apart networks that start from
// different blocks.
bool RpcServer::on_getcurrencyid(const COMMAND_RPC_GETCURRENCYID::request&,
                                 COMMAND_RPC_GETCURRENCYID::response& response) {
  response.currency_id_blob = hexOf(core.getCoinParameters().genesisBlockHash());
  return true;
}

// Hands a mined block to the core and relays it to peers if it changed the main chain. The single
// parameter is the hex of the whole serialized block.
bool RpcServer::on_submitblock(const COMMAND_RPC_SUBMITBLOCK::request& request,
                               COMMAND_RPC_SUBMITBLOCK::response& response) {
  if (request.size() != 1) {
    throw makeError(RpcErrorCode::WrongParam, "Wrong param");
  }

  BinaryArray blob;
  if (!Common::fromHex(request[0], blob)) {
    throw makeError(RpcErrorCode::WrongBlockBlob, "Wrong block blob");
  }

  // The blob is moved into the core on the next line and can't be relied on afterwards, so the
  // copy for the notification has to be taken first.
  BinaryArray kept = blob;
  std::error_code result = core.submitBlock(std::move(blob));
  // This compares with an error condition, which can cover several result codes; the exact codes
  // are told apart further down to decide on the broadcast.
  if (result != error::AddBlockErrorCondition::BLOCK_ADDED) {
    throw makeError(RpcErrorCode::BlockNotAccepted, "Block not accepted");
  }

  // A block that only went to an alternative chain, or was known already, is not news.
  if (result == error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN || result == error::AddBlockErrorCode::CHAIN_SWITCHED) {
    NOTIFY_NEW_BLOCK::request notification;
    notification.b = makeNewBlockNotification(kept);
    // Peers are sent a block count, top index plus 1, read after the block was added so that it
    // includes the new block.
    notification.current_blockchain_height = core.getTopBlockIndex() + 1;
    notification.hop = 0;
    protocol.broadcastBlock(notification);
  }

  response.status = CORE_RPC_STATUS_OK;
  return true;
}

// Pairs the block's bytes with the transactions it lists, fetched from the core by hash. If the
// blob doesn't parse or lists no hashes, the result carries the block alone.
RawBlock RpcServer::makeNewBlockNotification(const BinaryArray& blob) {
  RawBlock rawBlock;
  rawBlock.block = blob;
  BlockTemplate block;
  if (tryParseBinaryArray(blob, block) && !block.transactionHashes.empty()) {
    std::vector<Crypto::Hash> missed;
    core.getTransactions(block.transactionHashes, rawBlock.transactions, missed);
  }

  return rawBlock;
}

// Fills the header fields shared by the three header methods. The caller supplies index and hash,
// which must belong to the given block, since difficulty is looked up by index and the size and
// transaction count by hash.
void RpcServer::makeBlockHeaderResponse(const BlockTemplate& block, bool orphan, uint32_t index,
                                        const Crypto::Hash& hash, BlockHeaderResponse& response) {
  response.major_version = block.majorVersion;
  response.minor_version = block.minorVersion;
  response.timestamp = block.timestamp;
  response.prev_hash = hexOf(block.previousBlockHash);
  response.nonce = block.nonce;
  response.orphan_status = orphan;
  response.height = index;
  // Number of blocks above this one: with the top at 100, index 97 gives 3 and the top block
  // itself gives 0. The subtraction is unsigned, so index must not exceed the top.
  response.depth = core.getTopBlockIndex() - index;
  response.hash = hexOf(hash);
  response.difficulty = core.getBlockDifficulty(index);
  // The reward is the sum of the coinbase outputs, so it includes whatever fees the miner
  // collected. Outputs of 7 and 3 give 10.
  response.reward = 0;
  for (const TransactionOutput& output : block.baseTransaction.outputs) {
    response.reward += output.amount;
  }

  BlockDetails details = core.getBlockDetails(hash);
  response.num_txes = static_cast<uint32_t>(details.transactions.size());
  response.block_size = details.blockSize;
}

bool RpcServer::on_getlastblockheader(const COMMAND_RPC_GETLASTBLOCKHEADER::request&,
                                      COMMAND_RPC_GETLASTBLOCKHEADER::response& response) {
  Crypto::Hash hash = core.getTopBlockHash();
  BlockTemplate block = core.getBlockByHash(hash);
  makeBlockHeaderResponse(block, false, core.getTopBlockIndex(), hash, response.block_header);
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_getblockheaderbyhash(const COMMAND_RPC_GETBLOCKHEADERBYHASH::request& request,
                                        COMMAND_RPC_GETBLOCKHEADERBYHASH::response& response) {
  Crypto::Hash hash;
  if (!hexToHash(request.hash, hash)) {
    throw makeError(RpcErrorCode::WrongParam,
                    "Failed to parse hex representation of block hash. Hex = " + request.hash + ".");
  }

  // Checked before the fetch so that an unknown hash gets an error naming it.
  if (!core.hasBlock(hash)) {
    throw makeError(RpcErrorCode::InternalError,
                    "Internal error: can't get block by hash. Hash = " + request.hash + ".");
  }

  BlockTemplate block = core.getBlockByHash(hash);
  // The request holds only a hash, so the index is derived from the block itself through
  // CachedBlock.
  CachedBlock cached(block);
  makeBlockHeaderResponse(block, false, cached.getBlockIndex(), cached.getBlockHash(), response.block_header);
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_getblockheaderbyheight(const COMMAND_RPC_GETBLOCKHEADERBYHEIGHT::request& request,
                                          COMMAND_RPC_GETBLOCKHEADERBYHEIGHT::response& response) {
  uint32_t top = core.getTopBlockIndex();
  // The height is an index from 0, so a value equal to the top is valid. Passing this check also
  // means the value fits the 32-bit cast below.
  if (top < request.height) {
    throw makeError(RpcErrorCode::TooBigHeight, "Too big height: " + std::to_string(request.height) +
                                                    ", current blockchain height = " + std::to_string(top));
  }

  uint32_t index = static_cast<uint32_t>(request.height);
  BlockTemplate block = core.getBlockByIndex(index);
  CachedBlock cached(block);
  makeBlockHeaderResponse(block, false, index, cached.getBlockHash(), response.block_header);
  response.status = CORE_RPC_STATUS_OK;
  return true;
}

// Lists each alternative chain by the hash and index of its first block, with the paired value
// from the core and its cumulative difficulty. Unlike the other methods, it reports failure
// through the status text and a false return instead of a JSON-RPC error.
bool RpcServer::on_getalternatechains(const COMMAND_RPC_GETALTERNATECHAINS::request&,
                                      COMMAND_RPC_GETALTERNATECHAINS::response& response) {
  try {
    for (const auto& chain : coreInformation.getAlternativeChains()) {
      const IBlockchainCache& segment = *chain.first;
      uint32_t start = segment.getStartBlockIndex();
      response.chains.push_back(AlternateChainEntry{hexOf(segment.getBlockHash(start)), start, chain.second,
                                                    segment.getCurrentCumulativeDifficulty()});
    }
  } catch (const std::exception&) {
    // Entries added before the exception stay in the response, so callers must look at the status
    // before using the list.
    response.status = "Error retrieving alternate chains.";
    return false;
  }

  response.status = CORE_RPC_STATUS_OK;
  return true;
}

}
