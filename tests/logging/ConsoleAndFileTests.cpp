/*
 * Sets up logging the way a program does and follows three messages through a group to the console
 * and to a file. The time stamps depend on the clock, so a helper checks their shape and cuts them
 * off before the lines are compared.
 */
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "common/StreamCapture.h"
#include "logging/ConsoleLogger.h"
#include "logging/LogChannel.h"
#include "logging/LoggerGroup.h"
#include "logging/StreamLogger.h"
#include "support/TemporaryFolder.h"

using namespace Logging;

namespace {

// Each line with its leading "2018-Mar-05 14:03:07[.123456] " checked and removed; a line
// without such a stamp comes back unchanged, which fails the comparison.
std::vector<std::string> linesWithoutStamps(const std::string& text) {
  // In a shape, d, A and a stand for a digit, an upper-case and a lower-case letter, and other
  // characters for themselves. A line that is too short yields a null character, which fits none
  // of them.
  auto matches = [](const std::string& line, const char* shape) {
    for (size_t i = 0; shape[i] != 0; ++i) {
      char c = i < line.size() ? line[i] : '\0';
      bool fits = shape[i] == 'd'   ? (c >= '0' && c <= '9')
                  : shape[i] == 'A' ? (c >= 'A' && c <= 'Z')
                  : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
                                    : c == shape[i];
      if (!fits) {
        return false;
      }
    }

    return true;
  };

  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    // The fraction is missing when the microseconds are zero, so both shapes can occur; 28 and 21
    // are their lengths with the final space.
    if (matches(line, "dddd-Aaa-dd dd:dd:dd.dddddd ")) {
      line.erase(0, 28);
    } else if (matches(line, "dddd-Aaa-dd dd:dd:dd ")) {
      line.erase(0, 21);
    }

    lines.push_back(line);
  }

  return lines;
}

// A program's set-up: one group, a console logger and a file logger with the programs'
// pattern, components logging through channels.
TEST(ConsoleAndFileTest, programLogsToConsoleAndFile) {
  if (Common::isStdoutTerminal()) {
    GTEST_SKIP() << "console output would carry colour sequences";
  }

  Tests::TemporaryFolder folder("vastrelon-log");
  std::string path = folder.pathOf("program.log");
  std::string consoleText;
  {
    // Closed at the end of this block, so that its buffer is written out before the file is read
    // back.
    std::ofstream file(path);
    ASSERT_TRUE(file.good());
    LoggerGroup group(TRACE);
    // The group lets DEBUG through, the console stops it at INFO and the file takes it, so the two
    // outputs differ by one line.
    ConsoleLogger console(INFO);
    console.setPattern("%D %T %L ");
    StreamLogger fileLogger(DEBUG);
    fileLogger.setPattern("%D %T %L [%C] ");
    fileLogger.attachStream(file);
    group.addLogger(console);
    group.addLogger(fileLogger);

    Tests::StreamCapture capture(std::cout);
    LogChannel core(group, "Core");
    core(INFO, BRIGHT_WHITE) << "Loading blockchain...";
    core(DEBUG) << "BlockchainCache with start block index: " << 0 << " created";
    core(ERROR, BRIGHT_RED) << "Failed to load";
    consoleText = capture.text();
  }

  std::ifstream file(path);
  std::string fileText((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  EXPECT_EQ(linesWithoutStamps(consoleText),
            (std::vector<std::string>{"INFO    Loading blockchain...", "ERROR   Failed to load"}));
  EXPECT_EQ(linesWithoutStamps(fileText),
            (std::vector<std::string>{"INFO    [Core] Loading blockchain...",
                                      "DEBUG   [Core] BlockchainCache with start block index: 0 created",
                                      "ERROR   [Core] Failed to load"}));
  // Calling back() on an empty string is undefined, hence the two checks first. The raw texts are
  // needed because getline hides whether the last line ended in a line feed.
  ASSERT_FALSE(consoleText.empty());
  ASSERT_FALSE(fileText.empty());
  EXPECT_EQ(consoleText.back(), '\n');
  EXPECT_EQ(fileText.back(), '\n');
}

}
