/*
 * Checks which signals reach the installed handler, on which thread, and what happens without one.
 * The handler belongs to the whole process, so a test must not leave its own behind: the fixture's
 * `TearDown` waits until no call runs and then removes it. Tests either send real signals to the
 * process or call `invoke`, which runs the handler on the calling thread. Signals that end the
 * process are tried in a child process.
 */
#include "system/ConsoleSignal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <ostream>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

using System::ConsoleSignal;

namespace {

// Counts handler calls; waits for a count with a limit so that a lost signal fails the test
// instead of hanging it.
class CallCounter {
public:
  void count() {
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    changed.notify_all();
  }

  bool waitFor(int expected) {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is checked under the lock, so a call counted before the wait began is not
    // missed. Returns false when the time runs out.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= expected; });
  }

  int value() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
};

// A signal that arrives while a handler call is still running is dropped: before the next
// signal, wait until the call has returned. A probe handler can run here only then.
bool waitUntilNoHandlerRuns() {
  std::atomic<bool> probed(false);
  // Replaces the handler under test, so a caller that needs it again must install it again.
  ConsoleSignal::install([&] { probed = true; });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!probed && std::chrono::steady_clock::now() < deadline) {
    // Dropped while an earlier call is still running, hence the repetition until the probe has
    // run.
    ConsoleSignal::invoke();
    std::this_thread::yield();
  }

  // The probe refers to the local `probed`, so it must be removed before this function returns.
  ConsoleSignal::install(nullptr);
  return probed;
}

class ConsoleSignalTest : public ::testing::Test {
protected:
  void TearDown() override { EXPECT_TRUE(waitUntilNoHandlerRuns()); }
};

TEST_F(ConsoleSignalTest, eachStopSignalRunsTheHandlerOnceOffTheSignalledThread) {
  CallCounter counter;
  std::thread::id handlerThread;
  int expected = 0;
  for (int signal : {SIGINT, SIGTERM, SIGQUIT}) {
    // Installed anew for each signal, since the wait at the end of the round removes the handler.
    ASSERT_TRUE(ConsoleSignal::install([&] {
      handlerThread = std::this_thread::get_id();
      counter.count();
    }));
    ++expected;
    ASSERT_EQ(0, kill(getpid(), signal));
    ASSERT_TRUE(counter.waitFor(expected)) << "signal " << signal;
    // After this no call can still be under way, so the count below is final: a signal that ran
    // the handler twice would show.
    ASSERT_TRUE(waitUntilNoHandlerRuns());
    EXPECT_EQ(expected, counter.value()) << "signal " << signal;
    // The handler stores its thread id before it takes the counter's lock, and `waitFor` took the
    // same lock afterwards, so the value can be read here.
    EXPECT_NE(std::this_thread::get_id(), handlerThread);
  }
}

TEST_F(ConsoleSignalTest, aLaterInstallReplacesTheHandler) {
  CallCounter first;
  CallCounter second;
  ASSERT_TRUE(ConsoleSignal::install([&] { first.count(); }));
  ASSERT_TRUE(ConsoleSignal::install([&] { second.count(); }));
  ASSERT_EQ(0, kill(getpid(), SIGINT));
  ASSERT_TRUE(second.waitFor(1));
  EXPECT_EQ(0, first.value());
}

TEST_F(ConsoleSignalTest, aSignalDuringARunningHandlerIsDropped) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  int calls = 0;
  ASSERT_TRUE(ConsoleSignal::install([&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++calls;
    entered = true;
    changed.notify_all();
    // Waiting gives up the mutex, so the test can look at `calls` while the handler is still
    // running.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
  }));

  std::thread first([] { ConsoleSignal::invoke(); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
  }

  // The first call holds the handler: this one returns at once without running it.
  ConsoleSignal::invoke();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(1, calls);
    release = true;
    changed.notify_all();
  }

  first.join();
  // The first call has returned, so this one runs the handler again. `release` is still true, so
  // it does not wait.
  ConsoleSignal::invoke();
  EXPECT_EQ(2, calls);
}

TEST_F(ConsoleSignalTest, onControlSignalHandlesOnlyTheStopSignals) {
  int calls = 0;
  ASSERT_TRUE(ConsoleSignal::install([&] { ++calls; }));
  // The handler runs before the function returns, so a plain int is enough for counting.
  EXPECT_TRUE(ConsoleSignal::onControlSignal(SIGINT));
  EXPECT_TRUE(ConsoleSignal::onControlSignal(SIGTERM));
  EXPECT_TRUE(ConsoleSignal::onControlSignal(SIGQUIT));
  EXPECT_EQ(3, calls);

  testing::internal::CaptureStderr();
  // SIGHUP is number 1, which the message names. The result is false and the handler is not
  // called.
  EXPECT_FALSE(ConsoleSignal::onControlSignal(SIGHUP));
  EXPECT_EQ("Got control signal 1. Exiting without saving...", testing::internal::GetCapturedStderr());
  EXPECT_EQ(3, calls);
}

class ConsoleSignalDeathTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The child must start afresh: forking this process would copy it with its signal thread
    // missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// The handler would end the child with status 0, and a signal without effect would let it reach
// status 1 after 20 seconds. Only death by SIGHUP itself passes.
TEST_F(ConsoleSignalDeathTest, hangUpPrintsAndEndsWithoutTheHandler) {
  EXPECT_EXIT(
      {
        ConsoleSignal::install([] { _exit(0); });
        kill(getpid(), SIGHUP);
        std::this_thread::sleep_for(std::chrono::seconds(20));
        _exit(1);
      },
      testing::KilledBySignal(SIGHUP), "^Got control signal 1\\. Exiting without saving\\.\\.\\.$");
}

TEST_F(ConsoleSignalDeathTest, withoutAHandlerAStopSignalKeepsItsDefaultAction) {
  EXPECT_EXIT(
      {
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(20));
        _exit(1);
      },
      testing::KilledBySignal(SIGTERM), "");
}

}
