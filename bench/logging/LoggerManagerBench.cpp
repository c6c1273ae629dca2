// Lines per second through the logger manager to a file logger with the node's prefix, from
// one and four threads, beside the same lines written to a bare std::ofstream and flushed
// one by one, as the file logger does.

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "common/JsonValue.h"
#include "logging/LogChannel.h"
#include "logging/LoggerManager.h"

using namespace Logging;

namespace {

// Split evenly among the writers: four threads log 1000 lines each. The thread count must divide
// it without remainder, or the manager would write fewer lines than the rates assume.
constexpr int LINES_PER_ROUND = 4000;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void loggerManagerToFile(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  auto directory =
      boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vastrelon-bench-%%%%%%%%");
  boost::filesystem::create_directories(directory);
  std::string managerPath = (directory / "manager.log").string();
  std::string plainPath = (directory / "plain.log").string();

  LoggerManager manager;
  Common::JsonValue configuration = Common::JsonValue::fromString(
      R"({"globalLevel": 3, "loggers": [{"type": "file", "level": 5, "filename": ")" + managerPath + R"("}]})");
  manager.applyConfiguration(configuration);
  std::ofstream plain(plainPath, std::ios::app);
  // Already formatted, so the plain side pays only for writing and flushing. It is written by one
  // thread even when the manager is fed by four.
  const std::string line = "2026-Dec-26 21:00:00.123456 INFO    [core] Block 123456 added to the main chain\n";

  double managerSeconds = 0;
  double plainSeconds = 0;
  for (auto _ : state) {
    // Starting and joining the threads counts towards the manager's time.
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> writers;
    for (int writer = 0; writer < threads; ++writer) {
      writers.emplace_back([&] {
        // Each thread has its own channel, so what they share is the manager behind it.
        LogChannel channel(manager, "core");
        for (int i = 0; i < LINES_PER_ROUND / threads; ++i) {
          channel(INFO) << "Block " << 123456 << " added to the main chain";
        }
      });
    }
    for (auto& writer : writers) {
      writer.join();
    }
    managerSeconds += secondsSince(start);

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < LINES_PER_ROUND; ++i) {
      plain.write(line.data(), static_cast<std::streamsize>(line.size()));
      plain.flush();
    }
    plainSeconds += secondsSince(start);

    // Keep the files small; the cost measured is the writing, not a growing file.
    state.PauseTiming();
    // Switches to a configuration without loggers before the file is removed, so no file logger is
    // in use at that moment. Applying the first configuration again sets up logging for the next
    // round.
    manager.applyConfiguration(Common::JsonValue::fromString(R"({"loggers": []})"));
    boost::filesystem::remove(managerPath);
    manager.applyConfiguration(configuration);
    plain.close();
    boost::filesystem::remove(plainPath);
    // Without reopening, the next round's writes would fail silently on a closed stream and look
    // very fast.
    plain.open(plainPath, std::ios::app);
    state.ResumeTiming();
  }

  double lines = static_cast<double>(state.iterations()) * LINES_PER_ROUND;
  state.counters["manager lines/s"] = lines / managerSeconds;
  state.counters["ofstream lines/s"] = lines / plainSeconds;
  state.counters["ratio (manager/ofstream)"] = plainSeconds / managerSeconds;
  // With an error code the cleanup reports failure instead of throwing, so a leftover directory
  // can't spoil a finished measurement.
  boost::system::error_code ignored;
  boost::filesystem::remove_all(directory, ignored);
}

// The work happens in other threads, so the main thread's CPU time would miss most of it. Real
// time covers the wait for them.
BENCHMARK(loggerManagerToFile)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}
