/*
 * Checks how contexts wait for descriptors through a Dispatcher's Poller, and how
 * passThroughDispatcher lets other work in. The fixture adds the read end of a pipe before each
 * test, because waiting on a descriptor that was not added is refused. Most tests spawn contexts
 * in a SpawnGroup, let them record what they do, and check the record after group.wait(). The
 * contexts take turns on the thread of the test, so they share plain variables without locks.
 */
#include "system/internal/Poller.h"

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"

using namespace System;
using SystemTest::Pipe;

namespace {

class PollerTest : public ::testing::Test {
protected:
  Dispatcher dispatcher;
  Pipe pipe;

  void SetUp() override { ASSERT_FALSE(dispatcher.getPoller().addDescriptor(pipe.readEnd())); }

  // Runs before the members are destroyed, so the descriptor leaves the poller while it is still
  // open. After removingTheDescriptorReleasesItsWaiter this is a second removal of the same
  // descriptor.
  void TearDown() override { dispatcher.getPoller().removeDescriptor(pipe.readEnd()); }
};

TEST_F(PollerTest, waitResumesWhenDataArrives) {
  std::vector<std::string> recorded;
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    waitForDescriptor(dispatcher, pipe.readEnd(), Readiness::Readable);
    recorded.push_back("read " + std::to_string(pipe.drain()));
  });
  group.spawn([&] {
    // The pipe is empty while this context sleeps, so the reader has to wait. "write" is recorded
    // before the byte is put, which fixes the expected order.
    SleepTimer(dispatcher).sleep(std::chrono::milliseconds(2));
    recorded.push_back("write");
    pipe.put();
  });
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"write", "read 1"}), recorded);
}

// Each wait after a drained read blocks until new data, and no byte is missed.
TEST_F(PollerTest, waitsAfterDrainingEndOnlyWithNewData) {
  std::vector<std::string> recorded;
  Event firstRead(dispatcher);
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    for (int round = 0; round < 3; ++round) {
      char byte;
      // Reads first and waits only on EAGAIN, so a byte that is already there is taken without a
      // wait. After the two puts in a row, the second and third rounds can each find their byte
      // this way.
      while (read(pipe.readEnd(), &byte, 1) == -1 && errno == EAGAIN) {
        waitForDescriptor(dispatcher, pipe.readEnd(), Readiness::Readable);
      }

      recorded.push_back("read");
      firstRead.set();
    }
  });
  group.spawn([&] {
    pipe.put();
    // Holds back the later bytes until the first has been read, so "write" cannot come before the
    // first "read".
    firstRead.wait();
    recorded.push_back("write");
    pipe.put();
    pipe.put();
  });
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"read", "write", "read", "read"}), recorded);
}

TEST_F(PollerTest, removingTheDescriptorReleasesItsWaiter) {
  bool returned = false;
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    waitForDescriptor(dispatcher, pipe.readEnd(), Readiness::Readable);
    returned = true;
  });
  // Lets the spawned context run up to its wait; otherwise the removal would find no waiter to
  // release.
  dispatcher.yield();
  dispatcher.getPoller().removeDescriptor(pipe.readEnd());
  group.wait();
  EXPECT_TRUE(returned);
}

TEST_F(PollerTest, secondWaiterInOneDirectionIsRefused) {
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    try {
      waitForDescriptor(dispatcher, pipe.readEnd(), Readiness::Readable);
    } catch (const InterruptedException&) {
    }
  });
  dispatcher.yield();
  // The spawned context already waits for the same direction, so this second wait must throw at
  // once instead of taking its place.
  EXPECT_THROW(waitForDescriptor(dispatcher, pipe.readEnd(), Readiness::Readable), std::logic_error);
  // Nothing is ever written to the pipe, so the interruption is what ends the first wait, and the
  // handler in that context absorbs it.
  group.interrupt();
}

TEST_F(PollerTest, waitOnDescriptorThatWasNotAddedIsRefused) {
  Pipe other;
  EXPECT_THROW(waitForDescriptor(dispatcher, other.readEnd(), Readiness::Readable), std::logic_error);
}

TEST_F(PollerTest, addingABadDescriptorReportsTheError) {
  EXPECT_EQ(EBADF, dispatcher.getPoller().addDescriptor(-1).value());
  Pipe other;
  // Unlike -1, this number was a real descriptor until the close. Its duplicate stays open in
  // other, yet adding the closed number must still give EBADF.
  int closed = dup(other.readEnd());
  close(closed);
  EXPECT_EQ(EBADF, dispatcher.getPoller().addDescriptor(closed).value());
}

TEST_F(PollerTest, passThroughGivesWayToReadyContextsAndTimers) {
  std::vector<std::string> recorded;
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    SleepTimer(dispatcher).sleep(std::chrono::milliseconds(0));
    recorded.push_back("timer");
  });
  group.spawn([&] {
    // The context that only became ready later and the timer that is already due must both go
    // first, although this context has nothing to wait for.
    passThroughDispatcher(dispatcher);
    recorded.push_back("completed at once");
  });
  group.spawn([&] { recorded.push_back("ready"); });
  group.wait();
  EXPECT_EQ((std::vector<std::string>{"ready", "timer", "completed at once"}), recorded);
}

// A context whose operations always complete at once must not shut out the kernel's events.
TEST_F(PollerTest, passThroughLoopLetsRemoteWorkAndDescriptorsIn) {
  constexpr int Limit = 100000;
  bool remoteRan = false;
  bool readerRan = false;
  // The producer is joined and the byte is put before the group starts, so the loop below begins
  // with both kinds of outside work already due.
  std::thread producer([&] { dispatcher.remoteSpawn([&] { remoteRan = true; }); });
  producer.join();
  pipe.put();
  int turns = 0;
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    waitForDescriptor(dispatcher, pipe.readEnd(), Readiness::Readable);
    readerRan = true;
  });
  group.spawn([&] {
    // The limit makes a starved loop end as a failed check instead of a hang. The bound of 64
    // turns below is far stricter than the limit, so the work must also get in early.
    while (!(remoteRan && readerRan) && turns < Limit) {
      passThroughDispatcher(dispatcher);
      ++turns;
    }
  });
  group.wait();
  EXPECT_TRUE(remoteRan);
  EXPECT_TRUE(readerRan);
  EXPECT_LT(turns, 64);
}

TEST_F(PollerTest, passThroughByTheOnlyContextReturns) {
  FiberContext* main = dispatcher.currentContext();
  // With no other context to switch to, the call must come back to the same context and not wait
  // for an event.
  passThroughDispatcher(dispatcher);
  EXPECT_EQ(main, dispatcher.currentContext());
}

TEST_F(PollerTest, writableWaitCompletesOnAnEmptyPipe) {
  int descriptors[2];
  ASSERT_EQ(0, pipe2(descriptors, O_NONBLOCK | O_CLOEXEC));
  int writeEnd = descriptors[1];
  ASSERT_FALSE(dispatcher.getPoller().addDescriptor(writeEnd));
  // A new pipe has free buffer space, so its write end is ready at once and the wait ends without
  // a reader.
  waitForDescriptor(dispatcher, writeEnd, Readiness::Writable);
  dispatcher.getPoller().removeDescriptor(writeEnd);
  close(descriptors[0]);
  close(descriptors[1]);
}

}
