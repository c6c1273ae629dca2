/*
 * Feeds ConsoleInput through a StdinPipe and checks lines, single bytes, stopping and overlong
 * input. Reads that may wait run on a second thread, and the test waits for their futures for a
 * limited time. Line and byte reads take from the same stream, so each goes on where the other
 * ended.
 */
#include "system/ConsoleInput.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "StdinPipe.h"

namespace {

using System::ConsoleInput;
using SystemTest::StdinPipe;
using namespace std::chrono_literals;

// Every read ends within this, or the test fails instead of hanging.
constexpr auto WATCHDOG = 10s;

// Collects lines until `readLine` returns false, which it does at the end of input and also after
// a stop.
std::vector<std::string> readAll(ConsoleInput& input) {
  std::vector<std::string> lines;
  std::string line;
  while (input.readLine(line)) {
    lines.push_back(line);
  }
  return lines;
}

TEST(ConsoleInput, readsLinesUntilTheEndOfInput) {
  StdinPipe stdinPipe;
  ASSERT_TRUE(stdinPipe.ready());
  // Only the line feed ends a line: the carriage return and the spaces stay, an empty line counts,
  // and the last line needs no line feed.
  ASSERT_TRUE(stdinPipe.write("one\r\ntwo\n\n  three  \nlast without line feed"));
  stdinPipe.closeInput();

  ConsoleInput input;
  auto lines = std::async(std::launch::async, [&] { return readAll(input); });
  ASSERT_EQ(std::future_status::ready, lines.wait_for(WATCHDOG));
  EXPECT_EQ((std::vector<std::string>{"one\r", "two", "", "  three  ", "last without line feed"}), lines.get());

  std::string line;
  // The end of input lasts: a further read fails as well, and standard input itself stays open.
  EXPECT_FALSE(input.readLine(line));
  EXPECT_TRUE(StdinPipe::stdinIsOpen());
}

TEST(ConsoleInput, stopEndsAWaitingReadAndKeepsStandardInputOpen) {
  StdinPipe stdinPipe;
  ASSERT_TRUE(stdinPipe.ready());
  ConsoleInput input;
  std::promise<void> reading;
  auto result = std::async(std::launch::async, [&] {
    reading.set_value();
    std::string line;
    return input.readLine(line);
  });

  // The promise shows only that the thread runs; the pause then gives it time to get into the
  // read. The zero wait after it confirms that the read has not returned by itself.
  reading.get_future().wait();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(std::future_status::timeout, result.wait_for(0s));
  auto stoppedAt = std::chrono::steady_clock::now();
  input.stop();
  ASSERT_EQ(std::future_status::ready, result.wait_for(WATCHDOG));
  EXPECT_FALSE(result.get());
  // The stop must wake the reader itself: nothing is written to the pipe before this point, so no
  // input could have ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 2s);
  EXPECT_TRUE(input.isStopped());
  EXPECT_TRUE(StdinPipe::stdinIsOpen());

  // Input that arrives after the stop is not read.
  ASSERT_TRUE(stdinPipe.write("late\n"));
  std::string line;
  EXPECT_FALSE(input.readLine(line));
  // A second stop is allowed.
  input.stop();
}

// Keys as they come, and lines around them from the same bytes.
TEST(ConsoleInput, readsBytesWithoutWaitingForTheLineEnd) {
  StdinPipe stdinPipe;
  ASSERT_TRUE(stdinPipe.ready());
  ConsoleInput input;
  ASSERT_TRUE(stdinPipe.write("ab"));
  char first = 0;
  char second = 0;
  auto keys = std::async(std::launch::async, [&] { return input.readByte(first) && input.readByte(second); });
  // No line feed has come, and none needs to.
  ASSERT_EQ(std::future_status::ready, keys.wait_for(WATCHDOG));
  EXPECT_TRUE(keys.get());
  EXPECT_EQ('a', first);
  EXPECT_EQ('b', second);

  // The first two byte reads take "c" and the line feed, the line read takes "line" without its
  // line feed, and the next byte read takes "d". The last one meets the end of input and adds
  // "end".
  ASSERT_TRUE(stdinPipe.write("c\nline\nd"));
  stdinPipe.closeInput();
  auto rest = std::async(std::launch::async, [&] {
    std::string text;
    char byte = 0;
    std::string line;
    input.readByte(byte);
    text += byte;
    input.readByte(byte);
    text += byte;
    input.readLine(line);
    text += "[" + line + "]";
    input.readByte(byte);
    text += byte;
    return text + (input.readByte(byte) ? "more" : "end");
  });
  ASSERT_EQ(std::future_status::ready, rest.wait_for(WATCHDOG));
  EXPECT_EQ("c\n[line]dend", rest.get());
  std::string line;
  EXPECT_FALSE(input.readLine(line));
}

TEST(ConsoleInput, stopEndsAWaitingByteRead) {
  StdinPipe stdinPipe;
  ASSERT_TRUE(stdinPipe.ready());
  ConsoleInput input;
  auto result = std::async(std::launch::async, [&] {
    char byte = 0;
    return input.readByte(byte);
  });
  // Gives the other thread time to start waiting for a byte before the stop.
  std::this_thread::sleep_for(50ms);
  input.stop();
  ASSERT_EQ(std::future_status::ready, result.wait_for(WATCHDOG));
  EXPECT_FALSE(result.get());
}

TEST(ConsoleInput, cutsAnOverlongLineAndSkipsItsRest) {
  StdinPipe stdinPipe;
  ASSERT_TRUE(stdinPipe.ready());
  ConsoleInput input;
  // Three times the limit and 5 more: the first MAX_LINE_LENGTH bytes are returned, and the rest
  // is dropped up to the line feed, so that "next" is still read whole.
  std::string overlong(ConsoleInput::MAX_LINE_LENGTH * 3 + 5, 'a');
  // Written from its own thread, because a pipe holds a limited amount and a longer write waits
  // until the reader has taken some.
  auto writer = std::async(std::launch::async, [&] {
    bool written = stdinPipe.write(overlong + "\nnext\n");
    stdinPipe.closeInput();
    return written;
  });

  auto lines = std::async(std::launch::async, [&] { return readAll(input); });
  ASSERT_EQ(std::future_status::ready, lines.wait_for(WATCHDOG));
  ASSERT_EQ(std::future_status::ready, writer.wait_for(WATCHDOG));
  EXPECT_TRUE(writer.get());
  auto read = lines.get();
  ASSERT_EQ(2u, read.size());
  EXPECT_EQ(std::string(ConsoleInput::MAX_LINE_LENGTH, 'a'), read[0]);
  EXPECT_EQ("next", read[1]);
}

}
