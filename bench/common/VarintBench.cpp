/*
 * Measures writing and reading variable-length integers through the memory streams. Both
 * benchmarks use the 4096 values of sampleValues, which a constant seed repeats in every run, and
 * count values, not bytes, as items.
 */
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/MemoryInputStream.h"
#include "common/StreamTools.h"
#include "common/StringOutputStream.h"

namespace {

// Values of every encoded length, as amounts, indexes and sizes mix in real records.
std::vector<uint64_t> sampleValues() {
  std::mt19937_64 random(7);
  std::vector<uint64_t> values(4096);
  for (uint64_t& value : values) {
    // A shift of 0 keeps up to 64 bits, a shift of 60 leaves a value below 16.
    value = random() >> (random() % 64);
  }
  return values;
}

void BM_WriteVarint(benchmark::State& state) {
  std::vector<uint64_t> values = sampleValues();
  std::string out;
  // A 64-bit value takes at most 10 groups of 7 bits, so this room suffices and, as clear keeps
  // the capacity, the timed loop does not reallocate.
  out.reserve(values.size() * 10);
  for (auto _ : state) {
    out.clear();
    Common::StringOutputStream stream(out);
    for (uint64_t value : values) {
      Common::writeVarint(stream, value);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}

void BM_ReadVarint(benchmark::State& state) {
  std::vector<uint64_t> values = sampleValues();
  std::string encoded;
  Common::StringOutputStream stream(encoded);
  for (uint64_t value : values) {
    Common::writeVarint(stream, value);
  }
  for (auto _ : state) {
    Common::MemoryInputStream in(encoded.data(), encoded.size());
    uint64_t sum = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      uint64_t value;
      Common::readVarint(in, value);
      // The sum makes the result depend on every decoded value; it may wrap, which is well defined
      // for unsigned integers.
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}

BENCHMARK(BM_WriteVarint);
BENCHMARK(BM_ReadVarint);

} // namespace
