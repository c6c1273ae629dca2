#pragma once

// Blocks for pushing into chain segments, made from the few facts a test states: the
// outputs of the miner transaction, the other transactions and the block's timestamp.
// Blocks are not valid by the coin's rules (no proof of work, free rewards); segments do
// not check them, the core does.

#include <cstdint>
#include <optional>
#include <vector>

#include "chain/ChainRecords.h"
#include "core/IBlockchainCache.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {
namespace Testing {

// Distinct 32-byte values numbered by id, so that every key, key image and payment id of a
// test differs from the others unless the test means it to.
Crypto::KeyImage testKeyImage(uint32_t id);
Crypto::PublicKey testPublicKey(uint32_t id);
Crypto::Hash testPaymentId(uint32_t id);

// One key input per key image and one key output per amount, with an optional payment id.
Transaction testTransaction(const std::vector<uint32_t>& keyImageIds, const std::vector<uint64_t>& outputAmounts,
                            uint64_t unlockTime = 0, std::optional<Crypto::Hash> paymentId = std::nullopt);

struct TestBlockPlan {
  uint64_t timestamp = 0;
  std::vector<uint64_t> minerOutputs = {100};
  uint64_t minerUnlockTime = 0;
  std::vector<Transaction> transactions;
  uint64_t difficulty = 1;
  uint32_t blockSize = 1000;
  // The sum of the miner outputs when unset.
  std::optional<uint64_t> generatedCoins;
  // Tells apart blocks of competing branches at the same index.
  uint32_t nonce = 0;
};

TestBlockPlan minerPaying(std::vector<uint64_t> amounts, uint64_t unlockTime = 0);
TestBlockPlan blockWith(std::vector<Transaction> transactions);

struct PushedTestBlock {
  uint32_t blockIndex = 0;
  Crypto::Hash blockHash = {};
  Crypto::Hash minerTransactionHash = {};
  std::vector<Crypto::Hash> transactionHashes;
};

// The key of output outputIndex of the miner transaction of the test block at blockIndex.
Crypto::PublicKey minerOutputKey(uint32_t blockIndex, uint32_t outputIndex);

// The block's index is the segment's next one and its previous hash the block below, in the
// segment or, for an empty segment, in its parent. The key images of the transactions'
// inputs are the block's spent key images.
PushedTestBlock pushTestBlock(IBlockchainCache& segment, const TestBlockPlan& plan = {});

// Pushes count blocks with timestamps base, base + step, ...
void pushTestBlocks(IBlockchainCache& segment, uint32_t count, uint64_t timestampBase = 0, uint64_t timestampStep = 1);

} // namespace Testing
} // namespace Quorvane
