#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "crypto/SlowHash.h"

using namespace Crypto;

namespace {

constexpr size_t NORMAL_ITERATIONS = 0x80000;
constexpr size_t LITE_ITERATIONS = 0x40000;
constexpr size_t SLOT_SIZE = 16;

struct Path {
  const char* name;
  SlowHashFunction function;
};

bool hasAes() {
  return selectSlowHashImplementation() == &slowHashAesNi;
}

std::vector<uint8_t> blockBlob() {
  std::vector<uint8_t> blob(76);
  for (size_t i = 0; i < blob.size(); ++i)
    blob[i] = uint8_t(i * 29 + 7);
  return blob;
}

// A random cycle through every 16-byte slot of the first `size` bytes, laid in memory
// taken the way the slow hash takes it (so with the same page size).
class LatencyChain {
public:
  explicit LatencyChain(size_t size) : slots(size / SLOT_SIZE), mask((size - 1) & ~uint64_t(SLOT_SIZE - 1)) {
    std::vector<uint32_t> order(slots);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin() + 1, order.end(), std::mt19937(12345));
    uint8_t* base = memory.memory();
    for (size_t i = 0; i < slots; ++i) {
      const uint64_t next = uint64_t(order[(i + 1) % slots]) * SLOT_SIZE;
      std::memcpy(base + size_t(order[i]) * SLOT_SIZE, &next, sizeof(next));
      std::memset(base + size_t(order[i]) * SLOT_SIZE + 8, 0, 8);
    }
  }

  // Nanoseconds per dependent 16-byte read, after one unmeasured lap that brings the
  // buffer into the caches as the hash's own fill brings its scratchpad.
  double nanosecondsPerRead(size_t reads) {
    walk(slots);
    auto start = std::chrono::steady_clock::now();
    walk(reads);
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / double(reads);
  }

private:
  void walk(size_t reads) {
    const uint8_t* base = memory.memory();
    uint64_t position = 0;
    uint64_t other = 0;
    for (size_t i = 0; i < reads; ++i) {
      uint64_t slot[2];
      std::memcpy(slot, base + (position & mask), SLOT_SIZE);
      position = slot[0];
      other ^= slot[1];
    }
    benchmark::DoNotOptimize(position);
    benchmark::DoNotOptimize(other);
  }

  SlowHashContext memory;
  size_t slots;
  uint64_t mask;
};

double secondsOfOneHash(SlowHashFunction function, SlowHashContext& context, const std::vector<uint8_t>& blob, int lite,
                        int variant) {
  Hash hash;
  auto start = std::chrono::steady_clock::now();
  function(context, blob.data(), blob.size(), hash, lite, variant);
  auto end = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(hash);
  return std::chrono::duration<double>(end - start).count();
}

// Time per hash and hashes per second; with several threads, one context per thread
// and the rate summed over them.
void slowHashThroughput(benchmark::State& state, Path path, int lite, int variant) {
  if (path.function == &slowHashAesNi && !hasAes()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  SlowHashContext context;
  const auto blob = blockBlob();
  Hash hash;
  for (auto _ : state) {
    path.function(context, blob.data(), blob.size(), hash, lite, variant);
    benchmark::DoNotOptimize(hash);
  }
  state.counters["hashes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The hash against the memory: its time per iteration over the time of two dependent
// random reads (each iteration makes two). Both are measured in turns and the best of
// each kept, which filters out the noise of a shared machine.
void slowHashLatencyRatio(benchmark::State& state, Path path, int lite, int variant) {
  if (path.function == &slowHashAesNi && !hasAes()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  SlowHashContext context;
  LatencyChain chain2M(2 * 1024 * 1024);
  LatencyChain chain1M(1024 * 1024);
  const auto blob = blockBlob();
  const size_t iterations = lite != 0 ? LITE_ITERATIONS : NORMAL_ITERATIONS;
  double bestHash = 1e9;
  double bestRead2M = 1e9;
  double bestRead1M = 1e9;
  for (auto _ : state) {
    bestRead2M = std::min(bestRead2M, chain2M.nanosecondsPerRead(iterations));
    if (lite != 0) {
      bestRead1M = std::min(bestRead1M, chain1M.nanosecondsPerRead(iterations));
    }
    bestHash = std::min(bestHash, secondsOfOneHash(path.function, context, blob, lite, variant));
  }
  const double perIteration = bestHash * 1e9 / double(iterations);
  state.counters["ns/iteration"] = perIteration;
  state.counters["ns/read(2M)"] = bestRead2M;
  state.counters["ratio(2M)"] = perIteration / (2 * bestRead2M);
  if (lite != 0) {
    state.counters["ns/read(1M)"] = bestRead1M;
    state.counters["ratio(1M)"] = perIteration / (2 * bestRead1M);
  }
}

const Path HARDWARE{"aesni", slowHashAesNi};
const Path PORTABLE{"portable", slowHashPortable};

void threadCounts(benchmark::internal::Benchmark* benchmark) {
  const int cores = std::max(1, int(std::thread::hardware_concurrency()));
  for (int threads : {1, 2, 4}) {
    if (threads < cores)
      benchmark->Threads(threads);
  }
  benchmark->Threads(cores);
  benchmark->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

void ratioSettings(benchmark::internal::Benchmark* benchmark) {
  benchmark->Iterations(20)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(slowHashThroughput, normal_aesni, HARDWARE, 0, 0)->Apply(threadCounts);
BENCHMARK_CAPTURE(slowHashThroughput, lite_v1_aesni, HARDWARE, 1, 1)->Apply(threadCounts);
BENCHMARK_CAPTURE(slowHashThroughput, normal_portable, PORTABLE, 0, 0)->Apply(threadCounts);
BENCHMARK_CAPTURE(slowHashThroughput, lite_v1_portable, PORTABLE, 1, 1)->Apply(threadCounts);

BENCHMARK_CAPTURE(slowHashLatencyRatio, normal_aesni, HARDWARE, 0, 0)->Apply(ratioSettings);
BENCHMARK_CAPTURE(slowHashLatencyRatio, lite_v1_aesni, HARDWARE, 1, 1)->Apply(ratioSettings);
BENCHMARK_CAPTURE(slowHashLatencyRatio, normal_portable, PORTABLE, 0, 0)->Apply(ratioSettings);
BENCHMARK_CAPTURE(slowHashLatencyRatio, lite_v1_portable, PORTABLE, 1, 1)->Apply(ratioSettings);
