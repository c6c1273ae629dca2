/*
 * Pins the escape sequence of each console colour, the fallback for numbers past the last one, and
 * the rule that colour is written only to a terminal.
 */
#include "common/ConsoleTools.h"

#include <gtest/gtest.h>

#include "common/StreamCapture.h"

using Common::ConsoleColor;

namespace {

TEST(ConsoleToolsTest, everyColourHasItsSequence) {
  // The plain colours start with 0, which resets a brightness set earlier. WHITE shares the reset
  // sequence of DEFAULT.
  const std::pair<ConsoleColor, std::string_view> expected[] = {
      {ConsoleColor::DEFAULT, "\x1b[0m"},          {ConsoleColor::BLUE, "\x1b[0;34m"},
      {ConsoleColor::GREEN, "\x1b[0;32m"},         {ConsoleColor::RED, "\x1b[0;31m"},
      {ConsoleColor::YELLOW, "\x1b[0;33m"},        {ConsoleColor::WHITE, "\x1b[0m"},
      {ConsoleColor::CYAN, "\x1b[0;36m"},          {ConsoleColor::MAGENTA, "\x1b[0;35m"},
      {ConsoleColor::BRIGHT_BLUE, "\x1b[1;34m"},   {ConsoleColor::BRIGHT_GREEN, "\x1b[1;32m"},
      {ConsoleColor::BRIGHT_RED, "\x1b[1;31m"},    {ConsoleColor::BRIGHT_YELLOW, "\x1b[1;33m"},
      {ConsoleColor::BRIGHT_WHITE, "\x1b[1;37m"},  {ConsoleColor::BRIGHT_CYAN, "\x1b[1;36m"},
      {ConsoleColor::BRIGHT_MAGENTA, "\x1b[1;35m"}};
  for (const auto& [color, sequence] : expected) {
    EXPECT_EQ(Common::consoleColorSequence(color), sequence) << static_cast<int>(color);
  }
}

TEST(ConsoleToolsTest, numbersPastTheColoursUseDefault) {
  // With fifteen colours numbered from 0, 15 is the first number past them.
  for (int number : {15, 16, 255}) {
    EXPECT_EQ(Common::consoleColorSequence(static_cast<ConsoleColor>(number)), "\x1b[0m") << number;
  }
}

TEST(ConsoleToolsTest, setConsoleColorWritesOnlyToATerminal) {
  Tests::StreamCapture capture(std::cout);
  Common::setConsoleColor(ConsoleColor::BRIGHT_RED);
  // The expectation follows the environment, so the test holds both in a terminal and with output
  // sent to a pipe.
  EXPECT_EQ(capture.text(), Common::isStdoutTerminal() ? "\x1b[1;31m" : "");
}

}
