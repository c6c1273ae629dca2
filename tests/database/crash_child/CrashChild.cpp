// Adds blocks to a core on the node's real storage until it is killed, and says what it does:
//   loaded <top index> <top hash>
//   block <index> <hash> <previous hash> <spent key images, comma-separated, or ->   (in flight)
//   ack <result> <top index> <top hash>                                              (addBlock returned)
// Arguments: data directory, seed, number of blocks to add before exiting by itself.

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "common/StringTools.h"
#include "core/TestChain.h"
#include "core/TestCoinParameters.h"
#include "database/DatabaseNode.h"
#include "logging/LoggerGroup.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace {

std::string hex(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

void announce(const TestBlock& block) {
  std::string images;
  for (const BinaryArray& blob : block.transactions) {
    for (const TransactionInput& input : parseBinaryArray<Transaction>(blob).inputs) {
      const Crypto::KeyImage& image = std::get<KeyInput>(input).keyImage;
      images += (images.empty() ? "" : ",") + Common::toHex(image.data, sizeof(image.data));
    }
  }
  std::printf("block %u %s %s %s\n", block.index, hex(block.hash).c_str(), hex(block.block.previousBlockHash).c_str(),
              images.empty() ? "-" : images.c_str());
  std::fflush(stdout);
}

void acknowledge(const Core& core, std::error_code result) {
  std::printf("ack %d %u %s\n", result.value(), core.getTopBlockIndex(), hex(core.getTopBlockHash()).c_str());
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <data directory> <seed> <blocks>\n", argv[0]);
    return 2;
  }
  const std::string dataDir = argv[1];
  std::mt19937 random(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  const unsigned blocks = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));

  Logging::LoggerGroup logger(Logging::ERROR);
  CoinParameters currency = makeTestCoinParameters(logger);
  DatabaseNode node(dataDir, currency, logger);
  Core& core = *node.core;
  std::printf("loaded %u %s\n", core.getTopBlockIndex(), hex(core.getTopBlockHash()).c_str());
  std::fflush(stdout);

  // The model of the main chain, replayed from what the core holds.
  TestChain chain(currency);
  uint32_t top = core.getTopBlockIndex();
  for (uint32_t index = 1; index <= top; ++index) {
    RawBlock raw = core.getBlocks(index, 1).at(0);
    TestBlock block;
    block.block = parseBinaryArray<BlockTemplate>(raw.block);
    block.transactions = raw.transactions;
    block.hash = CachedBlock(block.block).getBlockHash();
    block.index = index;
    chain.append(block);
  }

  unsigned added = 0;
  while (added < blocks) {
    // Now and then a longer branch from a little below the top, so the core switches.
    if (random() % 4 == 0 && chain.topIndex() > 4) {
      uint32_t depth = 1 + random() % 3;
      TestChain branch = chain.forkAt(chain.topIndex() - depth);
      for (uint32_t i = 0; i <= depth; ++i) {
        TestBlock block = branch.grow();
        announce(block);
        acknowledge(core, core.addBlock(block.raw()));
        ++added;
      }
      chain = branch;
      continue;
    }

    std::vector<Transaction> transactions;
    std::vector<ChainOutput> spendable = chain.spendableOutputs();
    if (!spendable.empty() && random() % 2 == 0) {
      const ChainOutput& output = spendable.front();
      transactions.push_back(chain.spend({output}, 1, {output.amount - 10}));
    }
    TestBlock block = chain.grow(transactions);
    announce(block);
    acknowledge(core, core.addBlock(block.raw()));
    ++added;
  }
  return 0;
}
