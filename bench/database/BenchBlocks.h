/*
 * Builds synthetic blocks that extend whatever segment they are prepared for, and pushes them with
 * all the data pushBlock takes. Height and previous hash are read from the segment's top, so a
 * block has to be pushed before the next one is prepared on the same segment. The caller owns the
 * key image counter and passes it from block to block, which keeps the spent images distinct along
 * the chain.
 */
#pragma once

// Blocks made outside the timed part, pushed into the database root and into a memory root.

#include <vector>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/TransactionExtra.h"
#include "core/IBlockchainCache.h"
#include "core/TestBlocks.h"

namespace Quorvane {
namespace Bench {

// One block in the forms a push needs. The transactions, the hashes in the block and the raw
// transactions share one order, and size is the byte count of everything in raw. Copying it before
// a push lets the same block go into a second segment.
struct PreparedBlock {
  BlockTemplate block;
  std::vector<CachedTransaction> transactions;
  TransactionValidatorState validatorState;
  RawBlock raw;
  uint32_t size = 0;
};

// Transactions spend two fresh key images each and pay two outputs; every fifth carries a
// payment id. The miner transaction pays minerOutputs outputs of minerAmount.
inline PreparedBlock prepareBlock(const IBlockchainCache& segment, uint32_t transactionCount, uint32_t& keyImageCounter,
                                  size_t minerOutputs = 1, uint64_t minerAmount = 100) {
  PreparedBlock prepared;
  uint32_t index = segment.getTopBlockIndex() + 1;
  BlockTemplate& block = prepared.block;
  block.majorVersion = 1;
  // Times rise by 120 per block: index 1 gives 1600000120. Widening index first keeps the product
  // from wrapping at 32 bits.
  block.timestamp = 1600000000 + uint64_t{index} * 120;
  block.previousBlockHash = segment.getTopBlockHash();
  block.baseTransaction.version = 1;
  block.baseTransaction.inputs.push_back(BaseInput{index});
  for (size_t i = 0; i < minerOutputs; ++i) {
    block.baseTransaction.outputs.push_back(
        TransactionOutput{minerAmount, KeyOutput{Testing::minerOutputKey(index, static_cast<uint32_t>(i))}});
  }
  for (uint32_t t = 0; t < transactionCount; ++t) {
    std::optional<Crypto::Hash> paymentId;
    if (t % 5 == 0) {
      paymentId = Testing::testPaymentId(t);
    }
    Transaction transaction =
        Testing::testTransaction({keyImageCounter, keyImageCounter + 1}, {10 + t % 7, 1000}, 0, paymentId);
    // The validator state must list the same two images the transaction spends. With the counter
    // at 1, the first transaction takes 1 and 2, the second 3 and 4.
    prepared.validatorState.spentKeyImages.insert(Testing::testKeyImage(keyImageCounter));
    prepared.validatorState.spentKeyImages.insert(Testing::testKeyImage(keyImageCounter + 1));
    keyImageCounter += 2;
    prepared.transactions.emplace_back(std::move(transaction));
    block.transactionHashes.push_back(prepared.transactions.back().getTransactionHash());
    prepared.raw.transactions.push_back(prepared.transactions.back().getTransactionBinaryArray());
    prepared.size += static_cast<uint32_t>(prepared.raw.transactions.back().size());
  }
  // Serialized only after the loop, because the block's bytes include the transaction hashes
  // gathered there.
  prepared.raw.block = makeBinaryArray(block);
  prepared.size += static_cast<uint32_t>(prepared.raw.block.size());
  return prepared;
}

// Uses the block up: its transactions and raw bytes are moved into the segment, so a caller who
// needs them again must copy first.
inline void pushPrepared(IBlockchainCache& segment, PreparedBlock&& prepared) {
  segment.pushBlock(CachedBlock(prepared.block), std::move(prepared.transactions), prepared.validatorState,
                    prepared.size, 100, 1, std::move(prepared.raw));
}

} // namespace Bench
} // namespace Quorvane
