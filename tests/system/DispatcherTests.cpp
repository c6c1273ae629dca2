/*
 * Checks the dispatcher's scheduling order, timers, work handed in from other threads, its
 * destruction, and the state each context keeps for itself. The test body runs as a context too:
 * spawned contexts start only when it gives way, by a yield or a wait. Contexts run on one thread,
 * so they share plain variables without locks; other threads enter through `remoteSpawn` alone.
 * Many tests record events in a vector and compare it with the one order allowed.
 */
#include "system/Dispatcher.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "TestSupport.h"
#include "system/ErrorText.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "system/internal/Poller.h"

using namespace System;
using SystemTest::Pipe;

namespace {

// An error number and the full text expected for it.
struct ErrorTextCase {
  int number;
  const char* text;
};

std::ostream& operator<<(std::ostream& stream, const ErrorTextCase& test) {
  return stream << test.number;
}

class ErrorTextTest : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(ErrorTextTest, namesNumberAndSystemMessage) {
  EXPECT_EQ(GetParam().text, errorText(GetParam().number));
}

// The numbers and messages are those of Linux with glibc. The last case, -1, is no system error
// and gets the fallback text.
INSTANTIATE_TEST_SUITE_P(Numbers, ErrorTextTest,
                         ::testing::Values(ErrorTextCase{ENOENT, "result=2, No such file or directory"},
                                           ErrorTextCase{EAGAIN, "result=11, Resource temporarily unavailable"},
                                           ErrorTextCase{EMFILE, "result=24, Too many open files"},
                                           ErrorTextCase{-1, "result=-1, Unknown error -1"}));

TEST(ErrorTextTest, lastErrorTextReadsErrno) {
  errno = EBADF;
  EXPECT_EQ("result=9, Bad file descriptor", lastErrorText());
}

TEST(InterruptedExceptionTest, saysInterrupted) {
  EXPECT_STREQ("interrupted", InterruptedException().what());
}

// How a context becomes runnable in the ordering cases.
enum class Actor {
  Ready,      // runs as soon as it is first dispatched
  Timer,      // a timer due when the case starts: at once
  LateTimer,  // a timer due 5 ms after the case starts
  Completion, // waits on a descriptor that is already readable
  Yielder     // yields once before recording
};

// One scheduling scenario; an actor's index is its place in `actors`, which is also the spawn
// order.
struct OrderCase {
  const char* name;
  std::vector<Actor> actors;
  // Indexes of the actors in the order in which they must record.
  std::vector<int> expected;
};

// Lets the test framework print a case by its name.
std::ostream& operator<<(std::ostream& stream, const OrderCase& test) {
  return stream << test.name;
}

class DispatchOrderTest : public ::testing::TestWithParam<OrderCase> {};

// Spawns one context per actor, each recording its index when it gets to run, and compares the
// order with the expected one.
TEST_P(DispatchOrderTest, readyBeforeTimersBeforeCompletions) {
  Dispatcher dispatcher;
  const OrderCase& order = GetParam();
  std::vector<std::unique_ptr<Pipe>> pipes;
  std::vector<int> recorded;
  // Due times from one base, so that a context that starts late (a loaded machine) does not
  // change which timer is due first.
  const std::uint64_t base = dispatcher.currentTime();
  SpawnGroup group(dispatcher);
  for (std::size_t i = 0; i < order.actors.size(); ++i) {
    // A copy for the contexts to capture by value, since they run after the loop has moved on.
    int index = static_cast<int>(i);
    switch (order.actors[i]) {
    case Actor::Ready:
      group.spawn([&recorded, index] { recorded.push_back(index); });
      break;
    case Actor::Timer:
    case Actor::LateTimer: {
      std::uint64_t due = base + (order.actors[i] == Actor::Timer ? 0 : 5);
      group.spawn([&dispatcher, &recorded, index, due] {
        // Arming only registers the context; `dispatch` then gives up control until the timer
        // queues it again.
        dispatcher.armTimer(due, dispatcher.currentContext());
        dispatcher.dispatch();
        recorded.push_back(index);
      });
      break;
    }
    case Actor::Completion: {
      // Each pipe has its own allocation, so the pointer captured below stays valid when the
      // vector grows.
      pipes.emplace_back(new Pipe());
      Pipe* pipe = pipes.back().get();
      // The byte is there before the context waits, so what is tested is the order of handling and
      // not the arrival of data.
      pipe->put();
      ASSERT_FALSE(dispatcher.getPoller().addDescriptor(pipe->readEnd()));
      group.spawn([&dispatcher, &recorded, index, pipe] {
        waitForDescriptor(dispatcher, pipe->readEnd(), Readiness::Readable);
        recorded.push_back(index);
      });
      break;
    }
    case Actor::Yielder:
      group.spawn([&dispatcher, &recorded, index] {
        dispatcher.yield();
        recorded.push_back(index);
      });
      break;
    }
  }

  group.wait();
  EXPECT_EQ(order.expected, recorded);
  // The descriptors are removed while the pipes that own them are still open.
  for (auto& pipe : pipes) {
    dispatcher.getPoller().removeDescriptor(pipe->readEnd());
  }
}

// In {Completion, Timer, Ready}, contexts 0 and 1 start first but only begin to wait, and 2
// records at once. The expired timer then resumes 1 and the readable pipe 0, giving {2, 1, 0}. In
// the last case the yielder queues itself behind the timer and the completion, so it records last.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchOrderTest,
    ::testing::Values(
        OrderCase{"ReadyFirstInSpawnOrder", {Actor::Ready, Actor::Ready, Actor::Ready}, {0, 1, 2}},
        OrderCase{"ReadyThenTimerThenCompletion", {Actor::Completion, Actor::Timer, Actor::Ready}, {2, 1, 0}},
        OrderCase{"TimerArmedFirstStillAfterReady", {Actor::Timer, Actor::Completion, Actor::Ready}, {2, 0, 1}},
        OrderCase{"EqualDueTimesInArmingOrder", {Actor::Timer, Actor::Timer, Actor::Timer}, {0, 1, 2}},
        OrderCase{"EarlierDueFirst", {Actor::LateTimer, Actor::Timer}, {1, 0}},
        OrderCase{"CompletionsInReadinessOrder", {Actor::Completion, Actor::Completion}, {0, 1}},
        OrderCase{"YieldTakesInTimersThenCompletionsAndRunsThem",
                  {Actor::Completion, Actor::Timer, Actor::Yielder},
                  {1, 0, 2}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Due times from one base, so that the order does not depend on when each context runs.
TEST(DispatcherTest, timersExpireByDueTimeThenArmingOrder) {
  Dispatcher dispatcher;
  const std::uint64_t base = dispatcher.currentTime();
  // Sorted by offset, the indexes are 3 (0), 6 (1), 1 and 4 (2), 7 (3), 2 (4), 5 (5) and 0 (6).
  // Indexes 1 and 4 share a due time, and 1 goes first because it was armed first.
  const std::uint64_t offsets[] = {6, 2, 4, 0, 2, 5, 1, 3};
  std::vector<int> order;
  SpawnGroup group(dispatcher);
  for (int i = 0; i < 8; ++i) {
    group.spawn([&, i] {
      dispatcher.armTimer(base + offsets[i], dispatcher.currentContext());
      dispatcher.dispatch();
      order.push_back(i);
    });
  }

  group.wait();
  EXPECT_EQ((std::vector<int>{3, 6, 1, 4, 7, 2, 5, 0}), order);
}

TEST(DispatcherTest, cancelledTimerQueuesItsContextAtOnce) {
  Dispatcher dispatcher;
  std::vector<std::string> order;
  FiberContext* sleeper = nullptr;
  // One hour ahead, in milliseconds, so that only the cancellation can resume the sleeper within
  // the test.
  std::uint64_t due = dispatcher.currentTime() + 3600000;
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    // A timer entry is named by its due time and its context together, so the sleeper passes its
    // context out for the cancellation.
    sleeper = dispatcher.currentContext();
    dispatcher.armTimer(due, sleeper);
    dispatcher.dispatch();
    order.push_back("sleeper resumed");
  });
  // The sleeper must have armed its timer before anything can be cancelled.
  dispatcher.yield();
  // A wrong due time names no entry: nothing happens.
  dispatcher.cancelTimer(1, sleeper);
  dispatcher.yield();
  EXPECT_TRUE(order.empty());
  // Cancelling does not merely forget the entry: it makes the context runnable, otherwise the wait
  // below would last the hour.
  dispatcher.cancelTimer(due, sleeper);
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"sleeper resumed"}), order);
}

