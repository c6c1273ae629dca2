/*
 * Checks that a TaskContext runs its procedure in a separate context and that the object's end is
 * also the end of the task. The task starts once the creating context gives way; wait lets it
 * finish, and get also rethrows what it threw. Interruption passes inwards to the task, from a
 * context blocked in get or from the destructor.
 */
#include "system/TaskContext.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"

using namespace System;

namespace {

TEST(TaskContextTest, runsWhenTheCallerWaitsAndGetReturns) {
  Dispatcher dispatcher;
  std::vector<std::string> order;
  TaskContext task(dispatcher, [&] {
    SleepTimer(dispatcher).sleep(std::chrono::milliseconds(1));
    order.push_back("task");
  });
  order.push_back("constructed");
  task.get();
  order.push_back("got");
  EXPECT_EQ((std::vector<std::string>{"constructed", "task", "got"}), order);
}

TEST(TaskContextTest, getRethrowsTheTasksException) {
  Dispatcher dispatcher;
  TaskContext task(dispatcher, [] { throw std::invalid_argument("bad task"); });
  // Returns normally although the task threw: the exception is kept until get delivers it.
  task.wait();
  try {
    task.get();
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ("bad task", error.what());
  }
}

TEST(TaskContextTest, interruptionOfTheWaiterGoesToTheTask) {
  Dispatcher dispatcher;
  Event never(dispatcher);
  std::vector<std::string> order;
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    // The event is never set, so get can end only if the interruption sent to this member is
    // passed on to the task, whose exception then comes back through get.
    TaskContext task(dispatcher, [&] { never.wait(); });
    try {
      task.get();
      order.push_back("get returned");
    } catch (const InterruptedException&) {
      order.push_back("task was interrupted");
    }
  });
  dispatcher.yield();
  group.interrupt();
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"task was interrupted"}), order);
}

TEST(TaskContextTest, destructionInterruptsAndAwaitsTheTask) {
  Dispatcher dispatcher;
  Event never(dispatcher);
  bool interrupted = false;
  {
    TaskContext task(dispatcher, [&] {
      try {
        never.wait();
      } catch (const InterruptedException&) {
        interrupted = true;
      }
    });
    // Lets the task block in its wait, so that the destructor meets a started task.
    dispatcher.yield();
  }

  EXPECT_TRUE(interrupted);
}

TEST(TaskContextTest, taskStackIsReusedAfterDestruction) {
  Dispatcher dispatcher;
  FiberContext* first = nullptr;
  FiberContext* second = nullptr;
  {
    TaskContext task(dispatcher, [&] { first = dispatcher.currentContext(); });
    task.wait();
  }
  {
    TaskContext task(dispatcher, [&] { second = dispatcher.currentContext(); });
    task.wait();
  }
  // The first task is destroyed before the second is created, so its context is free again and
  // equal pointers show that it was reused.
  EXPECT_EQ(first, second);
}

}
