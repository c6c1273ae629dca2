/*
 * Lets eight threads log long lines at once into a stream logger, a console logger and a group of
 * both, then counts the lines that came out. Each thread repeats one text made of its own letter,
 * so a mixed or cut line shows up as an unexpected text and a lost one as a low count.
 */
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/StreamCapture.h"
#include "logging/ConsoleLogger.h"
#include "logging/LogChannel.h"
#include "logging/LoggerGroup.h"
#include "logging/StreamLogger.h"

using namespace Logging;

namespace {

constexpr int THREADS = 8;
constexpr int LINES_PER_THREAD = 300;

std::string threadText(int thread) {
  return std::string(200, static_cast<char>('a' + thread));
}

// Several threads log long lines through their own channels on one logger; every line that
// comes out must be one whole line of one thread, and none may be lost.
void logFromThreads(ILogger& logger) {
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // The index is captured by value because the loop goes on changing it; the logger may be a
    // reference, as the threads are joined before this function returns.
    threads.emplace_back([&logger, t] {
      LogChannel channel(logger, "thread");
      for (int i = 0; i < LINES_PER_THREAD; ++i) {
        // Two pieces of 100 characters make up one line, so a logger that wrote pieces as they
        // came would let threads mix.
        channel(INFO, BRIGHT_WHITE) << threadText(t).substr(0, 100) << threadText(t).substr(100);
      }
    });
  }

  for (auto& thread : threads) {
    thread.join();
  }
}

void expectWholeLines(const std::string& output, const std::string& prefix) {
  std::map<std::string, int> counts;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    ++counts[line];
  }

  // Must come before the loop, where counts[] would add a missing key. Eight distinct lines with
  // 300 copies each make the full 2400.
  ASSERT_EQ(counts.size(), static_cast<size_t>(THREADS));
  for (int t = 0; t < THREADS; ++t) {
    EXPECT_EQ(counts[prefix + threadText(t)], LINES_PER_THREAD) << t;
  }
}

TEST(ConcurrentLoggingTest, streamLoggerNeverInterleavesLines) {
  std::ostringstream stream;
  StreamLogger logger(TRACE);
  logger.setPattern("%L [%C] ");
  logger.attachStream(stream);
  logFromThreads(logger);
  expectWholeLines(stream.str(), "INFO    [thread] ");
}

TEST(ConcurrentLoggingTest, consoleLoggerNeverInterleavesLines) {
  if (Common::isStdoutTerminal()) {
    GTEST_SKIP() << "colour sequences would stand between the lines";
  }

  ConsoleLogger logger(TRACE);
  logger.setPattern("%L ");
  std::string output;
  {
    Tests::StreamCapture capture(std::cout);
    logFromThreads(logger);
    output = capture.text();
  }

  expectWholeLines(output, "INFO    ");
}

TEST(ConcurrentLoggingTest, groupOfConsoleAndFileKeepsBothWhole) {
  if (Common::isStdoutTerminal()) {
    GTEST_SKIP() << "colour sequences would stand between the lines";
  }

  ConsoleLogger console(TRACE);
  console.setPattern("%L ");
  StreamLogger file(TRACE);
  file.setPattern("[%C] ");
  std::ostringstream fileStream;
  file.attachStream(fileStream);
  // Both members are declared before the group that refers to them, so they outlive it.
  LoggerGroup group(TRACE);
  group.addLogger(console);
  group.addLogger(file);
  std::string output;
  {
    Tests::StreamCapture capture(std::cout);
    logFromThreads(group);
    output = capture.text();
  }

  expectWholeLines(output, "INFO    ");
  expectWholeLines(fileStream.str(), "[thread] ");
}

}
