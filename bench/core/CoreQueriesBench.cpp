#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/QueryTestCore.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace {

// Version-4 blocks (a median size of 100000 bytes) on top of ten blocks far in the past, and
// a pool of paying transactions of about 400 bytes with fees spread over the priority order.
std::unique_ptr<QueryTestCore> templateChain(size_t poolSize) {
  auto test = std::make_unique<QueryTestCore>(
      [](CoinParametersBuilder& builder) { builder.upgradeHeight(2, 1).upgradeHeight(3, 1).upgradeHeight(4, 1); });
  test->pushMany(10, static_cast<uint64_t>(std::time(nullptr)) - 10 * 24 * 3600, 240);
  test->start();
  for (uint32_t i = 0; i < poolSize; ++i) {
    test->poolPush(spendingTransaction({i + 1}, 1 + (i * 7919) % 997, 400));
  }
  return test;
}

void blockTemplate(benchmark::State& state) {
  std::unique_ptr<QueryTestCore> test = templateChain(static_cast<size_t>(state.range(0)));
  const MinerKeys miner;
  size_t taken = 0;
  for (auto _ : state) {
    BlockTemplate block;
    uint64_t difficulty = 0;
    uint32_t height = 0;
    if (!test->core->getBlockTemplate(block, miner.keys.address, {}, difficulty, height)) {
      state.SkipWithError("no template");
      break;
    }
    taken = block.transactionHashes.size();
    benchmark::DoNotOptimize(block);
    state.PauseTiming();
    test->logger.messages.clear();
    state.ResumeTiming();
  }
  state.counters["taken"] = static_cast<double>(taken);
}

BENCHMARK(blockTemplate)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// 10000 blocks of two transactions each.
QueryTestCore& liteChain() {
  static std::unique_ptr<QueryTestCore> test = [] {
    auto chain = std::make_unique<QueryTestCore>();
    const uint64_t genesisTimestamp = chain->parameters.genesisBlock().timestamp;
    for (uint32_t index = 1; index <= 10000; ++index) {
      TestBlockPlan plan;
      plan.timestamp = genesisTimestamp + 100 * uint64_t{index};
      plan.transactions = {testTransaction({2 * index}, {10}), testTransaction({2 * index + 1}, {20})};
      chain->push(plan);
    }
    chain->start();
    return chain;
  }();
  return *test;
}

// From the genesis block: hash-only entries up to the block of the timestamp, then 100
// full entries (the argument is the block of the timestamp).
void queryBlocksLite(benchmark::State& state) {
  QueryTestCore& test = liteChain();
  const uint32_t fullFrom = static_cast<uint32_t>(state.range(0));
  const uint64_t timestamp = test.parameters.genesisBlock().timestamp + 100 * uint64_t{fullFrom};
  const std::vector<Crypto::Hash> known = {test.parameters.genesisBlockHash()};
  size_t entries = 0;
  for (auto _ : state) {
    uint32_t start = 0;
    uint32_t current = 0;
    uint32_t fullOffset = 0;
    std::vector<BlockShortInfo> result;
    if (!test.core->queryBlocksLite(known, timestamp, start, current, fullOffset, result)) {
      state.SkipWithError("query failed");
      break;
    }
    entries = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(queryBlocksLite)->Arg(1)->Arg(9901)->Unit(benchmark::kMicrosecond);

} // namespace