TEST(DispatcherTest, yieldWithNothingReadyReturnsAtOnce) {
  Dispatcher dispatcher;
  FiberContext* main = dispatcher.currentContext();
  dispatcher.yield();
  EXPECT_EQ(main, dispatcher.currentContext());
}

// When the main context yields, "a" and "b" stand in the queue before it. "late" is spawned while
// "a" runs and lands behind the main context, so it needs the later wait.
TEST(DispatcherTest, yieldRunsOnlyWhatIsAheadOfTheCaller) {
  Dispatcher dispatcher;
  std::vector<std::string> recorded;
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    recorded.push_back("a");
    group.spawn([&] { recorded.push_back("late"); });
  });
  group.spawn([&] { recorded.push_back("b"); });
  dispatcher.yield();
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), recorded);
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"a", "b", "late"}), recorded);
}

// The exception ends its context without reaching the group's waiter, and the next start gets the
// same context object, which the equal pointers show.
TEST(DispatcherTest, contextThatThrowsIsRecycledForTheNextStart) {
  Dispatcher dispatcher;
  FiberContext* first = nullptr;
  FiberContext* second = nullptr;
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    first = dispatcher.currentContext();
    throw std::runtime_error("dropped");
  });
  group.wait();
  group.spawn([&] { second = dispatcher.currentContext(); });
  group.wait();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, second);
}

