// The asynchronous requests of the in-process node: acceptance on the caller's thread, the
// workers on the core's dispatcher, the callback on a thread of its own.

#include <exception>
#include <utility>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/ExplorerRecords.h"
#include "core/CoreQueryRecords.h"
#include "core/ICore.h"
#include "node_access/InProcessNode.h"
#include "p2p/IQuorvaneProtocolHandler.h"

namespace Quorvane {

namespace {

using error::InProcessNodeErrorCode;

// The most blocks one getNewBlocks answer carries.
constexpr size_t NEW_BLOCKS_PER_ANSWER = 1000;

// The unqualified call is found through the namespace of its argument, since the using declaration
// above brings in the enum alone.
std::error_code code(InProcessNodeErrorCode value) {
  return make_error_code(value);
}

// Runs a worker body: a std::system_error passes its code on unchanged (the core's own codes
// among them), any other exception becomes `otherwise`.
template <typename Body> std::error_code guarded(Body&& body, std::error_code otherwise) {
  // std::system_error derives from std::exception, so its handler has to stand first or its code
  // would be replaced by the fallback. A thrown type outside std::exception is not caught here.
  try {
    return body();
  } catch (const std::system_error& failure) {
    return failure.code();
  } catch (const std::exception&) {
    return otherwise;
  }
}

// The fallback for most workers: a std::bad_alloc in the body, for instance, comes back as
// InternalNodeError.
template <typename Body> std::error_code guarded(Body&& body) {
  return guarded(std::forward<Body>(body), code(InProcessNodeErrorCode::InternalNodeError));
}

} // namespace

// A refused request calls back on the caller's own thread before accept returns; an accepted one
// calls back later, from the context that post sets up.
void InProcessNode::accept(const Callback& callback, std::function<std::error_code()>&& worker) {
  std::unique_lock<std::mutex> lock(mutex);
  if (state != Initialized) {
    // Released before the callback, which may call a getter such as getPeerCount: that locks the
    // same non-recursive mutex and would deadlock.
    lock.unlock();
    callback(code(InProcessNodeErrorCode::NotInitialized));
    return;
  }

  // Posted under the mutex: the request is counted before shutdown can begin to wait.
  post(callback, std::move(worker));
}

void InProcessNode::acceptOrThrow(const Callback& callback, std::function<std::error_code()>&& worker) {
  std::lock_guard<std::mutex> lock(mutex);
  // The throw releases the lock and leaves the callback uncalled, so the exception is the caller's
  // only notice of the refusal.
  throwIfNotInitialized();
  post(callback, std::move(worker));
}

// Expects mutex to be held by accept or acceptOrThrow. The callback is copied into the procedure
// because the caller's object may be gone when it runs. If the dispatcher does not take the
// procedure, the exception goes on to the caller and the callback does not run.
void InProcessNode::post(const Callback& callback, std::function<std::error_code()>&& worker) {
  spawnOnCore([this, callback, worker = std::move(worker)]() {
    const std::error_code result = worker();
    // The worker has returned by now, so the callback sees its outputs in their final state.
    // Capturing the callback by reference works because deliverCallback returns only after the
    // delivery has ended.
    deliverCallback([&callback, result] { callback(result); });
  });
}

// The pattern of the requests below: inputs are copied or moved into the worker, outputs are
// captured by reference. The caller must keep the output objects alive and leave them alone until
// the callback runs, because the worker writes to them on the core's dispatcher.
void InProcessNode::getBlockHashesByTimestamps(uint64_t timestampBegin, uint64_t secondsCount,
                                               std::vector<Crypto::Hash>& blockHashes, const Callback& callback) {
  acceptOrThrow(callback, [this, timestampBegin, secondsCount, &blockHashes] {
    return doGetBlockHashesByTimestamps(timestampBegin, secondsCount, blockHashes);
  });
}

void InProcessNode::getTransactionHashesByPaymentId(const Crypto::Hash& paymentId,
                                                    std::vector<Crypto::Hash>& transactionHashes,
                                                    const Callback& callback) {
  // The payment id is copied, as the reference may dangle once this call has returned.
  acceptOrThrow(callback, [this, paymentId, &transactionHashes] {
    return doGetTransactionHashesByPaymentId(paymentId, transactionHashes);
  });
}

void InProcessNode::relayTransaction(const Transaction& transaction, const Callback& callback) {
  accept(callback, [this, transaction] { return doRelayTransaction(transaction); });
}

void InProcessNode::getRandomOutsByAmounts(
    std::vector<uint64_t>&& amounts, uint16_t outsCount,
    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result, const Callback& callback) {
  // The move takes place while the worker is built, before accept looks at the state, so the
  // caller's list is given up even when the request is refused.
  accept(callback, [this, amounts = std::move(amounts), outsCount, &result] {
    return doGetRandomOutsByAmounts(amounts, outsCount, result);
  });
}

void InProcessNode::getNewBlocks(std::vector<Crypto::Hash>&& knownBlockIds, std::vector<RawBlock>& newBlocks,
                                 uint32_t& startHeight, const Callback& callback) {
  accept(callback, [this, knownBlockIds = std::move(knownBlockIds), &newBlocks, &startHeight] {
    return doGetNewBlocks(knownBlockIds, newBlocks, startHeight);
  });
}

void InProcessNode::getTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                                std::vector<uint32_t>& outsGlobalIndices, const Callback& callback) {
  accept(callback, [this, transactionHash, &outsGlobalIndices] {
    return doGetTransactionGlobalIndexes(transactionHash, outsGlobalIndices);
  });
}

