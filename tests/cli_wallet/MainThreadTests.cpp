#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "cli_wallet/MainThread.h"
#include "system/Dispatcher.h"
#include "system/StdinPipe.h"

#include <unistd.h>

namespace {

using namespace Quorvane;

// Each case runs in a child of its own: a stop request stays set for the rest of a process.
class MainThreadStop : public ::testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MainThreadStop, AStopRequestEndsAPauseThroughTheStopPath) {
  EXPECT_EXIT(
      {
        System::Dispatcher dispatcher;
        setMainDispatcher(&dispatcher);
        setStopPath([] { _exit(7); });
        std::thread([] { requestStop(); }).detach();
        pauseMainThread(std::chrono::seconds(60));
        _exit(1);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(MainThreadStop, AStopRequestIsServedWhileAReadBesideTheMainThreadStillWaits) {
  EXPECT_EXIT(
      {
        SystemTest::StdinPipe input;
        System::Dispatcher dispatcher;
        setMainDispatcher(&dispatcher);
        setStopPath([] { _exit(7); });
        std::promise<void> reading;
        std::future<void> started = reading.get_future();
        std::thread([&started] {
          started.wait();
          requestStop();
        }).detach();
        runBesideMainThread([&reading] {
          reading.set_value();
          char byte;
          // Nothing is ever written: only the stop path can end the wait.
          (void)::read(0, &byte, 1);
        });
        _exit(1);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(MainThreadStop, WithoutAStopPathTheWaitsGoOnAndAReadGivesItsResult) {
  EXPECT_EXIT(
      {
        SystemTest::StdinPipe input;
        input.write("x");
        System::Dispatcher dispatcher;
        setMainDispatcher(&dispatcher);
        requestStop();
        pauseMainThread(std::chrono::milliseconds(1));
        char byte = 0;
        runBesideMainThread([&byte] { (void)::read(0, &byte, 1); });
        _exit(byte == 'x' ? 3 : 1);
      },
      ::testing::ExitedWithCode(3), "");
}

} // namespace
