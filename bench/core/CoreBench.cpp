// Adding blocks of signed transactions to the core, and adding transactions to its pool.
// Blocks lie above the checkpoint zone, so every ring signature and the proof of work (the
// lite slow hash of major version 4) are checked. Blocks are added with the inputs checked on
// 1, 2, 4, 8 and all hardware threads; the speed-up over one thread is printed beside the
// blocks per second, and the time per input beside that of verifying its ring signature alone.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/AddBlockErrorCategory.h"
#include "core/CoreHarness.h"
#include "crypto/Keys.h"
#include "crypto/RingSignature.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;

constexpr uint64_t RING_AMOUNT = 100;
constexpr uint64_t FEE = 10;
constexpr size_t OUTPUTS_PER_FAN = 300;
constexpr size_t FANS_PER_BLOCK = 7;

// A core on the default parameters whose trusted first blocks turn miner rewards into at
// least the given number of outputs of one amount, all spendable on top.
class FundedCore {
public:
  explicit FundedCore(size_t outputs) : harness(defaultParameters, std::nullopt) {
    const size_t fanBlocks = (outputs + OUTPUTS_PER_FAN * FANS_PER_BLOCK - 1) / (OUTPUTS_PER_FAN * FANS_PER_BLOCK);
    const uint32_t plainBlocks = static_cast<uint32_t>(fanBlocks * FANS_PER_BLOCK + 10);
    harness.startAboveTrustedBlocks(plainBlocks + static_cast<uint32_t>(fanBlocks), {},
                                    [plainBlocks](const TestChain& chain) {
                                      std::vector<Transaction> fans;
                                      if (chain.topIndex() < plainBlocks) {
                                        return fans;
                                      }
                                      for (const ChainOutput& reward : chain.spendableOutputs()) {
                                        if (fans.size() == FANS_PER_BLOCK) {
                                          break;
                                        }
                                        if (reward.amount > OUTPUTS_PER_FAN * RING_AMOUNT + FEE) {
                                          std::vector<uint64_t> amounts(OUTPUTS_PER_FAN, RING_AMOUNT);
                                          amounts.push_back(reward.amount - OUTPUTS_PER_FAN * RING_AMOUNT - FEE);
                                          fans.push_back(chain.spend({reward}, 1, amounts));
                                        }
                                      }
                                      return fans;
                                    });
    // Observers would only hold the messages; the core's own work is measured.
    harness.core->removeMessageQueue(harness.queue);
    spendable = harness.chain.spendableOutputs(RING_AMOUNT);
  }

  Transaction nextSpend(size_t ringSize) {
    return harness.chain.spend({spendable.at(next++)}, ringSize, {RING_AMOUNT - FEE});
  }

  CoreHarness harness;

private:
  std::vector<ChainOutput> spendable;
  size_t next = 0;
};

// Blocks per second with one checking thread, by transactions and ring size; the runs with one
// thread are registered first.
std::map<std::pair<int64_t, int64_t>, double> oneThreadRates;

void addBlocks(benchmark::State& state) {
  const size_t transactionCount = static_cast<size_t>(state.range(0));
  const size_t ringSize = static_cast<size_t>(state.range(1));
  const size_t threads = static_cast<size_t>(state.range(2));
  FundedCore funded(transactionCount * static_cast<size_t>(state.max_iterations));
  funded.harness.core->setInputCheckThreads(threads);
  TestChain& chain = funded.harness.chain;
  double checkedSeconds = 0;

  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Transaction> transactions;
    for (size_t i = 0; i < transactionCount; ++i) {
      transactions.push_back(funded.nextSpend(ringSize));
    }
    const TestBlock block = chain.nextBlock(transactions);
    RawBlock rawBlock = block.raw();
    funded.harness.logger.messages.clear();
    state.ResumeTiming();

    const auto started = std::chrono::steady_clock::now();
    const std::error_code result = funded.harness.core->addBlock(std::move(rawBlock));
    checkedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    state.PauseTiming();
    if (result != error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN) {
      state.SkipWithError(result.message().c_str());
      break;
    }
    chain.append(block);
    state.ResumeTiming();
  }

  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["per_input"] =
      benchmark::Counter(static_cast<double>(state.iterations() * transactionCount),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The runs with one thread come first for each shape of block, so the others can print
  // their speed-up over it.
  const double rate = checkedSeconds > 0 ? static_cast<double>(state.iterations()) / checkedSeconds : 0;
  if (threads == 1) {
    oneThreadRates[{state.range(0), state.range(1)}] = rate;
  }
  auto base = oneThreadRates.find({state.range(0), state.range(1)});
  if (base != oneThreadRates.end() && base->second > 0) {
    state.counters["speedup"] = rate / base->second;
  }
}