void InProcessNode::queryBlocks(std::vector<Crypto::Hash>&& knownBlockIds, uint64_t timestamp,
                                std::vector<BlockShortEntry>& newBlocks, uint32_t& startHeight,
                                const Callback& callback) {
  accept(callback, [this, knownBlockIds = std::move(knownBlockIds), timestamp, &newBlocks, &startHeight] {
    return doQueryBlocks(knownBlockIds, timestamp, newBlocks, startHeight);
  });
}

void InProcessNode::getPoolChanges(std::vector<Crypto::Hash>&& knownPoolTxIds, const Crypto::Hash& knownBlockId,
                                   bool& isTailBlockActual, std::vector<std::unique_ptr<ITransactionReader>>& newTxs,
                                   std::vector<Crypto::Hash>& deletedTxIds, const Callback& callback) {
  // Three outputs are captured by reference here, so the flag and both lists must stay alive until
  // the callback.
  accept(callback,
         [this, knownPoolTxIds = std::move(knownPoolTxIds), knownBlockId, &isTailBlockActual, &newTxs, &deletedTxIds] {
           return doGetPoolChanges(knownPoolTxIds, knownBlockId, isTailBlockActual, newTxs, deletedTxIds);
         });
}

void InProcessNode::getBlockDetailsByHashes(const std::vector<Crypto::Hash>& blockHashes,
                                            std::vector<BlockDetails>& blocks, const Callback& callback) {
  accept(callback, [this, blockHashes, &blocks] { return doGetBlockDetailsByHashes(blockHashes, blocks); });
}

void InProcessNode::getBlockDetailsByHeights(const std::vector<uint32_t>& blockHeights,
                                             std::vector<std::vector<BlockDetails>>& blocks, const Callback& callback) {
  accept(callback, [this, blockHeights, &blocks] { return doGetBlockDetailsByHeights(blockHeights, blocks); });
}