TEST(DispatcherTest, tenRemoteSpawnsPostOneWakeUpAndStartInOrder) {
  // Taken before the dispatcher exists, so that the descriptor it creates can be told apart from
  // those already open.
  std::set<int> before = SystemTest::eventDescriptors();
  Dispatcher dispatcher;
  int wakeUp = SystemTest::newEventDescriptor(before);
  std::vector<int> started;
  Event done(dispatcher);
  std::thread producer([&] {
    for (int i = 0; i < 10; ++i) {
      dispatcher.remoteSpawn([&, i] {
        started.push_back(i);
        // Set by the last of the ten, so that the wait below ends only after all have started.
        if (i == 9) {
          done.set();
        }
      });
    }
  });

  // The main context has not dispatched yet, so all ten spawns are queued and the wake-up is still
  // unread. A count of 1 means that only the first of them posted.
  producer.join();
  EXPECT_EQ(1u, SystemTest::eventCount(wakeUp));
  ASSERT_TRUE(SystemTest::waitWithin(dispatcher, done, std::chrono::seconds(10)));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), started);
}

TEST(DispatcherTest, blockedDispatchWakesForRemoteSpawn) {
  Dispatcher dispatcher;
  Event done(dispatcher);
  std::thread producer([&] {
    // Gives the main thread time to block in its wait, so that the spawn has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The event is set from a context on the dispatcher's own thread, not directly from this one.
    dispatcher.remoteSpawn([&] { done.set(); });
  });

  bool woke = SystemTest::waitWithin(dispatcher, done, std::chrono::seconds(10));
  // Joined before the check, since the thread refers to locals of the test.
  producer.join();
  EXPECT_TRUE(woke);
}

TEST(DispatcherTest, timerBeyondThePollLimitDoesNotBlockOtherWork) {
  Dispatcher dispatcher;
  Event done(dispatcher);
  bool interrupted = false;
  SpawnGroup sleepers(dispatcher);
  sleepers.spawn([&] {
    try {
      // A year is 31536000000 milliseconds, more than a 32-bit int can hold, so it cannot be
      // passed whole as the timeout of a poll call.
      SleepTimer(dispatcher).sleep(std::chrono::hours(24 * 365));
    } catch (const InterruptedException&) {
      interrupted = true;
    }
  });

  std::thread producer([&] { dispatcher.remoteSpawn([&] { done.set(); }); });
  bool woke = SystemTest::waitWithin(dispatcher, done, std::chrono::seconds(10));
  producer.join();
  EXPECT_TRUE(woke);
  // Without the interruption the group's wait would last the whole year.
  sleepers.interrupt();
  sleepers.wait();
  EXPECT_TRUE(interrupted);
}

