// Adding blocks of signed transactions to the core, and adding transactions to its pool.
// Blocks lie above the checkpoint zone, so every ring signature and the proof of work (the
// lite slow hash of major version 4) are checked. Blocks are added with the inputs checked on
// every thread count from 1 to the machine's cores; the speed-up over one thread is printed
// beside that of the same ring signature checks and proof-of-work hash on as many plain
// threads, measured in turn with the core in the same run, and the time per input beside that
// of verifying its ring signature alone.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/AddBlockErrorCategory.h"
#include "core/CoreHarness.h"
#include "crypto/Keys.h"
#include "crypto/RingSignature.h"
#include "crypto/SlowHash.h"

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

// The anchor of a block's checks: the same number of ring signatures of the same ring size,
// each with its key image's subgroup test, and the block's proof-of-work hash (the lite slow
// hash, the first job, as the core hashes it alongside the inputs), split over plain threads
// started for the occasion; no chain, no queue, no pool.
class PlainThreadChecks {
public:
  PlainThreadChecks(size_t count, size_t ringSize)
      : ringSize(ringSize), keys(count * ringSize), signatures(count * ringSize) {
    keyImages.resize(count);
    for (size_t check = 0; check < count; ++check) {
      Crypto::SecretKey secret;
      for (size_t member = 0; member < ringSize; ++member) {
        Crypto::generateKeys(keys[check * ringSize + member], secret);
      }
      Crypto::generateKeyImage(keys[check * ringSize + ringSize - 1], secret, keyImages[check]);
      std::vector<const Crypto::PublicKey*> ring = ringOf(check);
      Crypto::generateRingSignature(prefixHash, keyImages[check], ring.data(), ringSize, secret, ringSize - 1,
                                    &signatures[check * ringSize]);
    }
  }

  // Seconds for the hash and every check on `threads` threads.
  double run(size_t threads) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> passed{0};
    auto work = [&] {
      for (size_t job = next++; job <= keyImages.size(); job = next++) {
        if (job == 0) {
          Crypto::Hash hash;
          Crypto::slowHash(hashContext, hashingBlob.data(), hashingBlob.size(), hash, 1, 1);
          benchmark::DoNotOptimize(hash);
          continue;
        }
        const size_t check = job - 1;
        std::vector<const Crypto::PublicKey*> ring = ringOf(check);
        if (Crypto::scalarmultKey(keyImages[check], Crypto::GROUP_ORDER_SCALAR) == Crypto::NEUTRAL_ELEMENT &&
            Crypto::checkRingSignature(prefixHash, keyImages[check], ring.data(), ringSize,
                                       &signatures[check * ringSize], false)) {
          ++passed;
        }
      }
    };
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> helpers;
    for (size_t thread = 1; thread < threads; ++thread) {
      helpers.emplace_back(work);
    }
    work();
    for (std::thread& helper : helpers) {
      helper.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    benchmark::DoNotOptimize(passed.load());
    return seconds;
  }

private:
  std::vector<const Crypto::PublicKey*> ringOf(size_t check) const {
    std::vector<const Crypto::PublicKey*> ring;
    for (size_t member = 0; member < ringSize; ++member) {
      ring.push_back(&keys[check * ringSize + member]);
    }
    return ring;
  }

  const size_t ringSize;
  const Crypto::Hash prefixHash = {{1, 2, 3}};
  // A block's hashing form is some 80 bytes; the hash's cost does not depend on them.
  const std::vector<uint8_t> hashingBlob = std::vector<uint8_t>(80, 0x5A);
  Crypto::SlowHashContext hashContext;
  std::vector<Crypto::PublicKey> keys;
  std::vector<Crypto::KeyImage> keyImages;
  std::vector<Crypto::Signature> signatures;
};

// Each iteration adds two blocks to the core, the first with its inputs checked on the run's
// thread count and the second on one thread, and runs the anchor's checks on as many plain
// threads and on one, so that all four take turns on the same machine; the speed-ups over one
// thread are printed side by side with their ratio ("of_anchor", the goal being at least 0.9).
void addBlocks(benchmark::State& state) {
  const size_t transactionCount = static_cast<size_t>(state.range(0));
  const size_t ringSize = static_cast<size_t>(state.range(1));
  const size_t threads = static_cast<size_t>(state.range(2));
  FundedCore funded(2 * transactionCount * static_cast<size_t>(state.max_iterations));
  TestChain& chain = funded.harness.chain;
  PlainThreadChecks anchor(transactionCount, ringSize);
  double coreSeconds = 0;
  double coreOneThreadSeconds = 0;
  double anchorSeconds = 0;
  double anchorOneThreadSeconds = 0;

  // One block added with its inputs checked on `checkThreads`; false when it was refused. The
  // harness's own clock runs, when `timed`, during the addition alone.
  auto addOne = [&](size_t checkThreads, double& seconds, bool timed) {
    std::vector<Transaction> transactions;
    for (size_t i = 0; i < transactionCount; ++i) {
      transactions.push_back(funded.nextSpend(ringSize));
    }
    const TestBlock block = chain.nextBlock(transactions);
    RawBlock rawBlock = block.raw();
    funded.harness.logger.messages.clear();
    funded.harness.core->setInputCheckThreads(checkThreads);
    if (timed) {
      state.ResumeTiming();
    }
    const auto started = std::chrono::steady_clock::now();
    const std::error_code result = funded.harness.core->addBlock(std::move(rawBlock));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (timed) {
      state.PauseTiming();
    }
    if (result != error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN) {
      state.SkipWithError(result.message().c_str());
      return false;
    }
    chain.append(block);
    return true;
  };

  for (auto _ : state) {
    state.PauseTiming();
    const bool added = addOne(threads, coreSeconds, true) && addOne(1, coreOneThreadSeconds, false);
    if (!added) {
      break;
    }
    anchorSeconds += anchor.run(threads);
    anchorOneThreadSeconds += anchor.run(1);
    state.ResumeTiming();
  }

  const double iterations = static_cast<double>(state.iterations());
  if (state.iterations() == 0 || coreSeconds <= 0 || anchorSeconds <= 0) {
    return;
  }
  state.counters["core_ms"] = coreSeconds / iterations * 1000;
  state.counters["anchor_ms"] = anchorSeconds / iterations * 1000;
  state.counters["per_input_us"] = coreSeconds / iterations / static_cast<double>(transactionCount) * 1e6;
  const double speedup = coreOneThreadSeconds / coreSeconds;
  const double anchorSpeedup = anchorOneThreadSeconds / anchorSeconds;
  state.counters["speedup"] = speedup;
  state.counters["anchor_speedup"] = anchorSpeedup;
  state.counters["of_anchor"] = speedup / anchorSpeedup;
}

// Every thread count from 1 to the machine's cores.
void threadCounts(benchmark::internal::Benchmark* benchmark, int64_t transactions, int64_t ring) {
  const int64_t hardware = static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency()));
  for (int64_t threads = 1; threads <= hardware; ++threads) {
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
