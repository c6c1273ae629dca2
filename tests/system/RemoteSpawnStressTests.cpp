// Several threads hand work to a dispatcher that is busy with timers.

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"

using namespace System;

namespace {

// Spawned work runs on the dispatcher's thread, so the counters and lastSeen need no locks
// although four threads produce the work.
TEST(RemoteSpawnStressTest, everySpawnRunsOnceInEachThreadsOrder) {
  constexpr int Threads = 4;
  constexpr int PerThread = 3000;
  Dispatcher dispatcher;
  Event done(dispatcher);
  // Starting at -1 lets item 0 of a thread pass the check i == lastSeen[t] + 1.
  std::vector<int> lastSeen(Threads, -1);
  int outOfOrder = 0;
  int ran = 0;
  bool timersRunning = true;
  int timerWakes = 0;

  SpawnGroup timers(dispatcher);
  for (int i = 0; i < 8; ++i) {
    timers.spawn([&, i] {
      // Seeding with the index gives each context a repeatable sequence of sleeps from 0 to 2
      // milliseconds.
      std::minstd_rand random(i);
      SleepTimer timer(dispatcher);
      while (timersRunning) {
        timer.sleep(std::chrono::milliseconds(random() % 3));
        ++timerWakes;
      }
    });
  }

  std::vector<std::thread> producers;
  for (int t = 0; t < Threads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < PerThread; ++i) {
        dispatcher.remoteSpawn([&, t, i] {
          if (i != lastSeen[t] + 1) {
            ++outOfOrder;
          }

          lastSeen[t] = i;
          // Some of them wait on a timer themselves.
          if (i % 16 == 0) {
            // Sleeps only after lastSeen is updated, so later items that overtake this one are not
            // counted as out of order.
            SleepTimer(dispatcher).sleep(std::chrono::milliseconds(0));
          }

          // The 12000th item to finish, whichever it is, wakes the waiting test.
          if (++ran == Threads * PerThread) {
            done.set();
          }
        });
        if (i % 512 == 0) {
          std::this_thread::yield();
        }
      }
    });
  }

  bool finished = SystemTest::waitWithin(dispatcher, done, std::chrono::seconds(120));
  for (auto& producer : producers) {
    producer.join();
  }

  // Each timer context sees this after its current sleep, so the wait below can end.
  timersRunning = false;
  timers.wait();
  EXPECT_TRUE(finished);
  EXPECT_EQ(Threads * PerThread, ran);
  EXPECT_EQ(0, outOfOrder);
  EXPECT_GT(timerWakes, 0);
}

}