TEST(DispatcherTest, failedWakeUpLeavesLaterRemoteSpawnsWorking) {
  std::set<int> before = SystemTest::eventDescriptors();
  Dispatcher dispatcher;
  int wakeUp = SystemTest::newEventDescriptor(before);

  // Fill the counter to its limit so that the dispatcher's own post fails.
  std::uint64_t nearLimit = 0xFFFFFFFFFFFFFFFEull;
  // An event descriptor counts up to 0xFFFFFFFFFFFFFFFE. With the counter there, adding 1 more
  // cannot succeed, and the non-blocking write fails with EAGAIN.
  ASSERT_EQ(8, write(wakeUp, &nearLimit, sizeof(nearLimit)));
  bool ran = false;
  try {
    dispatcher.remoteSpawn([&] { ran = true; });
    FAIL() << "remoteSpawn did not report the failed post";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ("Dispatcher::remoteSpawn, write failed, result=11, Resource temporarily unavailable",
              std::string(error.what()));
  }

  // Take the counter back before the dispatcher sees it.
  std::uint64_t count;
  // Reading returns the count and sets it back to zero, so later posts succeed again.
  ASSERT_EQ(8, read(wakeUp, &count, sizeof(count)));

  Event done(dispatcher);
  // The failed call must not leave the dispatcher believing that a wake-up is under way, or this
  // spawn would post none and the wait would time out.
  std::thread producer([&] { dispatcher.remoteSpawn([&] { done.set(); }); });
  bool woke = SystemTest::waitWithin(dispatcher, done, std::chrono::seconds(10));
  producer.join();
  EXPECT_TRUE(woke);
  // The work of the failed call was given up: it does not run later along with the next spawn.
  EXPECT_FALSE(ran);
}

TEST(DispatcherTest, destructionEndsItsOwnContextsAndTheirObjects) {
  auto owned = std::make_shared<int>(0);
  // Watches the object without keeping it alive, so it expires only when every context has
  // destroyed its captured copy.
  std::weak_ptr<int> watch = owned;
  int interruptions = 0;
  int finished = 0;
  {
    Dispatcher dispatcher;
    Event never(dispatcher);
    for (int i = 0; i < 3; ++i) {
      // Started without a group, so nothing but the dispatcher's destructor interrupts these
      // contexts and waits for them.
      dispatcher.startContext([&, owned] {
        try {
          never.wait();
        } catch (const InterruptedException&) {
          ++interruptions;
        }

        // Keeps running after the interruption: destruction still waits for it.
        SleepTimer(dispatcher).sleep(std::chrono::milliseconds(1));
        ++finished;
      });
    }

    // From here only the copies captured by the three contexts hold the object.
    owned.reset();
    // Brings all three contexts to their wait on the event, so that destruction meets them
    // suspended there.
    dispatcher.yield();
  }

  EXPECT_EQ(3, interruptions);
  EXPECT_EQ(3, finished);
  EXPECT_TRUE(watch.expired());
}

TEST(DispatcherTest, destructionRunsRemoteWorkAlreadyHandedInAsInterrupted) {
  bool ran = false;
  bool interrupted = false;
  {
    Dispatcher dispatcher;
    std::thread producer([&] {
      dispatcher.remoteSpawn([&] {
        ran = true;
        try {
          SleepTimer(dispatcher).sleep(std::chrono::hours(1));
        } catch (const InterruptedException&) {
          interrupted = true;
        }
      });
    });
    // The main context does not give way between the spawn and the end of the block, so the work
    // first runs inside the dispatcher's destructor. It finds itself already interrupted, and its
    // hour of sleep ends at once.
    producer.join();
  }

  EXPECT_TRUE(ran);
  EXPECT_TRUE(interrupted);
}

// Whether the page holding the address is mapped in this process.
bool isMapped(const void* address) {
  std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char resident;
  // `mincore` takes only the start of a page, so the offset within the page is masked off: with
  // pages of 4096 bytes, 0x12345678 becomes 0x12345000.
  void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page - 1));
  // The call fails for a range that is not mapped. The residency byte it fills in is not used.
  return mincore(start, 1, &resident) == 0;
}

// The stacks are looked up by address: counting mappings of a stack's size misses stacks that
// the kernel has merged with a neighbouring mapping of the same kind.
TEST(DispatcherTest, destructionReleasesParkedStacks) {
  std::vector<const void*> frames;
  {
    Dispatcher dispatcher;
    SpawnGroup group(dispatcher);
    for (int i = 0; i < 100; ++i) {
      group.spawn([&] {
        volatile char local = 0;
        // Only the address is kept, as a mark of where this context's stack lies; it is not read
        // through.
        frames.push_back(const_cast<const char*>(&local));
        // Suspends each context while the others start. Without it, one context could end and lend
        // its stack to the next, and the frames would not cover 100 stacks.
        SleepTimer(dispatcher).sleep(std::chrono::milliseconds(0));
      });
    }

    group.wait();
    // The contexts have ended but the dispatcher lives, so their stacks are kept for reuse and
    // must still be mapped.
    ASSERT_EQ(100u, frames.size());
    for (const void* frame : frames) {
      EXPECT_TRUE(isMapped(frame));
    }
  }

  // The dispatcher is gone, and the parked stacks must have gone with it.
  for (const void* frame : frames) {
    EXPECT_FALSE(isMapped(frame));
  }
}

