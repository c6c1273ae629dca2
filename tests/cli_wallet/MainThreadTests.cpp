#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli_wallet/MainThread.h"
#include "system/Dispatcher.h"
#include "system/StdinPipe.h"

namespace {

using namespace Quorvane;

// What the session's stop path throws from the wait it served.
struct Stopped {};

void noEnd(int) {
}

TEST(MainThread, AStopRequestEndsAPauseThroughTheStopPath) {
  System::Dispatcher dispatcher;
  StreamConsole console;
  MainThread mainThread(dispatcher, console, noEnd);
  mainThread.setStopPath([] { throw Stopped(); });
  std::thread stopper([&mainThread] { mainThread.requestStop(); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(pauseMainThread(std::chrono::seconds(60)), Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  stopper.join();
}

// The way out of a stop at a read of standard input: the read is cut, its thread is waited
// for, and the stop path's exception leaves the wait; nothing is left running.
TEST(MainThread, AStopServedWhileAReadWaitsCutsTheReadAndLeavesInOrder) {
  SystemTest::StdinPipe input;
  ASSERT_TRUE(input.ready());
  System::Dispatcher dispatcher;
  StandardInputConsole console;
  MainThread mainThread(dispatcher, console, noEnd);
  mainThread.setStopPath([] { throw Stopped(); });
  std::promise<void> reading;
  std::future<void> started = reading.get_future();
  std::thread stopper([&started, &mainThread] {
    started.wait();
    mainThread.requestStop();
  });
  bool read = true;
  // Nothing is ever written: only the stop path can end the wait.
  EXPECT_THROW(runBesideMainThread([&reading, &console, &read] {
                 reading.set_value();
                 std::string line;
                 read = console.readLine(line);
               }),
               Stopped);
  EXPECT_FALSE(read);
  EXPECT_TRUE(console.ended());
  stopper.join();
}

TEST(MainThread, WithoutAStopPathTheWaitsGoOnAndAReadGivesItsResult) {
  SystemTest::StdinPipe input;
  ASSERT_TRUE(input.write("xy\nlast"));
  input.closeInput();
  System::Dispatcher dispatcher;
  StandardInputConsole console;
  MainThread mainThread(dispatcher, console, noEnd);
  mainThread.requestStop();
  pauseMainThread(std::chrono::milliseconds(1));
  int key = 0;
  std::string rest;
  std::string last;
  std::string none;
  runBesideMainThread([&] { key = console.readChar(); });
  runBesideMainThread([&] { console.readLine(rest); });
  runBesideMainThread([&] { console.readLine(last); });
  EXPECT_EQ('x', key);
  EXPECT_EQ("y", rest);
  EXPECT_EQ("last", last);
  EXPECT_FALSE(console.ended());
  EXPECT_FALSE(console.readLine(none));
  EXPECT_EQ(std::char_traits<char>::eof(), console.readChar());
  EXPECT_TRUE(console.ended());
}

// A reader that shares its result by value may still wait when the session is over; the main
// thread's end cuts it and waits for it, so the program leaves without a key pressed.
TEST(MainThread, ItsEndCutsAReaderThatStillWaits) {
  SystemTest::StdinPipe input;
  ASSERT_TRUE(input.ready());
  System::Dispatcher dispatcher;
  StandardInputConsole console;
  auto result = std::make_shared<std::promise<bool>>();
  std::future<bool> read = result->get_future();
  {
    MainThread mainThread(dispatcher, console, noEnd);
    EXPECT_EQ(&mainThread, MainThread::current());
    mainThread.startReader([&console, result] {
      std::string line;
      result->set_value(console.readLine(line));
    });
  }
  EXPECT_EQ(nullptr, MainThread::current());
  ASSERT_EQ(std::future_status::ready, read.wait_for(std::chrono::seconds(0)));
  EXPECT_FALSE(read.get());
}

// Without one the helpers run on the calling thread.
TEST(MainThread, WithoutOneTheHelpersRunInPlace) {
  EXPECT_EQ(nullptr, MainThread::current());
  EXPECT_EQ(nullptr, mainDispatcher());
  std::thread::id ranOn;
  runBesideMainThread([&ranOn] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(std::this_thread::get_id(), ranOn);
  stopIfRequested();
}

} // namespace
