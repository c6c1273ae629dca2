/*
 * Checks an event that contexts of one dispatcher wait on, and a guard that uses the same event as
 * a lock. The blocking tests spawn waiters into a group, usually yield so that they run up to
 * their wait, then set the event or interrupt a waiter, and let group.wait() run the rest. Where
 * the order of waking matters, the contexts append to one shared vector as they resume, and the
 * final comparison checks that order.
 */
#include "system/Event.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/Dispatcher.h"
#include "system/EventGuard.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"

using namespace System;

namespace {

class EventTest : public ::testing::Test {
protected:
  Dispatcher dispatcher;
  Event event{dispatcher};
  std::vector<std::string> order;

  // The name is captured by value because the context first runs after this function has returned.
  void spawnWaiter(SpawnGroup& group, const std::string& name) {
    group.spawn([this, name] {
      try {
        event.wait();
        order.push_back(name);
      } catch (const InterruptedException&) {
        order.push_back(name + " interrupted");
      }
    });
  }
};

TEST_F(EventTest, stateFollowsSetAndClear) {
  EXPECT_FALSE(event.get());
  event.set();
  EXPECT_TRUE(event.get());
  event.set();
  EXPECT_TRUE(event.get());
  event.clear();
  EXPECT_FALSE(event.get());
  event.clear();
  EXPECT_FALSE(event.get());
}

TEST_F(EventTest, oneSetReleasesEveryWaiterInWaitingOrder) {
  SpawnGroup group(dispatcher);
  spawnWaiter(group, "a");
  spawnWaiter(group, "b");
  spawnWaiter(group, "c");
  // Spawned contexts have not run yet. The yield lets them reach wait() in spawn order, so the
  // empty vector shows that they block.
  dispatcher.yield();
  EXPECT_TRUE(order.empty());
  event.set();
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), order);
}

TEST_F(EventTest, waitOnSetEventDoesNotBlockUntilCleared) {
  event.set();
  event.wait();
  event.clear();
  SpawnGroup group(dispatcher);
  spawnWaiter(group, "after clear");
  dispatcher.yield();
  EXPECT_TRUE(order.empty());
  event.set();
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"after clear"}), order);
}

TEST_F(EventTest, interruptingOneWaiterLeavesTheOthers) {
  SpawnGroup group(dispatcher);
  FiberContext* middle = nullptr;
  spawnWaiter(group, "a");
  group.spawn([&] {
    middle = dispatcher.currentContext();
    try {
      event.wait();
      order.push_back("b");
    } catch (const InterruptedException&) {
      order.push_back("b interrupted");
    }
  });
  spawnWaiter(group, "c");
  // middle is null until the second context has run, so this yield must come before the
  // interruption.
  dispatcher.yield();
  dispatcher.interruptContext(middle);
  // Lets the interrupted waiter finish before the set, which puts "b interrupted" ahead of a and
  // c.
  dispatcher.yield();
  event.set();
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"b interrupted", "a", "c"}), order);
}

TEST_F(EventTest, interruptingTheFirstOrLastWaiterKeepsTheListWhole) {
  SpawnGroup group(dispatcher);
  std::vector<FiberContext*> contexts;
  for (const char* name : {"a", "b", "c", "d"}) {
    std::string label = name;
    group.spawn([&, label] {
      contexts.push_back(dispatcher.currentContext());
      try {
        event.wait();
        order.push_back(label);
      } catch (const InterruptedException&) {
        order.push_back(label + " interrupted");
      }
    });
  }

  dispatcher.yield();
  dispatcher.interruptContext(contexts[0]);
  dispatcher.interruptContext(contexts[3]);
  dispatcher.yield();
  // With d taken out of the end, e has to queue behind c; a stale end of the list would lose it.
  spawnWaiter(group, "e");
  dispatcher.yield();
  event.set();
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"a interrupted", "d interrupted", "b", "c", "e"}), order);
}

TEST_F(EventTest, secondSetWakesNobody) {
  SpawnGroup group(dispatcher);
  int wakes = 0;
  group.spawn([&] {
    event.wait();
    ++wakes;
    event.wait();
    ++wakes;
  });
  dispatcher.yield();
  event.set();
  // The first set already released the waiter, so this one finds nobody. The event stays set, so
  // the waiter's second wait returns without blocking and wakes reaches 2.
  event.set();
  group.wait();
  EXPECT_EQ(2, wakes);
}

TEST_F(EventTest, movedEventKeepsDispatcherAndState) {
  event.set();
  Event moved(std::move(event));
  EXPECT_TRUE(moved.get());
  // Built without a dispatcher, so the wait below depends on the assignment bringing one along.
  Event assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.get());
  assigned.clear();
  SpawnGroup group(dispatcher);
  bool woke = false;
  group.spawn([&] {
    assigned.wait();
    woke = true;
  });
  dispatcher.yield();
  EXPECT_FALSE(woke);
  assigned.set();
  group.wait();
  EXPECT_TRUE(woke);
}

TEST_F(EventTest, guardBlocksUntilTheEventIsFirstSet) {
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    EventGuard guard(event);
    order.push_back("acquired");
  });
  dispatcher.yield();
  EXPECT_TRUE(order.empty());
  event.set();
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"acquired"}), order);
  EXPECT_TRUE(event.get());
}

TEST_F(EventTest, guardAdmitsOneHolderAtATime) {
  event.set();
  SpawnGroup group(dispatcher);
  int holders = 0;
  int most = 0;
  for (int i = 0; i < 4; ++i) {
    group.spawn([&] {
      for (int round = 0; round < 3; ++round) {
        EventGuard guard(event);
        ++holders;
        most = std::max(most, holders);
        // Giving up control while holding the guard lets the other contexts try to enter; if one
        // did, most would exceed 1.
        dispatcher.yield();
        SleepTimer(dispatcher).sleep(std::chrono::milliseconds(0));
        --holders;
      }
    });
  }

  group.wait();
  EXPECT_EQ(1, most);
  EXPECT_TRUE(event.get());
}

TEST_F(EventTest, interruptedGuardIsNotHeld) {
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    try {
      EventGuard guard(event);
      order.push_back("acquired");
    } catch (const InterruptedException&) {
      order.push_back("interrupted");
    }
  });
  dispatcher.yield();
  group.interrupt();
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"interrupted"}), order);
  // The guard's constructor threw, so its destructor never runs and nothing sets the event.
  EXPECT_FALSE(event.get());
}

}
