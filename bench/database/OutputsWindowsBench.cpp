// Ring members, decoys, windows and difficulty from the database root beside a memory root
// holding the same chain: 2000 blocks whose miner transactions pay 50 outputs of one amount
// (100 000 outputs).

#include <benchmark/benchmark.h>

#include "core/TestBlockchainCacheFactory.h"
#include "core/TestCoinParameters.h"
#include "database/BenchBlocks.h"
#include "database/BenchSupport.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Bench;

constexpr uint32_t BLOCKS = 2000;
constexpr size_t OUTPUTS_PER_BLOCK = 50;
constexpr uint64_t AMOUNT = 500;

struct TwoChains {
  Logging::NullLogger logger;
  CoinParameters currency = Testing::makeTestCoinParameters(logger);
  BenchDatabase database{logger};
  std::unique_ptr<IBlockchainCache> root = database.factory.createRootBlockchainCache(currency);
  Testing::TestRootBlockchainCache memory{currency, logger};

  TwoChains() {
    uint32_t keyImages = 1;
    for (uint32_t i = 0; i < BLOCKS; ++i) {
      pushPrepared(*root, prepareBlock(*root, 0, keyImages, OUTPUTS_PER_BLOCK, AMOUNT));
      pushPrepared(memory, prepareBlock(memory, 0, keyImages, OUTPUTS_PER_BLOCK, AMOUNT));
    }
  }

  // The database root as right after a start: nothing cached.
  void restart() { root = database.factory.createRootBlockchainCache(currency); }
};

TwoChains& chains() {
  static TwoChains instance;
  return instance;
}

template <typename Query> void compare(benchmark::State& state, Query query, bool restartEachCall = false) {
  TwoChains& both = chains();
  double databaseSeconds = 0;
  double memorySeconds = 0;
  for (auto _ : state) {
    if (restartEachCall) {
      state.PauseTiming();
      both.restart();
      state.ResumeTiming();
    }
    auto start = std::chrono::steady_clock::now();
    query(*both.root);
    databaseSeconds += secondsSince(start);
    start = std::chrono::steady_clock::now();
    query(static_cast<IBlockchainCache&>(both.memory));
    memorySeconds += secondsSince(start);
  }
  double calls = static_cast<double>(state.iterations());
  state.counters["database us/call"] = databaseSeconds / calls * 1e6;
  state.counters["memory us/call"] = memorySeconds / calls * 1e6;
  state.counters["ratio (database/memory)"] = databaseSeconds / memorySeconds;
}

void randomOutputs(benchmark::State& state) {
  size_t count = static_cast<size_t>(state.range(0));
  compare(state, [count](IBlockchainCache& segment) {
    benchmark::DoNotOptimize(segment.getRandomOutsByAmount(AMOUNT, count, BLOCKS));
  });
}

void ringKeys(benchmark::State& state) {
  std::vector<uint32_t> ring;
  for (uint32_t i = 0; i < 11; ++i) {
    ring.push_back(i * 9000 + 17);
  }
  compare(state, [&ring](IBlockchainCache& segment) {
    std::vector<Crypto::PublicKey> keys;
    segment.extractKeyOutputKeys(AMOUNT, BLOCKS, ring, keys);
    benchmark::DoNotOptimize(keys.data());
  });
}

void nextDifficulty(benchmark::State& state) {
  bool restart = state.range(0) != 0;
  compare(state, [](IBlockchainCache& segment) { benchmark::DoNotOptimize(segment.getDifficultyForNextBlock()); }, restart);
}

void window1200(benchmark::State& state) {
  bool restart = state.range(0) != 0;
  compare(state, [](IBlockchainCache& segment) {
    benchmark::DoNotOptimize(segment.getLastTimestamps(1200, BLOCKS, false));
  }, restart);
}

BENCHMARK(randomOutputs)->Arg(10)->Arg(100);
BENCHMARK(ringKeys);
BENCHMARK(nextDifficulty)->ArgName("afterRestart")->Arg(0)->Arg(1);
BENCHMARK(window1200)->ArgName("afterRestart")->Arg(0)->Arg(1);

} // namespace
