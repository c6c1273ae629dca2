// A late node synchronizing N blocks from another node over loopback, each node on a
// dispatcher thread of its own, beside importing the same blocks straight into a core on the
// same kind of segments; and a second late node whose receive budget is far above anything
// the sync needs, so that the budget's cost shows. The three take turns in every round. The
// ratio is import time over synchronization time (1 is as fast as a direct import).

#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "p2p/NodeThread.h"

namespace {

using namespace P2pTest;
using namespace std::chrono_literals;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void lateNodeSync(benchmark::State& state) {
  uint32_t blocks = static_cast<uint32_t>(state.range(0));
  NodeThread::Options leadOptions;
  leadOptions.lastOctet = 2;
  leadOptions.trustedBlocks = blocks;
  NodeThread lead(leadOptions);
  std::pair<uint32_t, Crypto::Hash> checkpoint{lead.topIndex(), lead.topHash()};
  std::vector<RawBlock> raw = lead.call<std::vector<RawBlock>>([&] {
    std::vector<RawBlock> result;
    for (uint32_t index = 1; index <= checkpoint.first; ++index) {
      result.push_back(lead.harness->storage->getBlockByIndex(index));
    }
    return result;
  });

  double syncSeconds = 0;
  double unboundedSyncSeconds = 0;
  double importSeconds = 0;
  auto timedSync = [&](uint64_t receiveBudget) {
    NodeThread::Options lateOptions;
    lateOptions.lastOctet = 3;
    lateOptions.checkpoint = checkpoint;
    lateOptions.exclusiveNodes = {lead.address()};
    lateOptions.receiveBudget = receiveBudget;
    // Timed from a started node: its core and listener are ready, its first connect due.
    NodeThread late(lateOptions);
    auto start = std::chrono::steady_clock::now();
    while (late.topIndex() < checkpoint.first) {
      std::this_thread::sleep_for(1ms);
    }
    return secondsSince(start);
  };
  for (auto _ : state) {
    syncSeconds += timedSync(0);
    unboundedSyncSeconds += timedSync(uint64_t{1} << 34);

    // The same blocks into a core directly, on a thread of its own as a node's core is.
    std::thread importer([&] {
      CoreHarness harness(upgradesOff, std::nullopt);
      CoreOptions options;
      options.checkpoints.push_back(checkpoint);
      harness.start(std::move(options));
      auto importStart = std::chrono::steady_clock::now();
      for (const RawBlock& block : raw) {
        harness.core->addBlock(RawBlock(block));
      }
      importSeconds += secondsSince(importStart);
    });
    importer.join();
  }
  double rounds = static_cast<double>(state.iterations());
  state.counters["synced blocks/s"] = rounds * blocks / syncSeconds;
  state.counters["imported blocks/s"] = rounds * blocks / importSeconds;
  state.counters["ratio (import/sync)"] = importSeconds / syncSeconds;
  state.counters["ratio (import/sync, budget out of the way)"] = importSeconds / unboundedSyncSeconds;
}

// A round takes some tenths of a second: enough rounds that a loaded machine's spread evens out.
BENCHMARK(lateNodeSync)->Arg(1000)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
