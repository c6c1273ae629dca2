#pragma once

// A loaded core over a chain that the test lays out block by block beforehand, without the
// coin's rules (TestBlocks.h), and a pool the test fills directly. Queries see exactly the
// chain and pool the test describes; blocks the core itself accepts (templates, submitted
// blocks) grow it further.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "chain/TransactionExtra.h"
#include "core/CoreHarness.h"
#include "core/RealTimeProvider.h"
#include "core/TestBlockchainCacheFactory.h"
#include "core/TestBlocks.h"
#include "core/TestCoinParameters.h"
#include "core/TransactionPool.h"
#include "core/TransactionPoolCleanWrapper.h"
#include "crypto/Keys.h"
#include "crypto/SlowHash.h"

namespace Quorvane {
namespace Testing {

// A transaction with one ring-of-one key input of amount 1000 per key image, paying
// everything but the fee to one output, its extra padded to make it about size bytes.
inline Transaction spendingTransaction(const std::vector<uint32_t>& keyImageIds, uint64_t fee, size_t size = 0,
                                       std::optional<Crypto::Hash> paymentId = std::nullopt) {
  Transaction transaction = testTransaction(keyImageIds, {1000 * keyImageIds.size() - fee}, 0, paymentId);
  for (TransactionInput& input : transaction.inputs) {
    std::get<KeyInput>(input).amount = 1000;
  }

  const size_t current = getObjectBinarySize(transaction);
  if (size > current + 3) {
    // Unknown tag bytes, which every reader skips.
    transaction.extra.resize(transaction.extra.size() + (size - current - 3), 0xEE);
  }

  return transaction;
}

struct MinerKeys {
  AccountKeys keys;

  MinerKeys() {
    Crypto::generateKeys(keys.address.spendPublicKey, keys.spendSecretKey);
    Crypto::generateKeys(keys.address.viewPublicKey, keys.viewSecretKey);
  }
};

class QueryTestCore {
public:
  // configure changes the test coin's settings (every upgrade off by default).
  explicit QueryTestCore(const std::function<void(CoinParametersBuilder&)>& configure = {})
      : harness(
            [&](Logging::ILogger& logger) {
              CoinParametersBuilder builder = testCoinParametersBuilder(logger);
              if (configure) {
                configure(builder);
              }
              return builder.build();
            },
            std::nullopt),
        parameters(harness.parameters), logger(harness.logger), core(harness.core),
        root(std::make_unique<TestRootBlockchainCache>(parameters, logger)) {}

  // Before start: lays out the next block of the chain.
  PushedTestBlock push(const TestBlockPlan& plan = {}) {
    pushed.push_back(pushTestBlock(*root, plan));
    return pushed.back();
  }

  // count blocks stamped base, base + step, ...
  void pushMany(uint32_t count, uint64_t timestampBase, uint64_t timestampStep) {
    for (uint32_t i = 0; i < count; ++i) {
      TestBlockPlan plan;
      plan.timestamp = timestampBase + uint64_t{i} * timestampStep;
      push(plan);
    }
  }

  // The hash of a laid-out block; index 0 is the genesis block.
  Crypto::Hash laidOutHash(uint32_t index) const {
    return index == 0 ? parameters.genesisBlockHash() : pushed.at(index - 1).blockHash;
  }

  // Hashes of laid-out blocks; a negative index stands for a hash that no chain holds.
  std::vector<Crypto::Hash> laidOutHashes(const std::vector<int>& indexes) const {
    std::vector<Crypto::Hash> hashes;
    for (int index : indexes) {
      hashes.push_back(index < 0 ? testPaymentId(0xDEAD) : laidOutHash(static_cast<uint32_t>(index)));
    }
    return hashes;
  }

  // Loads the core over the chain laid out so far.
  Core& start() {
    construct().load();
    return *core;
  }

  // The core over the chain laid out so far, not loaded yet.
  Core& construct() {
    CoreOptions options;
    for (uint32_t index = 0; index <= root->getTopBlockIndex(); ++index) {
      options.storedBlocks.push_back(root->getBlockByIndex(index));
    }
    options.root = std::move(root);
    auto transactionPool = std::make_unique<TransactionPoolCleanWrapper>(std::make_unique<TransactionPool>(logger),
                                                                         std::make_unique<RealTimeProvider>(), logger,
                                                                         parameters.poolTransactionLifetime());
    pool = transactionPool.get();
    options.pool = std::move(transactionPool);
    options.load = false;
    harness.start(std::move(options));
    return *core;
  }

  // Straight into the pool, unchecked; the transaction's key images become the pool's.
  Crypto::Hash poolPush(const Transaction& transaction) {
    CachedTransaction cached{Transaction(transaction)};
    const Crypto::Hash hash = cached.getTransactionHash();
    TransactionValidatorState state;
    for (const TransactionInput& input : transaction.inputs) {
      state.spentKeyImages.insert(std::get<KeyInput>(input).keyImage);
    }
    if (!pool->pushTransaction(std::move(cached), std::move(state))) {
      throw std::logic_error("the pool refused a test transaction");
    }
    return hash;
  }

  // Fills in what a miner fills in: the merge-mining commitment of a template that carries
  // a parent block, then the first nonce that meets the difficulty.
  void mine(BlockTemplate& block, uint64_t difficulty) {
    if (block.majorVersion >= 2) {
      BinaryArray& extra = block.parentBlock.baseTransaction.extra;
      extra.clear();
      appendMergeMiningTagToExtra(extra, TransactionExtraMergeMiningTag{0, CachedBlock(block).getAuxBlockHash()});
    }

    for (block.nonce = 0;; ++block.nonce) {
      if (parameters.checkProofOfWork(hashContext, CachedBlock(block), difficulty)) {
        return;
      }
    }
  }

  // A template on the main chain's top paying a fresh miner, mined, not submitted.
  BlockTemplate minedTemplate() {
    BlockTemplate block;
    uint64_t difficulty = 0;
    uint32_t height = 0;
    if (!core->getBlockTemplate(block, MinerKeys().keys.address, {}, difficulty, height)) {
      throw std::logic_error("no block template");
    }
    mine(block, difficulty);
    return block;
  }

  bool logged(Logging::LogLevel level, const std::string& text) const { return harness.logged(level, text); }

  CoreHarness harness;
  const CoinParameters& parameters;
  Tests::RecordingLogger& logger;
  std::unique_ptr<Core>& core;
  std::unique_ptr<IBlockchainCache> root;
  // Index i holds block i + 1.
  std::vector<PushedTestBlock> pushed;
  ITransactionPoolCleanWrapper* pool = nullptr;
  Crypto::SlowHashContext hashContext;
};

} // namespace Testing
} // namespace Quorvane
