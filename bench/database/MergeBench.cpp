// Merging the main chain's memory segment back into the database root, a block at a time as
// the core does after a chain switch, beside pushing the same blocks straight into a root.

#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/SegmentBlockCopy.h"
#include "core/TestCoinParameters.h"
#include "database/BenchBlocks.h"
#include "database/BenchSupport.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Bench;

void mergePerBlock(benchmark::State& state) {
  const uint32_t blocks = static_cast<uint32_t>(state.range(0));
  const uint32_t transactions = static_cast<uint32_t>(state.range(1));
  Logging::NullLogger logger;
  CoinParameters currency = Testing::makeTestCoinParameters(logger);

  for (auto _ : state) {
    // The plain push, keeping each block as it went in for the memory segment.
    BenchDatabase plain(logger);
    std::unique_ptr<IBlockchainCache> plainRoot = plain.factory.createRootBlockchainCache(currency);
    std::vector<PreparedBlock> copies;
    copies.reserve(blocks);
    uint32_t keyImages = 1;
    double pushSeconds = 0;
    for (uint32_t i = 0; i < blocks; ++i) {
      PreparedBlock prepared = prepareBlock(*plainRoot, transactions, keyImages);
      copies.push_back(prepared);
      auto start = std::chrono::steady_clock::now();
      pushPrepared(*plainRoot, std::move(prepared));
      pushSeconds += secondsSince(start);
    }

    // The same blocks in a memory segment above a second root, then merged into it.
    BenchDatabase merged(logger);
    std::unique_ptr<IBlockchainCache> root = merged.factory.createRootBlockchainCache(currency);
    std::unique_ptr<IBlockchainCache> segment = merged.factory.createBlockchainCache(currency, root.get(), 1);
    for (PreparedBlock& copy : copies) {
      pushPrepared(*segment, std::move(copy));
    }

    auto start = std::chrono::steady_clock::now();
    for (uint32_t index = 1; index <= blocks; ++index) {
      if (copyBlockInto(*root, *segment, index) != BlockCopyFault::NONE) {
        state.SkipWithError("a block of the segment did not parse");
        return;
      }
    }
    const double mergeSeconds = secondsSince(start);
    if (root->getTopBlockHash() != plainRoot->getTopBlockHash()) {
      state.SkipWithError("the merged root differs from the pushed one");
      return;
    }

    state.counters["push blocks/s"] = blocks / pushSeconds;
    state.counters["merge blocks/s"] = blocks / mergeSeconds;
    state.counters["ratio (merge/push time)"] = mergeSeconds / pushSeconds;
  }
}

BENCHMARK(mergePerBlock)->Args({2000, 10})->Args({2000, 100})->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
