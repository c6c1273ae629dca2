// Requests through the in-process node beside the same core calls made directly on the core's
// thread: the difference is the post to the core's dispatcher, the thread started for each
// callback and the caller's wait.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/CoreHarness.h"
#include "node_access/InProcessNode.h"
#include "node_access/InProcessNodeSupport.h"
#include "system/Event.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace {

constexpr uint32_t CHAIN_LENGTH = 130;
constexpr uint16_t RING_MEMBERS = 11;
constexpr uint32_t QUERIED_BLOCKS = 100;

// A core with CHAIN_LENGTH blocks whose miner transactions also pay two outputs of amount 1,
// and an initialized in-process node over it, on a thread of their own running the core's
// dispatcher until the process ends.
class CoreThread {
public:
  static CoreThread& instance() {
    static CoreThread thread;
    return thread;
  }

  ~CoreThread() {
    dispatcher->remoteSpawn([this] { stop->set(); });
    thread.join();
  }

  // Runs the work on the core's thread and waits for it.
  void onCore(const std::function<void()>& work) {
    std::promise<void> done;
    dispatcher->remoteSpawn([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  InProcessNode& node() { return *nodeOnCore; }
  ICore& core() { return *coreOnCore; }
  const std::vector<Crypto::Hash>& mainChain() const { return hashes; }

private:
  CoreThread() {
    std::promise<void> ready;
    thread = std::thread([this, &ready] {
      CoreHarness harness(upgradesOff, std::nullopt);
      std::vector<TestBlock> blocks;
      for (uint32_t i = 0; i < CHAIN_LENGTH; ++i) {
        TestBlock block = harness.chain.seal(harness.chain.nextTemplate({}, 3), {});
        harness.chain.append(block);
        blocks.push_back(std::move(block));
      }
      CoreOptions options;
      options.checkpoints.emplace_back(harness.chain.topIndex(), harness.chain.topHash());
      harness.start(std::move(options));
      for (const TestBlock& block : blocks) {
        harness.add(block);
      }
      harness.takeMessages();
      hashes = harness.mainChainHashes();

      InProcessTest::FakeProtocolHandler protocol;
      InProcessNode node(*harness.core, protocol, harness.dispatcher);
      node.init([](std::error_code) {});
      System::Event stopEvent(harness.dispatcher);
      dispatcher = &harness.dispatcher;
      coreOnCore = harness.core.get();
      nodeOnCore = &node;
      stop = &stopEvent;
      ready.set_value();
      stopEvent.wait();
      node.shutdown();
    });
    ready.get_future().wait();
  }

  std::thread thread;
  System::Dispatcher* dispatcher = nullptr;
  ICore* coreOnCore = nullptr;
  InProcessNode* nodeOnCore = nullptr;
  System::Event* stop = nullptr;
  std::vector<Crypto::Hash> hashes;
};

std::error_code callAndWait(const std::function<void(const INode::Callback&)>& call) {
  return InProcessTest::callAndWait(call);
}

std::vector<Crypto::Hash> knownIdsBeforeTheLastBlocks(const std::vector<Crypto::Hash>& chain) {
  return {chain[chain.size() - QUERIED_BLOCKS], chain.front()};
}

// The parts of the difference: a post to the core's thread answered at once, and a thread
// started and awaited.
void postToTheCoreAndBack(benchmark::State& state) {
  CoreThread& core = CoreThread::instance();
  for (auto _ : state) {
    core.onCore([] {});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(postToTheCoreAndBack)->UseRealTime();

void threadStartedAndJoined(benchmark::State& state) {
  for (auto _ : state) {
    std::async(std::launch::async, [] {}).wait();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(threadStartedAndJoined)->UseRealTime();

void randomOutsThroughTheNode(benchmark::State& state) {
  CoreThread& core = CoreThread::instance();
  for (auto _ : state) {
    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount> outs;
    if (callAndWait(
            [&](const INode::Callback& done) { core.node().getRandomOutsByAmounts({1}, RING_MEMBERS, outs, done); })) {
      state.SkipWithError("refused");
      break;
    }
    benchmark::DoNotOptimize(outs.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(randomOutsThroughTheNode)->UseRealTime()->Threads(1)->Threads(8);

void randomOutsFromTheCore(benchmark::State& state) {
  CoreThread& core = CoreThread::instance();
  // The whole loop runs on the core's thread, where direct calls must be made.
  core.onCore([&] {
    for (auto _ : state) {
      std::vector<uint32_t> indexes;
      std::vector<Crypto::PublicKey> keys;
      if (!core.core().getRandomOutputs(1, RING_MEMBERS, indexes, keys)) {
        state.SkipWithError("refused");
        break;
      }
      benchmark::DoNotOptimize(keys.data());
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(randomOutsFromTheCore)->UseRealTime();

void queryBlocksThroughTheNode(benchmark::State& state) {
  CoreThread& core = CoreThread::instance();
  const std::vector<Crypto::Hash> known = knownIdsBeforeTheLastBlocks(core.mainChain());
  for (auto _ : state) {
    std::vector<BlockShortEntry> entries;
    uint32_t startHeight = 0;
    if (callAndWait([&](const INode::Callback& done) {
          core.node().queryBlocks(std::vector<Crypto::Hash>(known), 0, entries, startHeight, done);
        })) {
      state.SkipWithError("refused");
      break;
    }
    benchmark::DoNotOptimize(entries.data());
  }
  state.SetItemsProcessed(state.iterations() * QUERIED_BLOCKS);
}
BENCHMARK(queryBlocksThroughTheNode)->UseRealTime()->Threads(1)->Threads(8);

void queryBlocksFromTheCore(benchmark::State& state) {
  CoreThread& core = CoreThread::instance();
  const std::vector<Crypto::Hash> known = knownIdsBeforeTheLastBlocks(core.mainChain());
  core.onCore([&] {
    for (auto _ : state) {
      uint32_t startHeight = 0;
      uint32_t currentHeight = 0;
      uint32_t fullOffset = 0;
      std::vector<BlockShortInfo> infos;
      if (!core.core().queryBlocksLite(known, 0, startHeight, currentHeight, fullOffset, infos)) {
        state.SkipWithError("refused");
        break;
      }
      benchmark::DoNotOptimize(infos.data());
    }
  });
  state.SetItemsProcessed(state.iterations() * QUERIED_BLOCKS);
}
BENCHMARK(queryBlocksFromTheCore)->UseRealTime();

} // namespace
