#pragma once

// What the first-scan benchmarks of the consumer and of the wallet engine share: the run of a
// scan's floor on threads that take the transactions in turn, and the figures over rounds.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include <time.h>

namespace Quorvane {
namespace Bench {

// Processor time of the whole process so far, every thread of it included.
inline double processCpuSeconds() {
  timespec spent{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
  return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Spent {
  double wallSeconds = 0;
  double cpuSeconds = 0;
};

// Runs `floorOf(transaction)` for every transaction below `transactions` on `threads` threads,
// the calling one among them, that take the transactions in turn, as the scan's pool does, so
// that a thread the loaded machine holds back does not hold back the rest.
template <typename Floor> Spent floorInTurn(size_t transactions, size_t threads, Floor floorOf) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t transaction = next++; transaction < transactions; transaction = next++) {
      floorOf(transaction);
    }
  };
  const double cpuStart = processCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (size_t thread = 1; thread < threads; ++thread) {
    workers.emplace_back(work);
  }
  work();
  for (std::thread& worker : workers) {
    worker.join();
  }
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          processCpuSeconds() - cpuStart};
}

} // namespace Bench
} // namespace Quorvane