void threadCounts(benchmark::internal::Benchmark* benchmark, int64_t transactions, int64_t ring) {
  const int64_t hardware = static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency()));
  for (int64_t threads : {int64_t{1}, int64_t{2}, int64_t{4}, int64_t{8}, hardware}) {
    benchmark->Args({transactions, ring, threads});
  }
}

BENCHMARK(addBlocks)
    ->ArgNames({"transactions", "ring", "threads"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      threadCounts(b, 10, 1);
      threadCounts(b, 10, 11);
    })
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(addBlocks)
    ->ArgNames({"transactions", "ring", "threads"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      threadCounts(b, 100, 1);
      threadCounts(b, 100, 11);
    })
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Verifying one input's ring signature alone, the floor of what a block check pays per input
// on one thread.
void ringVerification(benchmark::State& state) {
  const size_t ringSize = static_cast<size_t>(state.range(0));
  std::vector<Crypto::PublicKey> keys(ringSize);
  Crypto::SecretKey secret;
  for (Crypto::PublicKey& key : keys) {
    Crypto::generateKeys(key, secret);
  }
  Crypto::KeyImage keyImage;
  Crypto::generateKeyImage(keys.back(), secret, keyImage);
  std::vector<const Crypto::PublicKey*> pointers;
  for (const Crypto::PublicKey& key : keys) {
    pointers.push_back(&key);
  }
  const Crypto::Hash prefixHash = {{1, 2, 3}};
  std::vector<Crypto::Signature> signatures(ringSize);
  Crypto::generateRingSignature(prefixHash, keyImage, pointers.data(), ringSize, secret, ringSize - 1,
                                signatures.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Crypto::checkRingSignature(prefixHash, keyImage, pointers.data(), ringSize, signatures.data(), true));
  }
}

BENCHMARK(ringVerification)->ArgName("ring")->Arg(1)->Arg(11)->Unit(benchmark::kMicrosecond);

constexpr int POOL_ADDITIONS = 300;

void addTransactionsToPool(benchmark::State& state) {
  const size_t poolSize = static_cast<size_t>(state.range(0));
  FundedCore funded(poolSize + POOL_ADDITIONS);
  for (size_t i = 0; i < poolSize; ++i) {
    if (!funded.harness.core->addTransactionToPool(makeBinaryArray(funded.nextSpend(1)))) {
      state.SkipWithError("pool refused a transaction while filling");
      return;
    }
  }
  std::vector<BinaryArray> additions;
  for (int i = 0; i < POOL_ADDITIONS; ++i) {
    additions.push_back(makeBinaryArray(funded.nextSpend(1)));
  }
  funded.harness.logger.messages.clear();

  size_t next = 0;
  for (auto _ : state) {
    if (!funded.harness.core->addTransactionToPool(additions[next++])) {
      state.SkipWithError("pool refused a transaction");
      break;
    }
  }
  state.counters["pool"] = static_cast<double>(funded.harness.core->getPoolTransactionCount());
}

BENCHMARK(addTransactionsToPool)
    ->ArgName("pool")
    ->Arg(0)
    ->Arg(10000)
    ->Iterations(POOL_ADDITIONS)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
