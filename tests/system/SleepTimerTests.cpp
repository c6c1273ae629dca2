/*
 * Checks that a context sleeping on a SleepTimer gives way to others, can be interrupted without
 * leaving a wake-up behind, and resumes even among hundreds of sleepers. The sleepers are members
 * of a SpawnGroup declared after the objects they use, so the group is destroyed first and ends
 * them while those objects still exist.
 */
#include "system/SleepTimer.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SpawnGroup.h"

using namespace System;

namespace {

struct ShortSleep {
  const char* name;
  std::int64_t nanoseconds;
};

std::ostream& operator<<(std::ostream& stream, const ShortSleep& test) {
  return stream << test.name;
}

class ShortSleepTest : public ::testing::TestWithParam<ShortSleep> {};

// Zero, sub-millisecond and negative durations all give way to the contexts that were ready
// before, and return.
TEST_P(ShortSleepTest, passesThroughDispatchAndReturns) {
  Dispatcher dispatcher;
  std::vector<std::string> order;
  Event done(dispatcher);
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    SleepTimer(dispatcher).sleep(std::chrono::nanoseconds(GetParam().nanoseconds));
    order.push_back("sleeper");
    done.set();
  });
  // Spawned second, so it comes first in the order only if the sleep really gives way: returning
  // at once for 0 or -1 would give sleeper, ready.
  group.spawn([&] { order.push_back("ready"); });
  ASSERT_TRUE(SystemTest::waitWithin(dispatcher, done, std::chrono::seconds(10)));
  EXPECT_EQ((std::vector<std::string>{"ready", "sleeper"}), order);
}

// 999999 is one nanosecond short of a millisecond and truncates to 0 whole milliseconds; the
// lowest value has no positive counterpart, so negating it would overflow.
INSTANTIATE_TEST_SUITE_P(Durations, ShortSleepTest,
                         ::testing::Values(ShortSleep{"Zero", 0}, ShortSleep{"BelowOneMillisecond", 999999},
                                           ShortSleep{"MinusOne", -1}, ShortSleep{"MinusOneSecond", -1000000000},
                                           ShortSleep{"Lowest", std::numeric_limits<std::int64_t>::min()}),
                         [](const ::testing::TestParamInfo<ShortSleep>& info) { return std::string(info.param.name); });

// A sleep interrupted before its due time removes its timer: the stale entry must not wake the
// next wait of the same (reused) context.
TEST(SleepTimerTest, cancelledTimerNeverWakesTheContextsNextWait) {
  Dispatcher dispatcher;
  Event release(dispatcher);
  bool interrupted = false;
  bool wokeEarly = false;
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    try {
      SleepTimer(dispatcher).sleep(std::chrono::milliseconds(3));
    } catch (const InterruptedException&) {
      interrupted = true;
    }

    release.wait();
    wokeEarly = !release.get();
  });
  // Lets the member start its sleep, so that the interruption finds a timer to remove.
  dispatcher.yield();
  group.interrupt();
  dispatcher.yield();
  // Outlasts the cancelled 3 ms while the member waits on release; a stale entry would come due
  // here, before the event is set.
  SleepTimer(dispatcher).sleep(std::chrono::milliseconds(10));
  release.set();
  group.wait();
  EXPECT_TRUE(interrupted);
  EXPECT_FALSE(wokeEarly);
}

TEST(SleepTimerTest, manySleepersAllWake) {
  Dispatcher dispatcher;
  int woke = 0;
  SpawnGroup group(dispatcher);
  for (int i = 0; i < 500; ++i) {
    group.spawn([&, i] {
      // i % 7 gives 0 to 6 ms, so 71 or 72 sleepers share each duration and must not displace one
      // another.
      SleepTimer(dispatcher).sleep(std::chrono::milliseconds(i % 7));
      ++woke;
    });
  }

  group.wait();
  EXPECT_EQ(500, woke);
}

}
