// Loading a checkpoint file of 100 000 lines beside reading the same file into memory.

#include <chrono>
#include <cstdio>
#include <fstream>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "chain/CheckpointTable.h"
#include "common/PathTools.h"
#include "logging/NullLogger.h"

namespace {

constexpr int LINES = 100000;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void checkpointFileLoad(benchmark::State& state) {
  auto directory =
      boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vastrelon-bench-%%%%%%%%");
  boost::filesystem::create_directories(directory);
  std::string path = (directory / "checkpoints.csv").string();
  {
    // The inner scope closes the stream before the timed rounds, so buffered rows have reached the
    // file when the table loads it.
    std::ofstream file(path);
    // Four fields of 16 hex digits make 64 characters, and the last byte holds the terminator.
    char hash[65];
    for (int i = 0; i < LINES; ++i) {
      std::snprintf(hash, sizeof(hash), "%016x%016x%016x%016x", i, i * 7, i * 13, i * 31);
      // Heights rise by 10 from 0 to 999990, so no height comes twice.
      file << i * 10 << "," << hash << "\n";
    }
  }

  Logging::NullLogger logger;
  double loadSeconds = 0;
  double readSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // A new table in each round keeps earlier entries out of the measurement; its construction
    // counts as load time, its destruction does not.
    Quorvane::CheckpointTable table(logger);
    if (!table.loadFromCsvFile(path)) {
      state.SkipWithError("the file did not load");
      break;
    }
    loadSeconds += secondsSince(start);

    start = std::chrono::steady_clock::now();
    std::string text;
    if (!Common::loadFileToText(path, text)) {
      state.SkipWithError("the file could not be read");
      break;
    }
    benchmark::DoNotOptimize(text.data());
    readSeconds += secondsSince(start);
  }

  double rounds = static_cast<double>(state.iterations());
  // The seconds are summed over all rounds, so the lines are too: 10 rounds make a million lines.
  state.counters["load lines/s"] = rounds * LINES / loadSeconds;
  state.counters["read only lines/s"] = rounds * LINES / readSeconds;
  state.counters["ratio (load/read)"] = loadSeconds / readSeconds;
  // The error_code overload reports a failed removal through its argument instead of throwing out
  // of the benchmark.
  boost::system::error_code ignored;
  boost::filesystem::remove_all(directory, ignored);
}

BENCHMARK(checkpointFileLoad)->UseRealTime()->Unit(benchmark::kMillisecond);

}
