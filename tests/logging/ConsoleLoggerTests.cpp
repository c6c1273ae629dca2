/*
 * Checks the bytes a console logger sends to std::cout: colour codes for a terminal only, control
 * bytes taken out of the body, and filtered messages not written at all.
 */
#include "logging/ConsoleLogger.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "common/StreamCapture.h"

using namespace Logging;

namespace {

TEST(ConsoleLoggerTest, writesColoursOnlyToATerminal) {
  ConsoleLogger logger(TRACE);
  logger.setPattern("%L ");
  Tests::StreamCapture capture(std::cout);
  // The body's escape byte is removed and the rest of its sequence, [2J, stays as plain text.
  logger("Core", ERROR, boost::posix_time::ptime(), std::string(BRIGHT_RED) + "Failed\x1b[2J\n");
  if (Common::isStdoutTerminal()) {
    EXPECT_EQ(capture.text(), "\x1b[1;31mERROR   Failed[2J\n\x1b[0m");
  } else {
    EXPECT_EQ(capture.text(), "ERROR   Failed[2J\n");
  }
}

TEST(ConsoleLoggerTest, removedBytesNeverJoinIntoAC1Control) {
  ConsoleLogger logger(TRACE);
  logger.setPattern("");
  // With the middle byte or tag simply dropped, C2 would meet 9B or 9C and form U+009B or U+009C,
  // control characters in UTF-8. The logger must leave the replacement character EF BF BD instead.
  const std::string texts[] = {"\xc2\x11\x9c", "\xc2\x7f\x9b", "\xc2" + std::string(RED) + "\x9b"};
  for (const std::string& text : texts) {
    Tests::StreamCapture capture(std::cout);
    logger("Core", INFO, boost::posix_time::ptime(), text);
    std::string shown = capture.text();
    EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(shown.find("\xc2\x9c"), std::string::npos);
    EXPECT_NE(shown.find("\xef\xbf\xbd"), std::string::npos);
  }
}

TEST(ConsoleLoggerTest, filtersBeforeWriting) {
  ConsoleLogger logger(INFO);
  logger.setPattern("");
  logger.disableCategory("net");
  Tests::StreamCapture capture(std::cout);
  // The level stops this message and the disabled category the next, so the third is the one that
  // is written.
  logger("Core", DEBUG, boost::posix_time::ptime(), "debug\n");
  logger("net", INFO, boost::posix_time::ptime(), "net\n");
  logger("Core", INFO, boost::posix_time::ptime(), "info\n");
  EXPECT_EQ(capture.text(), "info\n");
}

}