void InProcessNode::getBlockDetailsByHeight(uint32_t blockHeight, BlockDetails& block, const Callback& callback) {
  accept(callback, [this, blockHeight, &block] {
    // The caller's details are written only on success.
    std::vector<std::vector<BlockDetails>> lists;
    // Height 5 with two alternative blocks gives one list of three entries. The main chain's block
    // is put first, so front().front() picks it and the alternatives are dropped.
    std::error_code result = doGetBlockDetailsByHeights({blockHeight}, lists);
    if (!result) {
      // The copy happens outside the guard of the call above; with its own guard, a failed
      // allocation still becomes a code that the callback receives.
      result = guarded([&] {
        block = lists.front().front();
        return std::error_code();
      });
    }
    return result;
  });
}

void InProcessNode::getTransactionDetailsByHashes(const std::vector<Crypto::Hash>& transactionHashes,
                                                  std::vector<TransactionDetails>& transactions,
                                                  const Callback& callback) {
  accept(callback, [this, transactionHashes, &transactions] {
    return doGetTransactionDetailsByHashes(transactionHashes, transactions);
  });
}

void InProcessNode::isSynced(bool& result, const Callback& callback) {
  accept(callback, [this, &result] { return doIsSynced(result); });
}

std::error_code InProcessNode::doGetNewBlocks(const std::vector<Crypto::Hash>& knownBlockIds,
                                              std::vector<RawBlock>& newBlocks, uint32_t& startHeight) {
  return guarded([&] {
    // The state was checked at acceptance, but shutdown may have begun while the request was
    // queued. Taking the mutex here cannot block against that shutdown, which releases it before
    // it waits for pending requests.
    if (!initializedNow()) {
      return code(InProcessNodeErrorCode::NotInitialized);
    }
    // Must come before the next check, since back() on an empty vector is undefined.
    if (knownBlockIds.empty()) {
      return code(InProcessNodeErrorCode::RequestParameterError);
    }
    // The known ids have to end with the hash of this chain's block at index 0. A list that ends
    // in any other hash, such as one taken from a different chain, is refused before a search is
    // made.
    if (knownBlockIds.back() != CachedBlock(core.getBlockByIndex(0)).getBlockHash()) {
      return code(InProcessNodeErrorCode::RequestParameterError);
    }

    uint32_t totalBlockCount = 0;
    const std::vector<Crypto::Hash> supplement =
        core.findBlockchainSupplement(knownBlockIds, NEW_BLOCKS_PER_ANSWER, totalBlockCount, startHeight);
    for (const Crypto::Hash& blockHash : supplement) {
      const BlockTemplate block = core.getBlockByHash(blockHash);
      RawBlock rawBlock;
      rawBlock.block = makeBinaryArray(block);
      std::vector<Crypto::Hash> missedHashes;
      core.getTransactions(block.transactionHashes, rawBlock.transactions, missedHashes);
      // Blocks are appended to what the caller passed in. If reading the third block throws, the
      // first two stay in newBlocks although the result is an error.
      newBlocks.push_back(std::move(rawBlock));
    }
    return std::error_code();
  });
}

std::error_code InProcessNode::doGetBlockDetailsByHeights(const std::vector<uint32_t>& blockHeights,
                                                          std::vector<std::vector<BlockDetails>>& blocks) {
  return guarded([&] {
    const uint32_t topIndex = core.getTopBlockIndex();
    for (uint32_t height : blockHeights) {
      // The top index itself is valid: with a top of 100, heights 0 to 100 pass and 101 is
      // refused. For the input 5, 101 the list for height 5 has already been appended when the
      // error is returned.
      if (height > topIndex) {
        return code(InProcessNodeErrorCode::RequestParameterError);
      }

      // One list per requested height, in request order, with the main chain's block ahead of the
      // alternatives. getBlockDetailsByHeight depends on that order, and on the list not being
      // empty.
      std::vector<BlockDetails> atHeight;
      atHeight.push_back(core.getBlockDetails(core.getBlockHashByIndex(height)));
      for (const Crypto::Hash& alternative : core.getAlternativeBlockHashesAtIndex(height)) {
        atHeight.push_back(core.getBlockDetails(alternative));
      }
      blocks.push_back(std::move(atHeight));
    }
    return std::error_code();
  });
}

