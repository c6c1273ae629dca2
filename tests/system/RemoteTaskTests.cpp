/*
 * Checks RemoteTask, which runs a function on another thread while the calling context waits in
 * get. The tests follow a result or an exception back to the caller, and use atomic flags to hold
 * the worker until other contexts have run. The order of the recorded strings shows who was let in
 * while the task was unfinished.
 */
#include "system/RemoteTask.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"

using namespace System;

namespace {

TEST(RemoteTaskTest, returnsTheResultFromAnotherThread) {
  Dispatcher dispatcher;
  std::thread::id caller = std::this_thread::get_id();
  RemoteTask<std::thread::id> task(dispatcher, [] { return std::this_thread::get_id(); });
  EXPECT_NE(caller, task.get());
}

TEST(RemoteTaskTest, getRethrowsTheFunctionsException) {
  Dispatcher dispatcher;
  RemoteTask<int> task(dispatcher, []() -> int { throw std::out_of_range("remote failure"); });
  try {
    task.get();
    FAIL() << "no exception";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ("remote failure", error.what());
  }
}

TEST(RemoteTaskTest, otherContextsRunWhileItWaits) {
  Dispatcher dispatcher;
  std::atomic<bool> proceed(false);
  std::vector<std::string> order;
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    SleepTimer(dispatcher).sleep(std::chrono::milliseconds(1));
    order.push_back("other context");
    proceed = true;
  });
  RemoteTask<void> task(dispatcher, [&] {
    // The worker can finish only after the other context has run, so a get that blocked the whole
    // dispatcher thread would never return.
    while (!proceed) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  task.get();
  order.push_back("task done");
  EXPECT_EQ((std::vector<std::string>{"other context", "task done"}), order);
}

TEST(RemoteTaskTest, interruptionWaitsForTheFunctionAndThenStaysPending) {
  Dispatcher dispatcher;
  Event set(dispatcher);
  // The event is set from the start, so a wait on it has no reason to block and throws only if an
  // interruption is pending.
  set.set();
  std::atomic<bool> proceed(false);
  std::vector<std::string> order;
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    RemoteTask<int> task(dispatcher, [&] {
      while (!proceed) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }

      return 7;
    });
    order.push_back("got " + std::to_string(task.get()));
    try {
      set.wait();
    } catch (const InterruptedException&) {
      order.push_back("next wait interrupted");
    }
  });
  // This yield brings the context to its wait in get. The one after the interruption gives it a
  // chance to return too early, which would put another entry ahead of "releasing".
  dispatcher.yield();
  group.interrupt();
  dispatcher.yield();
  order.push_back("releasing");
  proceed = true;
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"releasing", "got 7", "next wait interrupted"}), order);
}

TEST(RemoteTaskTest, destructorWaitsForTheWorker) {
  Dispatcher dispatcher;
  std::atomic<bool> finished(false);
  {
    // The test never calls get, so the end of the scope must wait for the worker, which still
    // writes to finished, and must drop its exception.
    RemoteTask<void> task(dispatcher, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      finished = true;
      throw std::runtime_error("ignored by the destructor");
    });
  }

  EXPECT_TRUE(finished);
}

}
