#pragma once

// A core over memory segments and an in-memory raw storage, with a message queue on the
// same dispatcher and the log kept for inspection.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chain/CheckpointTable.h"
#include "chain/CoinParameters.h"
#include "chain/CoinParametersBuilder.h"
#include "common/StringTools.h"
#include "core/AddBlockErrorCategory.h"
#include "core/BlockchainMessage.h"
#include "core/Core.h"
#include "core/ITransactionPoolCleanWrapper.h"
#include "core/MessageQueue.h"
#include "core/TestBlockchainCacheFactory.h"
#include "core/TestChain.h"
#include "core/TestCoinParameters.h"
#include "core/TestMainChainStorage.h"
#include "support/RecordingLogger.h"
#include "system/Dispatcher.h"

namespace Quorvane {
namespace Testing {

inline std::string hexOf(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

// Hands out a root made by the test (the database of an earlier run), else a fresh one.
class GivenRootFactory : public TestBlockchainCacheFactory {
public:
  GivenRootFactory(Logging::ILogger& logger, std::unique_ptr<IBlockchainCache> root)
      : TestBlockchainCacheFactory(logger), root(std::move(root)) {}

  std::unique_ptr<IBlockchainCache> createRootBlockchainCache(const CoinParameters& currency) override {
    if (root) {
      return std::move(root);
    }
    return TestBlockchainCacheFactory::createRootBlockchainCache(currency);
  }

private:
  std::unique_ptr<IBlockchainCache> root;
};

// A message reduced to what tests compare.
struct Seen {
  BlockchainMessage::Type type = BlockchainMessage::Type::NewBlock;
  uint32_t index = 0;
  std::vector<Crypto::Hash> hashes;
  int reason = -1;

  bool operator==(const Seen& other) const {
    return type == other.type && index == other.index && hashes == other.hashes && reason == other.reason;
  }
};

inline void PrintTo(const Seen& seen, std::ostream* out) {
  static const char* const names[] = {"NewBlock", "NewAlternativeBlock", "ChainSwitch", "AddTransaction",
                                      "DeleteTransaction"};
  *out << names[static_cast<int>(seen.type)] << "{" << seen.index << ", [";
  for (const Crypto::Hash& hash : seen.hashes) {
    *out << hexOf(hash).substr(0, 8) << " ";
  }
  *out << "], " << seen.reason << "}";
}

inline Seen newBlock(uint32_t index, const Crypto::Hash& hash) {
  return {BlockchainMessage::Type::NewBlock, index, {hash}, -1};
}

inline Seen newAlternativeBlock(uint32_t index, const Crypto::Hash& hash) {
  return {BlockchainMessage::Type::NewAlternativeBlock, index, {hash}, -1};
}

inline Seen chainSwitch(uint32_t commonIndex, std::vector<Crypto::Hash> hashes) {
  return {BlockchainMessage::Type::ChainSwitch, commonIndex, std::move(hashes), -1};
}

inline Seen addTransaction(const Crypto::Hash& hash) {
  return {BlockchainMessage::Type::AddTransaction, 0, {hash}, -1};
}

inline Seen deleteTransaction(std::vector<Crypto::Hash> hashes, Messages::DeleteTransaction::Reason reason) {
  return {BlockchainMessage::Type::DeleteTransaction, 0, std::move(hashes), static_cast<int>(reason)};
}

inline Seen seen(const BlockchainMessage& message) {
  Seen result;
  result.type = message.getType();
  message.dispatch(
      [&](const Messages::NewBlock& m) {
        result.index = m.blockIndex;
        result.hashes = {m.blockHash};
      },
      [&](const Messages::NewAlternativeBlock& m) {
        result.index = m.blockIndex;
        result.hashes = {m.blockHash};
      },
      [&](const Messages::ChainSwitch& m) {
        result.index = m.commonRootIndex;
        result.hashes = m.blockHashes;
      },
      [&](const Messages::AddTransaction& m) { result.hashes = m.hashes; },
      [&](const Messages::DeleteTransaction& m) {
        result.hashes = m.hashes;
        result.reason = static_cast<int>(m.reason);
      });
  return result;
}

struct CoreOptions {
  std::vector<std::pair<uint32_t, Crypto::Hash>> checkpoints;
  // The root segment load finds; a fresh memory root when null.
  std::unique_ptr<IBlockchainCache> root;
  // What the raw storage holds at load; the genesis block alone when empty.
  std::vector<RawBlock> storedBlocks;
  // A pool of the test's own, with the pause between cleaning passes.
  std::unique_ptr<ITransactionPoolCleanWrapper> pool;
  std::chrono::nanoseconds cleaningInterval = std::chrono::seconds(60);
  bool load = true;
};

using ParametersMaker = std::function<CoinParameters(Logging::ILogger&)>;

inline CoinParameters upgradesOff(Logging::ILogger& logger) {
  return makeTestCoinParameters(logger);
}

inline CoinParameters defaultParameters(Logging::ILogger& logger) {
  return CoinParametersBuilder(logger).build();
}

class CoreHarness {
public:
  // Without options the core is made later, by start.
  explicit CoreHarness(const ParametersMaker& makeParameters = upgradesOff,
                       std::optional<CoreOptions> options = CoreOptions())
      : parameters(makeParameters(logger)), chain(parameters), queue(dispatcher) {
    if (options) {
      start(std::move(*options));
    }
  }

  void start(CoreOptions options) {
    CheckpointTable checkpoints(logger);
    for (const auto& checkpoint : options.checkpoints) {
      checkpoints.addFromText(checkpoint.first, hexOf(checkpoint.second));
    }

    auto ownedStorage = std::make_unique<TestMainChainStorage>(parameters);
    storage = ownedStorage.get();
    if (!options.storedBlocks.empty()) {
      storage->clear();
      for (const RawBlock& block : options.storedBlocks) {
        storage->pushBlock(block);
      }
    }

    auto factory = std::make_unique<GivenRootFactory>(logger, std::move(options.root));
    if (options.pool) {
      core = std::make_unique<Core>(parameters, logger, std::move(checkpoints), dispatcher, std::move(factory),
                                    std::move(ownedStorage), std::move(options.pool), options.cleaningInterval);
    } else {
      core = std::make_unique<Core>(parameters, logger, std::move(checkpoints), dispatcher, std::move(factory),
                                    std::move(ownedStorage));
    }

    core->addMessageQueue(queue);
    if (options.load) {
      core->load();
    }
  }

  // Starts the core with the model's next count blocks below a checkpoint at the last of
  // them and adds them: they cost neither proof of work nor signature checks, and the blocks
  // above them are checked in full.
  // The supplier, when given, makes the transactions of each of those blocks.
  void startAboveTrustedBlocks(uint32_t count, CoreOptions options = {},
                               const std::function<std::vector<Transaction>(const TestChain&)>& supplier = {}) {
    std::vector<TestBlock> blocks;
    for (uint32_t i = 0; i < count; ++i) {
      blocks.push_back(chain.grow(supplier ? supplier(chain) : std::vector<Transaction>{}));
    }

    options.checkpoints.emplace_back(chain.topIndex(), chain.topHash());
    start(std::move(options));
    for (const TestBlock& block : blocks) {
      if (add(block) != error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN) {
        throw std::logic_error("trusted block refused");
      }
    }
    takeMessages();
  }

  ~CoreHarness() {
    if (core) {
      core->removeMessageQueue(queue);
    }
  }

  // Adds the block and, when the core took it onto the main chain or switched to it, records
  // it in the model.
  std::error_code add(const TestBlock& block) { return core->addBlock(block.raw()); }

  struct Offered {
    std::error_code result;
    TestBlock block;
  };

  // Offers the branch's next block; the branch records it when the core takes it.
  Offered offer(TestChain& branch, const std::vector<Transaction>& transactions = {}) {
    Offered offered{{}, branch.nextBlock(transactions)};
    offered.result = add(offered.block);
    if (offered.result == error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN ||
        offered.result == error::AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN ||
        offered.result == error::AddBlockErrorCode::CHAIN_SWITCHED) {
      branch.append(offered.block);
    }
    return offered;
  }

  // Grows the model's main chain by one block that the core must take.
  TestBlock grow(const std::vector<Transaction>& transactions = {}) {
    TestBlock block = chain.nextBlock(transactions);
    std::error_code result = add(block);
    if (result != error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN) {
      throw std::logic_error("block refused: " + result.message());
    }
    chain.append(block);
    return block;
  }

  void growBy(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      grow();
    }
  }

  // Every message the core has sent since the last call, in order of delivery.
  std::vector<Seen> takeMessages() {
    // Deliveries of one dispatcher run in the order they were posted, so everything the
    // core sent is in the queue once this marker has arrived.
    const Messages::NewBlock marker{0xFFFFFFFF, Crypto::Hash{}};
    queue.post(BlockchainMessage(marker));
    std::vector<Seen> messages;
    for (;;) {
      BlockchainMessage message = queue.front();
      queue.pop();
      bool isMarker = false;
      if (message.getType() == BlockchainMessage::Type::NewBlock) {
        message.dispatch([&](const Messages::NewBlock& block) { isMarker = block.blockIndex == marker.blockIndex; }, {},
                         {}, {}, {});
      }
      if (isMarker) {
        return messages;
      }
      messages.push_back(seen(message));
    }
  }

  bool logged(Logging::LogLevel level, const std::string& text) const {
    for (const Tests::LoggedMessage& message : logger.messages) {
      if (message.level == level && message.body.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  size_t countLogged(const std::string& text) const {
    size_t count = 0;
    for (const Tests::LoggedMessage& message : logger.messages) {
      count += message.body.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  // The raw storage's blocks as hashes, for comparing with the main chain.
  std::vector<Crypto::Hash> storedHashes() const {
    std::vector<Crypto::Hash> hashes;
    for (uint32_t index = 0; index < storage->getBlockCount(); ++index) {
      BlockTemplate block = parseBinaryArray<BlockTemplate>(storage->getBlockByIndex(index).block);
      hashes.push_back(CachedBlock(block).getBlockHash());
    }
    return hashes;
  }

  std::vector<Crypto::Hash> mainChainHashes() const {
    std::vector<Crypto::Hash> hashes;
    for (uint32_t index = 0; index <= core->getTopBlockIndex(); ++index) {
      hashes.push_back(core->getBlockHashByIndex(index));
    }
    return hashes;
  }

  Tests::RecordingLogger logger;
  CoinParameters parameters;
  System::Dispatcher dispatcher;
  TestChain chain;
  MessageQueue<BlockchainMessage> queue;
  // Owned by the core.
  TestMainChainStorage* storage = nullptr;
  std::unique_ptr<Core> core;
};

} // namespace Testing
} // namespace Quorvane