std::error_code InProcessNode::doGetBlockDetailsByHashes(const std::vector<Crypto::Hash>& blockHashes,
                                                         std::vector<BlockDetails>& blocks) {
  return guarded([&] {
    for (const Crypto::Hash& blockHash : blockHashes) {
      // Asked first so that an unknown hash is reported as RequestParameterError, whatever
      // getBlockDetails would do with it. Details appended for earlier hashes remain in the
      // output.
      if (!core.hasBlock(blockHash)) {
        return code(InProcessNodeErrorCode::RequestParameterError);
      }
      blocks.push_back(core.getBlockDetails(blockHash));
    }
    return std::error_code();
  });
}

std::error_code InProcessNode::doGetTransactionDetailsByHashes(const std::vector<Crypto::Hash>& transactionHashes,
                                                               std::vector<TransactionDetails>& transactions) {
  return guarded([&] {
    for (const Crypto::Hash& transactionHash : transactionHashes) {
      // An unknown hash ends the whole request here; it is not skipped. On success the output
      // therefore gains one entry per requested hash, in the same order, repeated hashes included.
      if (!core.hasTransaction(transactionHash)) {
        return code(InProcessNodeErrorCode::RequestParameterError);
      }
      transactions.push_back(core.getTransactionDetails(transactionHash));
    }
    return std::error_code();
  });
}

std::error_code InProcessNode::doGetTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                                             std::vector<uint32_t>& outsGlobalIndices) {
  return guarded([&] {
    if (!initializedNow()) {
      return code(InProcessNodeErrorCode::NotInitialized);
    }
    // A false return is reported as a fault in the request, while an exception from the core keeps
    // its own code or becomes InternalNodeError.
    if (!core.getTransactionGlobalIndexes(transactionHash, outsGlobalIndices)) {
      return code(InProcessNodeErrorCode::RequestParameterError);
    }
    return std::error_code();
  });
}

std::error_code InProcessNode::doGetRandomOutsByAmounts(
    const std::vector<uint64_t>& amounts, uint16_t outsCount,
    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result) {
  return guarded([&] {
    if (!initializedNow()) {
      return code(InProcessNodeErrorCode::NotInitialized);
    }

    // Built aside: a refused amount leaves the caller's result as it was.
    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount> answer;
    for (uint64_t amount : amounts) {
      std::vector<uint32_t> globalIndexes;
      std::vector<Crypto::PublicKey> publicKeys;
      if (!core.getRandomOutputs(amount, outsCount, globalIndexes, publicKeys)) {
        return code(InProcessNodeErrorCode::RequestParameterError);
      }

      COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount entry;
      entry.amount = amount;
      // Indexes and keys are paired by position up to the shorter list: three indexes with two
      // keys give two outs. The count is not compared with outsCount, so an entry may hold fewer
      // outs than were asked for.
      for (size_t i = 0; i < globalIndexes.size() && i < publicKeys.size(); ++i) {
        entry.outs.push_back({globalIndexes[i], publicKeys[i]});
      }
      answer.push_back(std::move(entry));
    }

    // Replaces the caller's previous contents, unlike the block requests, which append.
    result = std::move(answer);
    return std::error_code();
  });
}

std::error_code InProcessNode::doGetPoolChanges(const std::vector<Crypto::Hash>& knownPoolTxIds,
                                                const Crypto::Hash& knownBlockId, bool& isTailBlockActual,
                                                std::vector<std::unique_ptr<ITransactionReader>>& newTxs,
                                                std::vector<Crypto::Hash>& deletedTxIds) {
  // Uses the two-argument guard: a general exception becomes the standard invalid_argument here
  // instead of InternalNodeError, while a std::system_error still keeps its code.
  return guarded(
      [&] {
        std::vector<TransactionPrefixInfo> added;
        // The flag and the deleted ids go straight to the caller's objects. Should building a
        // reader below throw, the flag is already set and the readers made so far stay in newTxs.
        isTailBlockActual = core.getPoolChangesLite(knownBlockId, knownPoolTxIds, added, deletedTxIds);
        for (const TransactionPrefixInfo& info : added) {
          newTxs.push_back(createTransactionPrefix(info.txPrefix, info.txHash));
        }
        return std::error_code();
      },
      std::make_error_code(std::errc::invalid_argument));
}

