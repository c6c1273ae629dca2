/*
 * Tests the console by calling it directly and by feeding lines to its command thread through a
 * pipe on standard input. Handlers note their calls in CallLog, on which the test thread waits
 * before it stops or joins the console. Where the thread is started, pipe, log and captures are
 * declared before the console and so outlive it.
 */
#include "daemon/ConsoleHandler.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/StreamCapture.h"
#include "system/StdinPipe.h"

namespace {

using Common::ConsoleHandler;
using SystemTest::StdinPipe;
using namespace std::chrono_literals;

constexpr auto WATCHDOG = 10s;

using Words = std::vector<std::string>;

// Handlers that note each call as "word:arg,arg" and let the test wait for a count.
class CallLog {
public:
  ConsoleHandler::Handler recorder(const std::string& word) {
    // Holds a pointer to this log, which must therefore outlive any console that can still call
    // the handler. The word print_block with arguments 7 and 8 is noted as print_block:7,8.
    return [this, word](const Words& arguments) {
      std::string call = word + ":";
      for (size_t i = 0; i < arguments.size(); ++i) {
        call += (i == 0 ? "" : ",") + arguments[i];
      }
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(call);
      changed.notify_all();
      return true;
    };
  }

  // Calls noted before the wait count too, since the predicate is tested first.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, WATCHDOG, [&] { return calls.size() >= count; });
  }

  // Copies under the lock, as the command thread may still be adding calls.
  Words snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  Words calls;
};

// Runs the call on another thread and says whether it ended within the watchdog's time.
template <typename Call> bool endsInTime(Call call) {
  // std::launch::async is needed: a deferred call would never be reported as ready.
  auto done = std::async(std::launch::async, call);
  return done.wait_for(WATCHDOG) == std::future_status::ready;
}

TEST(ConsoleHandler, usagePadsEveryWordToTheLongestPlusThree) {
  ConsoleHandler console;
  EXPECT_EQ("", console.getUsage());
  console.setHandler(
      "bbb", [](const Words&) { return true; }, "second");
  console.setHandler(
      "a", [](const Words&) { return true; }, "first");
  // The longest word has 3 letters, so words fill 6 columns: five spaces follow a, three follow
  // bbb. The order is by word, not by registration.
  EXPECT_EQ("a     first\nbbb   second\n", console.getUsage());
  console.setHandler(
      "a", [](const Words&) { return true; }, "replaced");
  EXPECT_EQ("a     replaced\nbbb   second\n", console.getUsage());
}

TEST(ConsoleHandler, runsTheFirstWordWithTheOthersAsArguments) {
  ConsoleHandler console;
  CallLog log;
  console.setHandler("print_block", log.recorder("print_block"), "");
  console.setHandler("help", log.recorder("help"), "");
  Tests::StreamCapture output(std::cout);

  console.handleCommand("print_block  5");
  console.handleCommand("help");
  EXPECT_FALSE(console.runCommand({}));
  EXPECT_FALSE(console.runCommand({"print_blocks", "5"}));
  EXPECT_TRUE(console.runCommand({"print_block", "7", "8"}));

  EXPECT_EQ((Words{"print_block:5", "help:", "print_block:7,8"}), log.snapshot());
  EXPECT_EQ("Unknown command: print_blocks\n", output.text());
}

TEST(ConsoleHandler, readsTrimmedLinesFromStandardInput) {
  StdinPipe stdinPipe;
  ASSERT_TRUE(stdinPipe.ready());
  CallLog log;
  Tests::StreamCapture output(std::cout);
  {
    ConsoleHandler console;
    console.setHandler("exit", log.recorder("exit"), "Shutdown the daemon");
    console.setHandler("print_block", log.recorder("print_block"), "");
    console.setHandler(
        "boom", [](const Words&) -> bool { throw std::runtime_error("fails"); }, "");
    console.start();
    // The first line must match exit without its blanks, tab and carriage return. Empty lines are
    // skipped, and neither the throwing boom nor the unknown nope may end the thread. Only two
    // calls are logged and print_block is last, so waiting for two covers every line.
    ASSERT_TRUE(stdinPipe.write("  exit \t\r\n\n   \nboom\nnope 1\nprint_block  5  \n"));
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_TRUE(endsInTime([&] { console.stop(); }));
  }

  EXPECT_EQ((Words{"exit:", "print_block:5"}), log.snapshot());
  EXPECT_EQ("Unknown command: nope\n", output.text());
  EXPECT_TRUE(StdinPipe::stdinIsOpen());
}

