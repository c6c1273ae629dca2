/*
 * Builds the explorer's description of one block or transaction by finding the chain segment that
 * holds it and reading stored data back out. A block index is first turned into a hash, so every
 * block takes the same path, and the block view then describes its miner transaction and each
 * listed transaction through the same builder that serves single transaction requests. That
 * builder takes its data from the pool or from a segment, then fills inputs and outputs the same
 * way for both. Nothing is cached between calls.
 */
#include "core/ExplorerDetails.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "chain/BinaryConversions.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "chain/ITransaction.h"
#include "chain/TransactionUtils.h"
#include "core/ChainSegmentTree.h"
#include "core/IBlockchainCache.h"
#include "core/ITransactionPool.h"
#include "core/Median.h"
#include "core/SegmentBlockCopy.h"

namespace Quorvane {

namespace {

// Applied to a miner transaction, this gives what the block really paid out, fees included, unlike
// the base reward computed from the emission rules.
uint64_t outputsTotal(const Transaction& transaction) {
  uint64_t total = 0;
  for (const TransactionOutput& output : transaction.outputs) {
    total += output.amount;
  }

  return total;
}

// The last ring member's output, or the zero reference when the segment cannot resolve
// the ring. Validated transactions always resolve; nothing else may bring the view down.
TransactionOutputReferenceDetails lastRingMember(const KeyInput& input, const IBlockchainCache& segment) {
  TransactionOutputReferenceDetails reference;
  // Without this test an empty ring could reach back() on an empty vector below.
  if (input.keyOffsets.empty()) {
    return reference;
  }

  std::vector<std::pair<Crypto::Hash, size_t>> references;
  try {
    // Offsets whose sum leaves 32 bits are refused here.
    const std::vector<uint32_t> globalIndexes = relativeOutputOffsetsToAbsolute(input.keyOffsets);
    // The size must match too, since only a complete answer guarantees that the last reference
    // belongs to the last ring member.
    if (segment.extractKeyOutputReferences(input.amount, globalIndexes, references) !=
            ExtractOutputKeysResult::SUCCESS ||
        references.size() != globalIndexes.size()) {
      return reference;
    }
  } catch (const std::exception&) {
    return reference;
  }

  // Offsets are relative, each added to the one before: 5, 3, 2 become global indexes 5, 8, 10, so
  // the reference is that of output 10. It does not tell which member is really spent.
  reference.transactionHash = references.back().first;
  reference.number = references.back().second;
  return reference;
}

} // namespace

ExplorerDetails::ExplorerDetails(const CoinParameters& coinParameters, const ChainSegmentTree& tree,
                                 const ITransactionPool& pool)
    : coinParameters(coinParameters), tree(tree), pool(pool) {
}

BlockDetails ExplorerDetails::blockDetails(const Crypto::Hash& blockHash) const {
  IBlockchainCache* segment = tree.findSegmentByBlockHash(blockHash);
  if (segment == nullptr) {
    throw std::runtime_error("Requested hash wasn't found in blockchain.");
  }

  // The index must be asked of the segment that was found, because getBlockIndex throws for a
  // block its own segment does not hold.
  const uint32_t index = segment->getBlockIndex(blockHash);
  const BlockTemplate block = readBlockTemplate(*segment, index);

  BlockDetails details;
  details.majorVersion = block.majorVersion;
  details.minorVersion = block.minorVersion;
  details.timestamp = block.timestamp;
  details.prevBlockHash = block.previousBlockHash;
  details.nonce = block.nonce;
  details.hash = blockHash;
  details.index = index;
  details.reward = outputsTotal(block.baseTransaction);
  // Being alternative is a property of the whole segment, so all its blocks get the same answer.
  details.isAlternative = !tree.isOnMainChain(segment);

  // Difficulty is stored as a running sum, so the block's own share is the difference of two
  // neighbours: 1000 and 1300 give 300. For a segment's first block the earlier value comes from
  // the parent. Genesis has no predecessor, and its single value is already its difficulty.
  const std::vector<uint64_t> cumulativeDifficulties = segment->getLastCumulativeDifficulties(2, index, true);
  if (cumulativeDifficulties.size() == 2) {
    details.difficulty = cumulativeDifficulties[1] - cumulativeDifficulties[0];
  } else if (cumulativeDifficulties.size() == 1) {
    details.difficulty = cumulativeDifficulties[0];
  }

  const std::vector<uint64_t> blockSizes = segment->getLastBlocksSizes(1, index, true);
  details.transactionsCumulativeSize = blockSizes.empty() ? 0 : blockSizes.back();
  // The miner transaction is counted both in the serialized block and in the cumulative size, so
  // it is taken off once: 500 + 1200 - 200 gives 1500.
  details.blockSize =
      getObjectBinarySize(block) + details.transactionsCumulativeSize - getObjectBinarySize(block.baseTransaction);
  details.alreadyGeneratedCoins = segment->getAlreadyGeneratedCoins(index);
  details.alreadyGeneratedTransactions = segment->getAlreadyGeneratedTransactions(index);

  uint64_t previousGeneratedCoins = 0;
  // At genesis index - 1 would wrap around. For later blocks the median covers the window ending
  // just before this block, so the block's own size does not influence the limit it is measured
  // against.
  if (index > 0) {
    details.sizeMedian = median(segment->getLastBlocksSizes(coinParameters.rewardBlocksWindow(), index - 1, true));
    previousGeneratedCoins = segment->getAlreadyGeneratedCoins(index - 1);
  }

  // A reward that cannot be computed (a block above twice the median) counts as none.
  int64_t emissionChange = 0;
  uint64_t currentReward = 0;
  // The two calls differ only in block size: size 0 gives the reward free of any size penalty, the
  // real size gives the reduced one. Fees are passed as 0 in both, so the comparison is of
  // emission alone.
  coinParameters.getBlockReward(block.majorVersion, details.sizeMedian, 0, previousGeneratedCoins, 0,
                                details.baseReward, emissionChange);
  coinParameters.getBlockReward(block.majorVersion, details.sizeMedian, details.transactionsCumulativeSize,
                                previousGeneratedCoins, 0, currentReward, emissionChange);
  if (details.baseReward != 0) {
    // The share of the base reward lost to block size: 100 reduced to 75 gives 0.25. Converting
    // before subtracting keeps the fraction and avoids unsigned wraparound.
    details.penalty = (static_cast<double>(details.baseReward) - static_cast<double>(currentReward)) /
                      static_cast<double>(details.baseReward);
  }

  details.transactions.reserve(block.transactionHashes.size() + 1);
  // The block's hash list leaves out the miner transaction, so its hash is computed here and its
  // entry goes first. Its fee is not added to the total.
  const CachedTransaction minerTransaction{Transaction(block.baseTransaction)};
  details.transactions.push_back(buildTransactionDetails(minerTransaction.getTransactionHash(), segment, false));
  for (const Crypto::Hash& transactionHash : block.transactionHashes) {
    details.transactions.push_back(buildTransactionDetails(transactionHash, segment, false));
    details.totalFeeAmount += details.transactions.back().fee;
  }

  return details;
}

BlockDetails ExplorerDetails::blockDetails(uint32_t blockIndex) const {
  IBlockchainCache* segment = tree.findSegmentByBlockIndex(blockIndex);
  if (segment == nullptr) {
    throw std::runtime_error("Requested block height wasn't found in blockchain.");
  }

  // Goes through the hash overload, which looks the segment up again.
  return blockDetails(segment->getBlockHash(blockIndex));
}

TransactionDetails ExplorerDetails::transactionDetails(const Crypto::Hash& transactionHash) const {
  IBlockchainCache* segment = tree.findSegmentByTransactionHash(transactionHash);
  // Asked even when a segment was found, because the pool takes precedence in the builder.
  const bool inPool = pool.checkIfTransactionPresent(transactionHash);
  if (segment == nullptr && !inPool) {
    throw std::runtime_error("Requested transaction wasn't found.");
  }

  return buildTransactionDetails(transactionHash, segment, inPool);
}

TransactionDetails ExplorerDetails::buildTransactionDetails(const Crypto::Hash& transactionHash,
                                                            const IBlockchainCache* segment, bool inPool) const {
  // A transaction found only in the pool has no segment, yet its rings still need a chain in which
  // to resolve their outputs.
  if (segment == nullptr) {
    segment = tree.mainLeaf();
  }

  TransactionDetails details;
  Transaction transaction;
  if (inPool) {
    const CachedTransaction& pooled = pool.getTransaction(transactionHash);
    details.timestamp = pool.getTransactionReceiveTime(transactionHash);
    details.size = pooled.getTransactionBinaryArray().size();
    details.fee = pooled.getTransactionFee();
    transaction = pooled.getTransaction();
  } else {
    std::vector<BinaryArray> blobs = segment->getRawTransactions({transactionHash});
    if (blobs.empty()) {
      throw std::runtime_error("Requested transaction wasn't found.");
    }

    const CachedTransaction cached(std::move(blobs.front()));
    details.inBlockchain = true;
    details.blockIndex = segment->getBlockIndexContainingTransaction(transactionHash);
    details.blockHash = segment->getBlockHash(details.blockIndex);
    // A window of one block ending at the index yields that block's own timestamp; genesis is
    // allowed so that its transaction gets one too.
    const std::vector<uint64_t> timestamps = segment->getLastTimestamps(1, details.blockIndex, true);
    details.timestamp = timestamps.empty() ? 0 : timestamps.back();
    details.size = cached.getTransactionBinaryArray().size();
    details.fee = cached.getTransactionFee();
    transaction = cached.getTransaction();
  }

  details.hash = transactionHash;
  const std::unique_ptr<ITransaction> reader = createTransaction(transaction);
  details.unlockTime = reader->getUnlockTime();
  details.totalOutputsAmount = reader->getOutputTotalAmount();
  details.totalInputsAmount = reader->getInputTotalAmount();
  // Holds a meaningful value only once getPaymentId returns true, hence the separate flag.
  Crypto::Hash paymentId;
  if (reader->getPaymentId(paymentId)) {
    details.paymentId = paymentId;
    details.hasPaymentId = true;
  }

  details.extra.publicKey = reader->getTransactionPublicKey();
  BinaryArray nonce;
  if (reader->getExtraNonce(nonce)) {
    details.extra.nonce = std::move(nonce);
  }

  details.signatures = transaction.signatures;
  details.inputs.reserve(transaction.inputs.size());
  for (const TransactionInput& input : transaction.inputs) {
    if (const KeyInput* keyInput = std::get_if<KeyInput>(&input)) {
      // The transaction's mixin is its largest ring, counting every member: rings of 3 and 7 give
      // 7.
      details.mixin = std::max<uint64_t>(details.mixin, keyInput->keyOffsets.size());
      KeyInputDetails inputDetails;
      inputDetails.input = *keyInput;
      inputDetails.mixin = keyInput->keyOffsets.size();
      inputDetails.output = lastRingMember(*keyInput, *segment);
      details.inputs.push_back(std::move(inputDetails));
    } else {
      // A base input carries no amount of its own, so the output total stands for it; that total
      // must therefore be set before this loop.
      details.inputs.push_back(BaseInputDetails{std::get<BaseInput>(input), details.totalOutputsAmount});
    }
  }

  std::vector<uint32_t> globalIndexes;
  // Global indexes are assigned when a block is added, so a pooled transaction leaves the list
  // empty and its outputs all show 0 below.
  if (details.inBlockchain) {
    tree.findTransactionGlobalIndexes(transactionHash, globalIndexes);
  }

  details.outputs.reserve(transaction.outputs.size());
  for (size_t position = 0; position < transaction.outputs.size(); ++position) {
    const uint64_t globalIndex = position < globalIndexes.size() ? globalIndexes[position] : 0;
    details.outputs.push_back(TransactionOutputDetails{transaction.outputs[position], globalIndex});
  }

  return details;
}

} // namespace Quorvane