// Frames of ended contexts leave sanitizer poison on their stacks; memory mapped later at the
// same addresses must be usable (the sanitizer build reports it otherwise).
TEST(DispatcherTest, memoryMappedAfterReleasedStacksIsClean) {
  {
    Dispatcher dispatcher;
    SpawnGroup group(dispatcher);
    for (int i = 0; i < 20; ++i) {
      group.spawn([&dispatcher, i] {
        volatile char frame[4096];
        for (std::size_t j = 0; j < sizeof(frame); ++j) {
          frame[j] = static_cast<char>(i + j);
        }

        SleepTimer(dispatcher).sleep(std::chrono::milliseconds(0));
        // The bytes written before the switch must survive it: context 3 wrote 3 + 7 = 10 at index
        // 7 and must find it there.
        EXPECT_EQ(static_cast<char>(i + 7), frame[7]);
      });
    }

    group.wait();
  }

  std::vector<void*> mappings;
  const std::size_t size = 0x200000 + 4096;
  for (int i = 0; i < 20; ++i) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, memory);
    // Touches every byte, so that leftover poison anywhere in the range is noticed.
    std::memset(memory, 1, size);

    // Kept mapped until all 20 exist, so that each lies at a different address.
    mappings.push_back(memory);
  }

  for (void* memory : mappings) {
    munmap(memory, size);
  }
}

// The C++ runtime keeps the caught-exception chain per thread; contexts must not share it.
TEST(DispatcherTest, contextWaitingInCatchBlockKeepsItsException) {
  Dispatcher dispatcher;
  std::vector<std::string> seen;
  SpawnGroup group(dispatcher);
  // Each context yields twice inside its catch block, so the other one throws, catches or leaves
  // its block in between. With a shared chain, "a" would find the exception of "b" as the latest
  // one.
  auto catcher = [&](const std::string& name) {
    try {
      throw std::runtime_error(name);
    } catch (const std::runtime_error&) {
      dispatcher.yield();
      try {
        // Rethrows whatever the runtime holds as the exception being handled now, which is the
        // state under test.
        throw;
      } catch (const std::runtime_error& error) {
        seen.push_back(name + " sees " + error.what());
      }

      dispatcher.yield();
      try {
        // Looks at the same state again after the second switch, this time through
        // `current_exception`.
        std::rethrow_exception(std::current_exception());
      } catch (const std::runtime_error& error) {
        seen.push_back(name + " still sees " + error.what());
      }
    }

    // Outside the catch block the context's own chain must be empty, even while the other context
    // is still in its block.
    seen.push_back(name + (std::current_exception() ? " left with an exception" : " left clean"));
  };
  group.spawn([&] { catcher("a"); });
  group.spawn([&] { catcher("b"); });
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"a sees a", "b sees b", "a still sees a", "a left clean", "b still sees b",
                                      "b left clean"}),
            seen);
  EXPECT_FALSE(std::current_exception());
}

TEST(DispatcherTest, uncaughtExceptionCountBelongsToTheContext) {
  Dispatcher dispatcher;
  int unwindingCount = -1;
  int otherCount = -1;
  int afterSwitchCount = -1;
  // Its destructor runs while the exception unwinds the stack, and it switches contexts in the
  // middle of that, reading the count before and after.
  struct WaitsDuringUnwind {
    Dispatcher& dispatcher;
    int& count;
    int& afterSwitch;
    ~WaitsDuringUnwind() {
      count = std::uncaught_exceptions();
      dispatcher.yield();
      afterSwitch = std::uncaught_exceptions();
    }
  };

  SpawnGroup group(dispatcher);
  group.spawn([&] {
    try {
      WaitsDuringUnwind guard{dispatcher, unwindingCount, afterSwitchCount};
      throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
  });
  // Runs while the first context is suspended in its unwinding, and must see 0 and not the other's
  // 1.
  group.spawn([&] { otherCount = std::uncaught_exceptions(); });
  group.wait();
  EXPECT_EQ(1, unwindingCount);
  EXPECT_EQ(0, otherCount);
  EXPECT_EQ(1, afterSwitchCount);
}

}
