/*
 * Pins how a SpawnGroup starts, awaits, interrupts and ends its member contexts on one Dispatcher.
 * Spawning only makes a member ready; it first runs when the test's context gives way, so the
 * tests yield before interrupting to let members reach their waits. Members record what happened
 * in shared vectors and flags, and the order of the entries shows which context ran when. These
 * objects are declared before the groups because a group's destructor still runs its members.
 */
#include "system/SpawnGroup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"

using namespace System;

namespace {

TEST(SpawnGroupTest, waitOnEmptyGroupReturnsWithoutSwitching) {
  Dispatcher dispatcher;
  bool otherRan = false;
  SpawnGroup other(dispatcher);
  other.spawn([&] { otherRan = true; });
  SpawnGroup empty(dispatcher);
  // Another context is ready here, so a wait that gave way for the empty group would run it and
  // set otherRan.
  empty.wait();
  EXPECT_FALSE(otherRan);
  other.wait();
  EXPECT_TRUE(otherRan);
}

TEST(SpawnGroupTest, membersRunWhenTheCallerWaits) {
  Dispatcher dispatcher;
  std::vector<int> order;
  SpawnGroup group(dispatcher);
  for (int i = 0; i < 3; ++i) {
    // i is captured by value because the member runs after the loop has ended, when a reference to
    // i would dangle.
    group.spawn([&order, i] { order.push_back(i); });
  }

  EXPECT_TRUE(order.empty());
  group.wait();
  EXPECT_EQ((std::vector<int>{0, 1, 2}), order);
}

TEST(SpawnGroupTest, destructionInterruptsEveryWaitAndAwaitsTheMembers) {
  Dispatcher dispatcher;
  Event never(dispatcher);
  std::vector<std::string> ended;
  {
    SpawnGroup group(dispatcher);
    group.spawn([&] {
      try {
        never.wait();
      } catch (const InterruptedException&) {
        ended.push_back("event");
      }
    });
    group.spawn([&] {
      try {
        SleepTimer(dispatcher).sleep(std::chrono::hours(1));
      } catch (const InterruptedException&) {
        ended.push_back("sleep");
      }
    });
    group.spawn([&] {
      try {
        never.wait();
      } catch (const InterruptedException&) {
      }

      // Catches the interruption and goes on: the destructor waits for it.
      SleepTimer(dispatcher).sleep(std::chrono::milliseconds(2));
      ended.push_back("kept running");
    });
    // Brings the members to their first waits before the closing brace destroys the group.
    dispatcher.yield();
  }

  EXPECT_EQ((std::vector<std::string>{"event", "sleep", "kept running"}), ended);
}

TEST(SpawnGroupTest, membersSpawnedDuringTheWaitHoldIt) {
  Dispatcher dispatcher;
  std::vector<std::string> order;
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    SleepTimer(dispatcher).sleep(std::chrono::milliseconds(1));
    // Added while the test is already inside group.wait(). The first member ends about 1 ms
    // earlier than this one, so a wait that counted only the members present at its start would
    // return between the two.
    group.spawn([&] {
      SleepTimer(dispatcher).sleep(std::chrono::milliseconds(1));
      order.push_back("late member");
    });
    order.push_back("first member");
  });
  group.wait();
  order.push_back("wait returned");
  EXPECT_EQ((std::vector<std::string>{"first member", "late member", "wait returned"}), order);
}

TEST(SpawnGroupTest, waitIsNotInterruptibleButTheInterruptionStays) {
  Dispatcher dispatcher;
  Event release(dispatcher);
  Event set(dispatcher);
  set.set();
  std::vector<std::string> order;
  SpawnGroup outer(dispatcher);
  SpawnGroup inner(dispatcher);
  inner.spawn([&] {
    release.wait();
    order.push_back("inner ended");
  });
  outer.spawn([&] {
    inner.wait();
    order.push_back("wait returned");
    try {
      // This event is already set, so the wait has no need to block, yet the interruption that
      // inner.wait() held back is thrown here.
      set.wait();
    } catch (const InterruptedException&) {
      order.push_back("next wait interrupted");
    }
  });
  dispatcher.yield();
  outer.interrupt();
  // Lets the interrupted member run if it can: had the interruption ended inner.wait() early,
  // "wait returned" would come before "released".
  dispatcher.yield();
  order.push_back("released");
  release.set();
  outer.wait();
  EXPECT_EQ((std::vector<std::string>{"released", "inner ended", "wait returned", "next wait interrupted"}), order);
}

TEST(SpawnGroupTest, interruptReachesOnlyItsOwnMembers) {
  Dispatcher dispatcher;
  Event release(dispatcher);
  bool ownInterrupted = false;
  bool otherInterrupted = false;
  SpawnGroup own(dispatcher);
  SpawnGroup other(dispatcher);
  own.spawn([&] {
    try {
      release.wait();
    } catch (const InterruptedException&) {
      ownInterrupted = true;
    }
  });
  other.spawn([&] {
    try {
      release.wait();
    } catch (const InterruptedException&) {
      otherInterrupted = true;
    }
  });
  dispatcher.yield();
  own.interrupt();
  // Comes before release is set, so own's member can end only through its interruption, while
  // other's member stays blocked until the set.
  own.wait();
  release.set();
  other.wait();
  EXPECT_TRUE(ownInterrupted);
  EXPECT_FALSE(otherInterrupted);
}

}
