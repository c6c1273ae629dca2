// Interruption of every kind of wait, before, during and after it, once and twice.

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "system/internal/Poller.h"

using namespace System;

namespace {

enum class Wait { Event, Sleep, Descriptor };

enum class Timing {
  Before, // interrupted before it first runs
  TwiceBefore,
  During, // interrupted while blocked
  TwiceDuring,
  AfterRelease // released, then interrupted by a context that runs first
};

// How the released contexts are taken in for AfterRelease.
enum class Release { Dispatch, Yield };

struct InterruptCase {
  const char* name;
  Wait wait;
  Timing timing;
  Release release;
  bool waitThrows;
  // Whether an interruption is still pending after the wait.
  bool pendingAfter;
};

// Two waits of the same kind: 0 belongs to the interrupter, 1 to the victim.
class Waits {
public:
  Waits(Dispatcher& dispatcher, Wait kind) : dispatcher(dispatcher), kind(kind), event(dispatcher) {
    for (auto& pipe : pipes) {
      pipe.reset(new SystemTest::Pipe());
      EXPECT_FALSE(dispatcher.getPoller().addDescriptor(pipe->readEnd()));
    }
  }

  ~Waits() {
    for (auto& pipe : pipes) {
      dispatcher.getPoller().removeDescriptor(pipe->readEnd());
    }
  }

  // A wait that ends only by release or interruption.
  void wait(int who, bool releasable) {
    switch (kind) {
    case Wait::Event:
      event.wait();
      break;
    case Wait::Sleep:
      SleepTimer(dispatcher).sleep(releasable ? std::chrono::milliseconds(1) : std::chrono::milliseconds(3600000));
      break;
    case Wait::Descriptor:
      waitForDescriptor(dispatcher, pipes[who]->readEnd(), Readiness::Readable);
      break;
    }
  }

  // Makes both waits complete, the interrupter's first.
  void release() {
    switch (kind) {
    case Wait::Event:
      event.set();
      break;
    case Wait::Sleep:
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      break;
    case Wait::Descriptor:
      pipes[0]->put();
      pipes[1]->put();
      break;
    }
  }

private:
  Dispatcher& dispatcher;
  Wait kind;
  Event event;
  std::unique_ptr<SystemTest::Pipe> pipes[2];
};

std::ostream& operator<<(std::ostream& stream, const InterruptCase& test) {
  return stream << test.name;
}

class InterruptionTest : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptionTest, endsTheWaitOrStaysPendingAsSpecified) {
  const InterruptCase& test = GetParam();
  Dispatcher dispatcher;
  Waits waits(dispatcher, test.wait);
  Event set(dispatcher);
  set.set();
  bool waitThrew = false;
  bool pendingAfter = false;
  bool victimDone = false;
  FiberContext* victim = nullptr;
  bool afterRelease = test.timing == Timing::AfterRelease;
  SpawnGroup group(dispatcher);
  if (afterRelease) {
    group.spawn([&] {
      waits.wait(0, true);
      dispatcher.interruptContext(victim);
    });
  }

  group.spawn([&] {
    victim = dispatcher.currentContext();
    try {
      waits.wait(1, afterRelease);
    } catch (const InterruptedException&) {
      waitThrew = true;
    }

    // A set event blocks nobody: only a pending interruption makes it throw.
    try {
      set.wait();
    } catch (const InterruptedException&) {
      pendingAfter = true;
    }

    victimDone = true;
  });

  switch (test.timing) {
  case Timing::Before:
    group.interrupt();
    break;
  case Timing::TwiceBefore:
    group.interrupt();
    group.interrupt();
    break;
  case Timing::During:
    dispatcher.yield();
    ASSERT_FALSE(victimDone);
    dispatcher.interruptContext(victim);
    break;
  case Timing::TwiceDuring:
    dispatcher.yield();
    ASSERT_FALSE(victimDone);
    dispatcher.interruptContext(victim);
    dispatcher.interruptContext(victim);
    break;
  case Timing::AfterRelease:
    dispatcher.yield();
    ASSERT_FALSE(victimDone);
    waits.release();
    if (test.release == Release::Yield) {
      dispatcher.yield();
    }
    break;
  }

  group.wait();
  EXPECT_TRUE(victimDone);
  EXPECT_EQ(test.waitThrows, waitThrew);
  EXPECT_EQ(test.pendingAfter, pendingAfter);
}

InterruptCase cases[] = {
    {"EventBefore", Wait::Event, Timing::Before, Release::Dispatch, true, false},
    {"EventTwiceBefore", Wait::Event, Timing::TwiceBefore, Release::Dispatch, true, false},
    {"EventDuring", Wait::Event, Timing::During, Release::Dispatch, true, false},
    {"EventTwiceDuring", Wait::Event, Timing::TwiceDuring, Release::Dispatch, true, true},
    // set already cleared the interrupt procedure: the wait succeeds, the interruption waits.
    {"EventAfterSet", Wait::Event, Timing::AfterRelease, Release::Dispatch, false, true},
    {"SleepBefore", Wait::Sleep, Timing::Before, Release::Dispatch, true, false},
    {"SleepTwiceBefore", Wait::Sleep, Timing::TwiceBefore, Release::Dispatch, true, false},
    {"SleepDuring", Wait::Sleep, Timing::During, Release::Dispatch, true, false},
    {"SleepTwiceDuring", Wait::Sleep, Timing::TwiceDuring, Release::Dispatch, true, true},
    // Expired by dispatch, the sleep still has its interrupt procedure.
    {"SleepExpiredByDispatch", Wait::Sleep, Timing::AfterRelease, Release::Dispatch, true, false},
    // Expired by yield, it has none: the sleep returns and the interruption waits.
    {"SleepExpiredByYield", Wait::Sleep, Timing::AfterRelease, Release::Yield, false, true},
    {"DescriptorBefore", Wait::Descriptor, Timing::Before, Release::Dispatch, true, false},
    {"DescriptorTwiceBefore", Wait::Descriptor, Timing::TwiceBefore, Release::Dispatch, true, false},
    {"DescriptorDuring", Wait::Descriptor, Timing::During, Release::Dispatch, true, false},
    {"DescriptorTwiceDuring", Wait::Descriptor, Timing::TwiceDuring, Release::Dispatch, true, true},
    // Ready but not yet resumed: nothing left to cancel, so it throws and stays pending.
    {"DescriptorReadyInDispatch", Wait::Descriptor, Timing::AfterRelease, Release::Dispatch, true, true},
    {"DescriptorTakenInByYield", Wait::Descriptor, Timing::AfterRelease, Release::Yield, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, InterruptionTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                           return std::string(info.param.name);
                         });

}
