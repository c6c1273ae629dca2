// Hashes per second of the miner's nonce search beside the slow hash alone on the same
// hashing blob, on one thread and on all of them, in alternating rounds. The search's own cost is what it adds to
// each hash: a fresh CachedBlock (the blob serialized again) and the shared counters.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "chain/CachedBlock.h"
#include "crypto/SlowHash.h"
#include "logging/ConsoleLogger.h"
#include "miner/Miner.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"

namespace {

using namespace Quorvane;

// Search and slow hash alone take turns, a round each, so that both see the same machine.
constexpr auto ROUND = std::chrono::seconds(1);
constexpr int ROUNDS = 3;

BlockTemplate benchTemplate(uint8_t majorVersion) {
  BlockTemplate block;
  block.majorVersion = majorVersion;
  block.timestamp = 1700000000;
  block.baseTransaction.version = 1;
  block.baseTransaction.inputs.push_back(BaseInput{1});
  if (majorVersion >= 2) {
    block.parentBlock.majorVersion = 1;
    block.parentBlock.transactionCount = 1;
    block.parentBlock.baseTransaction.version = 1;
  }
  return block;
}

// Hashes and seconds of one round of the miner's search.
std::pair<uint64_t, double> searchRound(size_t threads, uint8_t version, Logging::ILogger& logger) {
  System::Dispatcher dispatcher;
  Miner miner(dispatcher, logger);
  std::atomic<uint64_t> hashes{0};
  miner.setNonceObserver([&](uint32_t) { ++hashes; });
  MiningJob job{benchTemplate(version), UINT64_MAX};
  System::SpawnGroup group(dispatcher);
  group.spawn([&] {
    try {
      miner.findBlock(job, threads);
    } catch (const System::InterruptedException&) {
    }
  });
  auto start = std::chrono::steady_clock::now();
  System::SleepTimer(dispatcher).sleep(ROUND);
  uint64_t counted = hashes.load();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  miner.cancel();
  group.wait();
  return {counted, seconds};
}

// Hashes and seconds of one round of the slow hash alone on the same blob.
std::pair<uint64_t, double> aloneRound(size_t threads, uint8_t version) {
  BlockTemplate block = benchTemplate(version);
  CachedBlock cached(block);
  const BinaryArray blob =
      version == 1 ? cached.getBlockHashingBinaryArray() : cached.getParentBlockHashingBinaryArray(true);
  const int modern = version >= 4 ? 1 : 0;
  std::atomic<bool> running{true};
  std::atomic<uint64_t> hashes{0};
  std::vector<std::thread> workers;
  for (size_t i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      Crypto::SlowHashContext context;
      Crypto::Hash hash;
      while (running.load()) {
        Crypto::slowHash(context, blob.data(), blob.size(), hash, modern, modern);
        ++hashes;
      }
    });
  }
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(ROUND);
  uint64_t counted = hashes.load();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  running = false;
  for (std::thread& worker : workers) {
    worker.join();
  }
  return {counted, seconds};
}

void nonceSearch(benchmark::State& state) {
  const auto threads = static_cast<size_t>(state.range(0));
  const auto version = static_cast<uint8_t>(state.range(1));
  Logging::ConsoleLogger logger(Logging::FATAL);
  uint64_t searchHashes = 0;
  uint64_t aloneHashes = 0;
  double searchSeconds = 0;
  double aloneSeconds = 0;
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      const auto search = searchRound(threads, version, logger);
      const auto alone = aloneRound(threads, version);
      searchHashes += search.first;
      searchSeconds += search.second;
      aloneHashes += alone.first;
      aloneSeconds += alone.second;
    }
  }
  const double rate = searchSeconds > 0 ? static_cast<double>(searchHashes) / searchSeconds : 0;
  const double alone = aloneSeconds > 0 ? static_cast<double>(aloneHashes) / aloneSeconds : 0;
  state.counters["search_hashes_per_second_per_thread"] = rate / static_cast<double>(threads);
  state.counters["slow_hash_alone_per_second_per_thread"] = alone / static_cast<double>(threads);
  state.counters["ratio"] = alone > 0 ? rate / alone : 0;
}

void arguments(benchmark::internal::Benchmark* benchmark) {
  for (int64_t version : {1, 2, 4}) {
    benchmark->Args({1, version});
    benchmark->Args({static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency())), version});
  }
  benchmark->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
}

BENCHMARK(nonceSearch)->Apply(arguments);

} // namespace