TEST(ConsoleHandler, stopWhileTheReaderWaitsReturnsAtOnce) {
  StdinPipe stdinPipe;
  ASSERT_TRUE(stdinPipe.ready());
  ConsoleHandler console;
  console.start();
  // Gives the reader time to block on the empty pipe before it is stopped.
  std::this_thread::sleep_for(50ms);
  auto stoppedAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(endsInTime([&] { console.stop(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 2s);
  EXPECT_TRUE(StdinPipe::stdinIsOpen());
  // Any number of further stops.
  console.stop();
  console.requestStop();
}

TEST(ConsoleHandler, theEndOfInputLeavesTheConsoleUntilItIsStopped) {
  StdinPipe stdinPipe;
  ASSERT_TRUE(stdinPipe.ready());
  CallLog log;
  ConsoleHandler console;
  console.setHandler("status", log.recorder("status"), "");
  console.start();
  ASSERT_TRUE(stdinPipe.write("status\n"));
  stdinPipe.closeInput();
  ASSERT_TRUE(log.waitFor(1));
  EXPECT_TRUE(endsInTime([&] { console.stop(); }));
  EXPECT_EQ(Words{"status:"}, log.snapshot());
  EXPECT_TRUE(StdinPipe::stdinIsOpen());
}

TEST(ConsoleHandler, aCommandThatRequestsTheStopIsTheLastOne) {
  StdinPipe stdinPipe;
  ASSERT_TRUE(stdinPipe.ready());
  CallLog log;
  ConsoleHandler console;
  auto record = log.recorder("exit");
  console.setHandler(
      "exit",
      [&](const Words& arguments) {
        // Requested before the call is logged, so the stop is already in force when waitFor
        // returns.
        console.requestStop();
        return record(arguments);
      },
      "");
  console.setHandler("other", log.recorder("other"), "");
  // Written before the start, so the later lines are already waiting when the first exit runs, yet
  // must not run.
  ASSERT_TRUE(stdinPipe.write("exit\nexit\nother\n"));
  console.start();
  ASSERT_TRUE(log.waitFor(1));
  // The command thread ends by itself; wait only joins it.
  EXPECT_TRUE(endsInTime([&] { console.wait(); }));
  EXPECT_EQ(Words{"exit:"}, log.snapshot());
}

TEST(ConsoleHandler, aCommandCannotJoinItsOwnThread) {
  StdinPipe stdinPipe;
  ASSERT_TRUE(stdinPipe.ready());
  CallLog log;
  Tests::StreamCapture errors(std::cerr);
  {
    ConsoleHandler console;
    auto record = log.recorder("stop");
    console.setHandler(
        "stop",
        [&](const Words& arguments) {
          // Runs on the command thread, which cannot join itself. It must still return, because
          // the call is logged only afterwards; the wait on the test thread does the join.
          console.stop();
          return record(arguments);
        },
        "");
    ASSERT_TRUE(stdinPipe.write("stop\n"));
    console.start();
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_TRUE(endsInTime([&] { console.wait(); }));
  }

  // Position 0 means the captured error output begins with this message.
  EXPECT_EQ(0u, errors.text().find("Exception in ConsoleHandler::wait - ")) << errors.text();
}

TEST(ConsoleHandler, stopWithoutStartReturnsAtOnce) {
  ConsoleHandler console;
  EXPECT_TRUE(endsInTime([&] { console.stop(); }));
}

}
