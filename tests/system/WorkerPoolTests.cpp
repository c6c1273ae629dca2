/*
 * Checks that a pool runs each part index once, spreads the parts over several threads, and
 * returns from run only after the parts have ended, even if one of them throws. Parts report
 * through atomics because they run at the same time.
 */
#include "system/WorkerPool.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(WorkerPoolTest, everyPartRunsOnceWhateverTheThreadCount) {
  for (size_t threads : {0u, 1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    System::WorkerPool pool(threads);
    EXPECT_EQ(threads == 0 ? 1u : threads, pool.threadCount());
    for (size_t count : {0u, 1u, 3u, 1000u}) {
      std::vector<std::atomic<int>> runs(count);
      pool.run(count, [&](size_t index) { runs[index].fetch_add(1); });
      for (size_t index = 0; index < count; ++index) {
        ASSERT_EQ(1, runs[index].load()) << index;
      }
    }
  }
}

TEST(WorkerPoolTest, partsRunOnSeveralThreadsAndTheCallerWaitsForAll) {
  System::WorkerPool pool(4);
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::atomic<int> finished{0};
  pool.run(16, [&](size_t) {
    int now = running.fetch_add(1) + 1;
    // Raises the maximum without a lock: a failed exchange reloads `seen`, and the loop ends once
    // the stored maximum is at least `now`.
    for (int seen = mostAtOnce.load(); now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
    }
    // Keeps parts overlapping, so that one thread cannot finish them all before another begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    running.fetch_sub(1);
    finished.fetch_add(1);
  });
  EXPECT_EQ(16, finished.load());
  EXPECT_GT(mostAtOnce.load(), 1);
}

TEST(WorkerPoolTest, aFailingPartIsRethrownAfterTheOthersEnd) {
  System::WorkerPool pool(3);
  std::atomic<int> finished{0};
  EXPECT_THROW(pool.run(50,
                        [&](size_t index) {
                          if (index == 7) {
                            throw std::runtime_error("part 7");
                          }
                          finished.fetch_add(1);
                        }),
               std::runtime_error);
  // Fifty parts less the one that throws: the failure at index 7 does not cancel the rest.
  EXPECT_EQ(49, finished.load());
  // The pool still works afterwards.
  std::atomic<int> again{0};
  pool.run(5, [&](size_t) { again.fetch_add(1); });
  EXPECT_EQ(5, again.load());
}

} // namespace
