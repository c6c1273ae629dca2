#pragma once

// A real core over a small chain for the targets that play a stranger talking to a node.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "FuzzRecords.h"
#include "chain/BinaryConversions.h"
#include "core/CoreHarness.h"

namespace Quorvane {
namespace Fuzz {

// The chain every node of a run starts from, made once: its blocks are sealed ahead, so that a
// node costs only their adding. Blocks trusted under a checkpoint, the last of them holding two
// spends, with two more spends at hand for the pool and for the next block, and the chain's
// next blocks ready.
struct ChainTemplate {
  static constexpr uint32_t BLOCKS = 20;
  static constexpr uint64_t FEE = 10;

  explicit ChainTemplate(const CoinParameters& parameters) : chain(parameters) {
    for (uint32_t i = 0; i < BLOCKS; ++i) {
      blocks.push_back(chain.grow());
    }
    std::vector<Testing::ChainOutput> outputs = chain.spendableOutputs();
    check(outputs.size() >= 4, "the blocks leave outputs to spend");
    for (size_t i = 0; i < 4; ++i) {
      spends.push_back(chain.spend({outputs[i]}, 1, {outputs[i].amount - FEE}));
    }
    blocks.push_back(chain.grow({spends[0], spends[1]}));
    next = chain.nextBlock();
    nextWithSpend = chain.nextBlock({spends[3]});
  }

  uint32_t topIndex() const { return chain.topIndex(); }

  Testing::TestChain chain;
  std::vector<Testing::TestBlock> blocks;
  std::vector<Transaction> spends;
  Testing::TestBlock next;
  Testing::TestBlock nextWithSpend;
};

// A fresh core over the template's chain, with a spend in its pool.
struct SmallNode {
  explicit SmallNode(const Testing::ParametersMaker& makeParameters)
      : harness(makeParameters, std::nullopt), chain(chainTemplate(harness.parameters)) {
    Testing::CoreOptions options;
    options.checkpoints.emplace_back(chain.topIndex(), chain.chain.topHash());
    harness.start(std::move(options));
    for (const Testing::TestBlock& block : chain.blocks) {
      check(harness.add(block) == error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, "the trusted chain is taken");
    }
    check(harness.core->addTransactionToPool(makeBinaryArray(chain.spends[2])), "the pool takes a spend");
    harness.takeMessages();
  }

  // Made by the first node, with the parameters every node of the run has.
  static const ChainTemplate& chainTemplate(const CoinParameters& parameters) {
    static const ChainTemplate made(parameters);
    return made;
  }

  // Nothing a stranger sends shortens the chain or moves a block under the checkpoint.
  void checkChainKept() const {
    check(harness.core->getTopBlockIndex() >= chain.topIndex(), "the chain keeps its length");
    for (uint32_t index = 0; index <= chain.topIndex(); ++index) {
      check(harness.core->getBlockHashByIndex(index) == chain.chain.hashAt(index), "the trusted blocks stay");
    }
  }

  Testing::CoreHarness harness;
  const ChainTemplate& chain;
};

// The node of a run is made again only after an input changed its chain or pool (the core
// tells of every change), so that every input starts from the same state at the cost of
// adding the chain only now and then.
class ReusedNode {
public:
  explicit ReusedNode(Testing::ParametersMaker makeParameters = Testing::upgradesOff)
      : makeParameters(std::move(makeParameters)) {}

  SmallNode& get() {
    if (!node) {
      node = std::make_unique<SmallNode>(makeParameters);
    }
    return *node;
  }

  void settle() {
    node->harness.logger.messages.clear();
    if (!node->harness.takeMessages().empty()) {
      node.reset();
    }
  }

private:
  Testing::ParametersMaker makeParameters;
  std::unique_ptr<SmallNode> node;
};

} // namespace Fuzz
} // namespace Quorvane
