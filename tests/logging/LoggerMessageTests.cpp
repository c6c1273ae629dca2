/*
 * Checks how a statement on a LogChannel becomes messages: operator<< collects text in a
 * LoggerMessage, and a flush or its destruction sends that text with the time stamp taken at the
 * start. A recording logger keeps what arrives, and the tests compare it with colour tags and line
 * feeds in place.
 */
#include "logging/LogChannel.h"

#include <iomanip>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "TextRecordingLogger.h"
#include "support/RecordingLogger.h"

using namespace Logging;

namespace {

class LoggerMessageTest : public ::testing::Test {
protected:
  LoggerMessageTest() : channel(logger, "Core") {}

  std::vector<std::string> bodies() const {
    std::vector<std::string> result;
    for (const auto& message : logger.messages) {
      result.push_back(message.body);
    }

    return result;
  }

  // Must stand before channel, whose constructor takes this logger: members are initialised in the
  // order they are declared.
  Tests::RecordingLogger logger;
  LogChannel channel;
};

TEST_F(LoggerMessageTest, oneStatementSendsOneLine) {
  channel(INFO, BRIGHT_WHITE) << "Hello";
  ASSERT_EQ(logger.messages.size(), 1u);
  EXPECT_EQ(logger.messages[0].category, "Core");
  EXPECT_EQ(logger.messages[0].level, INFO);
  EXPECT_EQ(logger.messages[0].body, std::string(BRIGHT_WHITE) + "Hello\n");
}

TEST_F(LoggerMessageTest, defaultColourIsDefault) {
  channel(DEBUG) << "x";
  EXPECT_EQ(bodies(), std::vector<std::string>{std::string(DEFAULT) + "x\n"});
}

TEST_F(LoggerMessageTest, streamOperatorsFormatIntoTheMessage) {
  channel(INFO) << 42 << ' ' << -7 << " " << std::hex << 255 << std::dec << " " << std::setw(4) << 5
                << std::string(" s") << 1.5;
  EXPECT_EQ(bodies(), std::vector<std::string>{std::string(DEFAULT) + "42 -7 ff    5 s1.5\n"});
}

TEST_F(LoggerMessageTest, statementWritingNothingSendsNothing) {
  // The colour tag alone does not count as text, so the destructor has nothing to send.
  channel(ERROR, BRIGHT_RED);
  channel(ERROR, BRIGHT_RED) << "";
  EXPECT_TRUE(logger.messages.empty());
}

TEST_F(LoggerMessageTest, flushSplitsWithOneTimeStamp) {
  // std::endl adds a line feed and flushes, so the first part goes out at once. The rest starts
  // over with the DEFAULT tag but keeps the level and the time.
  channel(ERROR, RED) << "a" << std::endl << "b";
  EXPECT_EQ(bodies(), (std::vector<std::string>{std::string(RED) + "a\n", std::string(DEFAULT) + "b\n"}));
  ASSERT_EQ(logger.messages.size(), 2u);
  EXPECT_EQ(logger.messages[0].time, logger.messages[1].time);
  EXPECT_EQ(logger.messages[1].level, ERROR);
}

TEST_F(LoggerMessageTest, trailingFlushLeavesNothingPending) {
  channel(INFO, GREEN) << "a" << std::endl;
  EXPECT_EQ(bodies(), std::vector<std::string>{std::string(GREEN) + "a\n"});
}

TEST_F(LoggerMessageTest, explicitFlushOfAFreshMessageSendsTheTagAlone) {
  // An explicit flush sends the tag even without text and adds no line feed, unlike the end of a
  // statement.
  channel(WARNING, BRIGHT_YELLOW) << std::flush;
  EXPECT_EQ(bodies(), std::vector<std::string>{std::string(BRIGHT_YELLOW)});
}

TEST_F(LoggerMessageTest, lineFeedsAsCharactersStayInOneBodyWithOnePrefix) {
  Tests::TextRecordingLogger formatting(TRACE);
  formatting.setPattern("%L ");
  LogChannel formattingChannel(formatting, "Core");
  // A line feed written as a character does not flush, so the second line has no prefix.
  formattingChannel(INFO, BRIGHT_WHITE) << "first\nsecond";
  ASSERT_EQ(formatting.texts.size(), 1u);
  EXPECT_EQ(formatting.texts[0], std::string(BRIGHT_WHITE) + "INFO    first\nsecond\n");
}

TEST_F(LoggerMessageTest, timeStampIsTakenAtConstruction) {
  auto before = boost::posix_time::microsec_clock::local_time();
  {
    LoggerMessage message(logger, "Core", INFO, DEFAULT);
    auto after = boost::posix_time::microsec_clock::local_time();
    message << "x";
    message.flush();
    ASSERT_EQ(logger.messages.size(), 1u);
    EXPECT_LE(before, logger.messages[0].time);
    EXPECT_LE(logger.messages[0].time, after);
  }

  // Still 1: after the flush the destructor found nothing left to send.
  EXPECT_EQ(logger.messages.size(), 1u);
  EXPECT_EQ(boost::posix_time::time_duration::ticks_per_second(), 1000000);
}

// A logger that fails must not take the program down from a message's destructor.
class ThrowingLogger : public Tests::RecordingLogger {
public:
  void operator()(const std::string&, LogLevel, const boost::posix_time::ptime&, const std::string&) override {
    throw std::runtime_error("disk full");
  }
};

TEST_F(LoggerMessageTest, throwingLoggerIsContained) {
  ThrowingLogger throwing;
  LogChannel throwingChannel(throwing, "Core");
  // The first statement sends from the destructor, where an escaping exception would normally end
  // the program instead of failing the test; the second already sends from the flush in std::endl.
  EXPECT_NO_THROW(throwingChannel(INFO) << "x");
  EXPECT_NO_THROW(throwingChannel(INFO) << "x" << std::endl);
}

}
