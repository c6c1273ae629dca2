#include "system/ConsoleSignal.h"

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

TEST(ConsoleSignalTest, eachStopSignalRunsTheHandlerOnceOffTheSignalledThread) {
  CallCounter counter;
  std::thread::id handlerThread;
  ASSERT_TRUE(ConsoleSignal::install([&] {
    handlerThread = std::this_thread::get_id();
    counter.count();
  }));

  int expected = 0;
  for (int signal : {SIGINT, SIGTERM, SIGQUIT}) {
    ++expected;
    ASSERT_EQ(0, kill(getpid(), signal));
    ASSERT_TRUE(counter.waitFor(expected)) << "signal " << signal;
    EXPECT_EQ(expected, counter.value()) << "signal " << signal;
    EXPECT_NE(std::this_thread::get_id(), handlerThread);
  }

  ConsoleSignal::install(nullptr);
}

TEST(ConsoleSignalTest, aLaterInstallReplacesTheHandler) {
  CallCounter first;
  CallCounter second;
  ASSERT_TRUE(ConsoleSignal::install([&] { first.count(); }));
  ASSERT_TRUE(ConsoleSignal::install([&] { second.count(); }));
  ASSERT_EQ(0, kill(getpid(), SIGINT));
  ASSERT_TRUE(second.waitFor(1));
  EXPECT_EQ(0, first.value());
  ConsoleSignal::install(nullptr);
}

TEST(ConsoleSignalTest, aSignalDuringARunningHandlerIsDropped) {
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
  ConsoleSignal::invoke();
  EXPECT_EQ(2, calls);
  ConsoleSignal::install(nullptr);
}

TEST(ConsoleSignalTest, onControlSignalHandlesOnlyTheStopSignals) {
  int calls = 0;
  ASSERT_TRUE(ConsoleSignal::install([&] { ++calls; }));
  EXPECT_TRUE(ConsoleSignal::onControlSignal(SIGINT));
  EXPECT_TRUE(ConsoleSignal::onControlSignal(SIGTERM));
  EXPECT_TRUE(ConsoleSignal::onControlSignal(SIGQUIT));
  EXPECT_EQ(3, calls);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(ConsoleSignal::onControlSignal(SIGHUP));
  EXPECT_EQ("Got control signal 1. Exiting without saving...", testing::internal::GetCapturedStderr());
  EXPECT_EQ(3, calls);
  ConsoleSignal::install(nullptr);
}

class ConsoleSignalDeathTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The child must start afresh: forking this process would copy it with its signal thread
    // missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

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