std::error_code InProcessNode::doQueryBlocks(const std::vector<Crypto::Hash>& knownBlockIds, uint64_t timestamp,
                                             std::vector<BlockShortEntry>& newBlocks, uint32_t& startHeight) {
  return guarded([&] {
    uint32_t currentHeight = 0;
    uint32_t fullOffset = 0;
    std::vector<BlockShortInfo> infos;
    // A refusal by the core is InternalNodeError here, not RequestParameterError as in the
    // transaction and output lookups.
    if (!core.queryBlocksLite(knownBlockIds, timestamp, startHeight, currentHeight, fullOffset, infos)) {
      return code(InProcessNodeErrorCode::InternalNodeError);
    }

    for (BlockShortInfo& info : infos) {
      BlockShortEntry entry;
      entry.blockHash = info.blockId;
      // An empty block blob is not an error: the entry then carries the hash and the transaction
      // prefixes, and hasBlock keeps its default. A blob that is present but does not parse ends
      // the request with invalid_argument, leaving the entries before it in newBlocks.
      if (!info.block.empty()) {
        entry.hasBlock = true;
        if (!tryParseBinaryArray(info.block, entry.block)) {
          return std::make_error_code(std::errc::invalid_argument);
        }
      }
      for (TransactionPrefixInfo& prefix : info.txPrefixes) {
        // The infos are local to this call, so each prefix can be moved out instead of copied.
        entry.transactions.push_back({prefix.txHash, std::move(prefix.txPrefix)});
      }
      newBlocks.push_back(std::move(entry));
    }
    return std::error_code();
  });
}

std::error_code InProcessNode::doRelayTransaction(const Transaction& transaction) {
  return guarded([&] {
    if (!initializedNow()) {
      return code(InProcessNodeErrorCode::NotInitialized);
    }
    // The pool comes first, so a transaction it refuses is not broadcast to peers.
    if (!core.addTransactionToPool(makeBinaryArray(transaction))) {
      return code(InProcessNodeErrorCode::RequestParameterError);
    }

    // The transaction is already in the pool at this point: if the broadcast throws, the callback
    // gets an error but the pool entry is not taken back.
    protocol.broadcastTransactions({makeBinaryArray(transaction)});
    return std::error_code();
  });
}

std::error_code InProcessNode::doGetBlockHashesByTimestamps(uint64_t timestampBegin, uint64_t secondsCount,
                                                            std::vector<Crypto::Hash>& blockHashes) {
  return guarded([&] {
    // The state is not checked again here, so a request accepted before shutdown is still answered
    // while shutdown waits for it. The assignment replaces the caller's earlier contents.
    blockHashes = core.getBlockHashesByTimestamps(timestampBegin, secondsCount);
    return std::error_code();
  });
}

std::error_code InProcessNode::doGetTransactionHashesByPaymentId(const Crypto::Hash& paymentId,
                                                                 std::vector<Crypto::Hash>& transactionHashes) {
  return guarded([&] {
    transactionHashes = core.getTransactionHashesByPaymentId(paymentId);
    return std::error_code();
  });
}

std::error_code InProcessNode::doIsSynced(bool& result) {
  return guarded([&] {
    // Asks the handler itself and not the cached peer count or height, which is why this query is
    // posted to the dispatcher while the plain getters answer at once.
    result = protocol.isSynchronized();
    return std::error_code();
  });
}

} // namespace Quorvane
