/*
 * Exercises how a stream logger turns a message into output: colour tags are dropped, the
 * pattern's prefix goes in front of the text, and the stream is flushed. The fixture's pattern
 * adds no prefix, so the output is the body alone unless a test sets another. Messages logged
 * while there is no usable stream are lost, not kept for later.
 */
#include "logging/StreamLogger.h"

#include <sstream>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

using namespace Logging;

namespace {

class CountingBuffer : public std::stringbuf {
public:
  int syncs = 0;

protected:
  // std::ostream::flush ends up here, so syncs counts the flushes that reach the buffer.
  int sync() override {
    ++syncs;
    return std::stringbuf::sync();
  }
};

class StreamLoggerTest : public ::testing::Test {
protected:
  StreamLoggerTest() : logger(TRACE) { logger.setPattern(""); }

  void log(const std::string& body) { logger("Core", INFO, boost::posix_time::ptime(), body); }

  StreamLogger logger;
};

TEST_F(StreamLoggerTest, dropsTagsAndFlushes) {
  CountingBuffer buffer;
  std::ostream stream(&buffer);
  logger.attachStream(stream);
  log(std::string(RED) + "a" + DEFAULT + "b");
  EXPECT_EQ(buffer.str(), "ab");
  EXPECT_EQ(buffer.syncs, 1);
}

TEST_F(StreamLoggerTest, keepsThePrefixAfterTheTag) {
  std::ostringstream stream;
  logger.attachStream(stream);
  logger.setPattern("%L [%C] ");
  log(std::string(BRIGHT_GREEN) + "ok\n");
  // INFO is padded to seven characters and the pattern's own space follows, which makes four
  // spaces.
  EXPECT_EQ(stream.str(), "INFO    [Core] ok\n");
}

TEST_F(StreamLoggerTest, writesNothingWithoutAStream) {
  log("lost\n");
  std::ostringstream stream;
  logger.attachStream(stream);
  log("kept\n");
  EXPECT_EQ(stream.str(), "kept\n");
}

TEST_F(StreamLoggerTest, writesNothingToAFailedStream) {
  // eofbit is a case of its own: it makes good() false while fail() stays false.
  const std::ios_base::iostate states[] = {std::ios_base::failbit, std::ios_base::badbit, std::ios_base::eofbit};
  for (auto state : states) {
    std::ostringstream stream;
    logger.attachStream(stream);
    stream.setstate(state);
    log("lost\n");
    stream.clear();
    log("kept\n");
    EXPECT_EQ(stream.str(), "kept\n");
  }
}

TEST_F(StreamLoggerTest, switchesStreams) {
  std::ostringstream first;
  std::ostringstream second;
  logger.attachStream(first);
  log("1\n");
  logger.attachStream(second);
  log("2\n");
  EXPECT_EQ(first.str(), "1\n");
  EXPECT_EQ(second.str(), "2\n");
}

}
