/*
 * Turns a short plan into a complete block and pushes it into a segment. Keys, key images and
 * payment ids are numbered rather than random, from ranges that keep miner keys apart from those
 * of other transactions. pushTestBlock reads the segment's position, builds the miner transaction,
 * lists and serialises the plan's transactions, and only then serialises and hashes the block. It
 * returns the hashes, so that a test can look up what it pushed.
 */
#include "core/TestBlocks.h"

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/TransactionExtra.h"

namespace Quorvane {
namespace Testing {

namespace {

// Fills the value with kind, then writes id over the first four bytes, lowest byte first: id 0x102
// of kind 0x50 gives 02 01 00 00 followed by bytes of 0x50. The kind keeps a key and a payment id
// of equal id different.
template <typename Value> Value numbered(uint32_t id, uint8_t kind) {
  Value value;
  for (uint8_t& byte : value.data) {
    byte = kind;
  }
  for (int i = 0; i < 4; ++i) {
    value.data[i] = static_cast<uint8_t>(id >> (8 * i));
  }
  return value;
}

// Miner outputs get keys of their own, away from those of the test's transactions.
constexpr uint32_t MINER_KEY_BASE = 0x40000000;

} // namespace

Crypto::KeyImage testKeyImage(uint32_t id) {
  return numbered<Crypto::KeyImage>(id, 0x4B);
}

Crypto::PublicKey testPublicKey(uint32_t id) {
  return numbered<Crypto::PublicKey>(id, 0x50);
}

Crypto::Hash testPaymentId(uint32_t id) {
  return numbered<Crypto::Hash>(id, 0x1D);
}

Transaction testTransaction(const std::vector<uint32_t>& keyImageIds, const std::vector<uint64_t>& outputAmounts,
                            uint64_t unlockTime, std::optional<Crypto::Hash> paymentId) {
  // Shared by all calls in the process, so two calls with the same arguments still give
  // transactions with different keys. The values depend on the order of calls; tests should not
  // count on a particular one.
  static uint32_t nextKeyId = 1;
  Transaction transaction;
  transaction.version = 1;
  transaction.unlockTime = unlockTime;
  for (uint32_t id : keyImageIds) {
    KeyInput input;
    input.amount = 1;
    input.keyOffsets = {0};
    input.keyImage = testKeyImage(id);
    transaction.inputs.push_back(input);
    // One blank signature per input, matching its single key offset; it has the right shape but
    // proves nothing.
    transaction.signatures.emplace_back(1, Crypto::Signature{});
  }
  for (uint64_t amount : outputAmounts) {
    transaction.outputs.push_back(TransactionOutput{amount, KeyOutput{testPublicKey(nextKeyId++)}});
  }
  // Takes one more id after the outputs: a first call with two amounts uses 1 and 2 for them and 3
  // here. Even a transaction without outputs is thereby unique.
  addPublicKeyToExtra(transaction.extra, testPublicKey(nextKeyId++));
  if (paymentId) {
    std::vector<uint8_t> nonce;
    setPaymentIdToExtraNonce(nonce, *paymentId);
    addNonceToExtra(transaction.extra, nonce);
  }
  return transaction;
}

TestBlockPlan minerPaying(std::vector<uint64_t> amounts, uint64_t unlockTime) {
  TestBlockPlan plan;
  plan.minerOutputs = std::move(amounts);
  plan.minerUnlockTime = unlockTime;
  return plan;
}

TestBlockPlan blockWith(std::vector<Transaction> transactions) {
  TestBlockPlan plan;
  plan.transactions = std::move(transactions);
  return plan;
}

Crypto::PublicKey minerOutputKey(uint32_t blockIndex, uint32_t outputIndex) {
  // Each block has 64 ids, so output 3 of block 2 gets the base plus 131. An output index of 64
  // would repeat the first key of the next block.
  return testPublicKey(MINER_KEY_BASE + blockIndex * 64 + outputIndex);
}

PushedTestBlock pushTestBlock(IBlockchainCache& segment, const TestBlockPlan& plan) {
  // An empty segment has no top block to count from, so its index comes from its start and its
  // previous hash from its parent. It must therefore have a parent and start above index 0.
  const bool empty = segment.getBlockCount() == 0;
  const uint32_t blockIndex = empty ? segment.getStartBlockIndex() : segment.getTopBlockIndex() + 1;

  BlockTemplate block;
  block.majorVersion = 1;
  block.minorVersion = 0;
  block.timestamp = plan.timestamp;
  block.nonce = plan.nonce;
  block.previousBlockHash = empty ? segment.getParent()->getBlockHash(blockIndex - 1) : segment.getTopBlockHash();

  Transaction& miner = block.baseTransaction;
  miner.version = 1;
  miner.unlockTime = plan.minerUnlockTime;
  miner.inputs.push_back(BaseInput{blockIndex});
  uint64_t minerTotal = 0;
  for (size_t i = 0; i < plan.minerOutputs.size(); ++i) {
    miner.outputs.push_back(
        TransactionOutput{plan.minerOutputs[i], KeyOutput{minerOutputKey(blockIndex, static_cast<uint32_t>(i))}});
    minerTotal += plan.minerOutputs[i];
  }
  // Counts down from the base, away from the output keys: nonce 0 gives base - 1 and nonce 5 gives
  // base - 6. Rival blocks at one index thus differ in their miner transactions too, not just in
  // their headers.
  addPublicKeyToExtra(miner.extra, testPublicKey(MINER_KEY_BASE - 1 - plan.nonce));

  PushedTestBlock pushed;
  pushed.blockIndex = blockIndex;
  RawBlock rawBlock;
  std::vector<CachedTransaction> cachedTransactions;
  TransactionValidatorState validatorState;
  for (const Transaction& transaction : plan.transactions) {
    // Copied because the plan is const, which also lets a test push the same plan again.
    cachedTransactions.emplace_back(Transaction(transaction));
    block.transactionHashes.push_back(cachedTransactions.back().getTransactionHash());
    pushed.transactionHashes.push_back(cachedTransactions.back().getTransactionHash());
    rawBlock.transactions.push_back(cachedTransactions.back().getTransactionBinaryArray());
    for (const TransactionInput& input : transaction.inputs) {
      // Other kinds of input carry no key image and mark nothing as spent.
      if (const KeyInput* keyInput = std::get_if<KeyInput>(&input)) {
        validatorState.spentKeyImages.insert(keyInput->keyImage);
      }
    }
  }
  // Has to follow the loop, or the raw block would lack the transaction hashes.
  rawBlock.block = makeBinaryArray(block);

  CachedBlock cachedBlock(block);
  pushed.blockHash = cachedBlock.getBlockHash();
  pushed.minerTransactionHash = CachedTransaction(Transaction(miner)).getTransactionHash();
  // The cached transactions and the raw block are moved away here, so everything returned was
  // copied out before. Generated coins set in the plan win over the miner total, even when they
  // are 0.
  segment.pushBlock(cachedBlock, std::move(cachedTransactions), validatorState, plan.blockSize,
                    plan.generatedCoins.value_or(minerTotal), plan.difficulty, std::move(rawBlock));
  return pushed;
}

void pushTestBlocks(IBlockchainCache& segment, uint32_t count, uint64_t timestampBase, uint64_t timestampStep) {
  for (uint32_t i = 0; i < count; ++i) {
    TestBlockPlan plan;
    // With base 10 and step 5, three blocks get 10, 15 and 20.
    plan.timestamp = timestampBase + i * timestampStep;
    pushTestBlock(segment, plan);
  }
}

} // namespace Testing
} // namespace Quorvane
