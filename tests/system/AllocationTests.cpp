// Waits, switches and context reuse must not allocate once the dispatcher has warmed up.

#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "system/internal/Poller.h"

namespace {

// Both are per thread, so that work on other threads cannot change the count.
thread_local bool counting = false;
thread_local long allocations = 0;

}

// Replaces the allocation function of the whole test program and counts only while `counting` is
// set. A request for 0 bytes asks for 1, because malloc may answer 0 with null, which would look
// like a failure.
void* operator new(std::size_t size) {
  if (counting) {
    ++allocations;
  }

  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }

  throw std::bad_alloc();
}

// The memory comes from malloc, so both forms of delete must hand it to free.
void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

using namespace System;

namespace {

TEST(AllocationTest, steadyStateWaitsDoNotAllocate) {
  Dispatcher dispatcher;
  SystemTest::Pipe pipe;
  ASSERT_FALSE(dispatcher.getPoller().addDescriptor(pipe.readEnd()));
  Event ping(dispatcher);
  Event pong(dispatcher);
  SpawnGroup group(dispatcher);
  auto round = [&] {
    // Captures fit the small-object buffer of std::function, as callers' usually do.
    group.spawn([&ping, &pong] {
      ping.wait();
      ping.clear();
      pong.set();
    });
    group.spawn([&dispatcher, &pipe] {
      SleepTimer(dispatcher).sleep(std::chrono::milliseconds(0));
      dispatcher.yield();
      waitForDescriptor(dispatcher, pipe.readEnd(), Readiness::Readable);
      pipe.drain();
    });
    // Lets both contexts start and reach their first waits before the event is set.
    dispatcher.yield();
    ping.set();
    pong.wait();
    pong.clear();
    pipe.put();
    group.wait();
  };

  for (int i = 0; i < 10; ++i) {
    round();
  }

  counting = true;
  for (int i = 0; i < 100; ++i) {
    round();
  }

  // Cleared before the check, so that the test framework's own allocations stay out of the count.
  counting = false;
  EXPECT_EQ(0, allocations);
  dispatcher.getPoller().removeDescriptor(pipe.readEnd());
}

}
