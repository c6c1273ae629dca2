/*
 * Times two difficulty formulas over synthetic windows that makeWindow fills before the timed
 * loop, so building them is not measured. Both vectors grow together and stay ascending, and an
 * index means the same block in each.
 */
#include <benchmark/benchmark.h>

#include "chain/Difficulty.h"

using namespace Quorvane;

namespace {

void makeWindow(size_t count, std::vector<uint64_t>& timestamps, std::vector<uint64_t>& cumulativeDifficulties) {
  uint64_t time = 1500000000;
  uint64_t work = 0;
  for (size_t i = 0; i < count; ++i) {
    // Steps run from 120 to 419; the first three are 120, 217 and 314.
    time += 120 + (i * 97) % 300;
    work += 50000000 + (i * 7919) % 1000000;
    timestamps.push_back(time);
    cumulativeDifficulties.push_back(work);
  }
}

// The classic window the node evaluates for every block below version 3: 375 entries, sorted.
void classicWindow(benchmark::State& state) {
  std::vector<uint64_t> timestamps;
  std::vector<uint64_t> cumulativeDifficulties;
  makeWindow(375, timestamps, cumulativeDifficulties);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        nextDifficultyWindowed(timestamps, cumulativeDifficulties, 360, 60, 240, DifficultyRounding::Up));
  }
}

void weightedWindow(benchmark::State& state) {
  std::vector<uint64_t> timestamps;
  std::vector<uint64_t> cumulativeDifficulties;
  // 61 entries span 60 intervals between blocks.
  makeWindow(61, timestamps, cumulativeDifficulties);
  for (auto _ : state) {
    benchmark::DoNotOptimize(nextDifficultyWeighted(timestamps, cumulativeDifficulties));
  }
}

BENCHMARK(classicWindow);
BENCHMARK(weightedWindow);

} // namespace
