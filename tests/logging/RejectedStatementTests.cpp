/*
 * Checks that a log statement nobody takes formats no numbers and leaves the sinks as they were. A
 * counting num_put facet sits in the global locale, where a newly made stream picks it up, so one
 * accepted logNumbers call adds 2 to formatted. The same probe is put to a single logger, to a
 * group with its members and to a manager configured from JSON. The counter must stand at zero
 * before a measured statement.
 */
#include <locale>
#include <sstream>

#include <gtest/gtest.h>

#include "common/JsonValue.h"
#include "logging/LogChannel.h"
#include "logging/LoggerGroup.h"
#include "logging/LoggerManager.h"
#include "logging/StreamLogger.h"

using namespace Logging;

namespace {

// Counts every number a stream formats through the global locale.
class CountingNumPut : public std::num_put<char> {
public:
  // The count is a reference because do_put is const and the locale, not the test, owns the facet.
  explicit CountingNumPut(size_t& count) : count(count) {}

protected:
  // An int such as 42 reaches num_put as a long and is counted here; 0.5 takes the double
  // overload. Other number types, such as unsigned long, are not counted.
  iter_type do_put(iter_type out, std::ios_base& stream, char fill, long value) const override {
    ++count;
    return std::num_put<char>::do_put(out, stream, fill, value);
  }

  iter_type do_put(iter_type out, std::ios_base& stream, char fill, double value) const override {
    ++count;
    return std::num_put<char>::do_put(out, stream, fill, value);
  }

private:
  size_t& count;
};

// Puts the counting formatter into the global locale that every new stream takes, for the
// test's lifetime.
class RejectedStatementTest : public ::testing::Test {
protected:
  // global() returns the locale it replaces, which is kept for the destructor to put back. The new
  // locale copies the current one except for the number formatter.
  RejectedStatementTest() : previous(std::locale::global(std::locale(std::locale(), new CountingNumPut(formatted)))) {}

  ~RejectedStatementTest() override { std::locale::global(previous); }

  void logNumbers(const LogChannel& channel, LogLevel level) {
    channel(level) << "height " << 42 << ", " << 0.5 << std::endl;
  }

  size_t formatted = 0;
  std::locale previous;
};

TEST_F(RejectedStatementTest, aStatementBelowTheLevelIsNeitherFormattedNorSent) {
  struct Case {
    LogLevel limit;
    LogLevel level;
    bool written;
  };

  // A statement passes when its level is at least as severe as the limit: FATAL passes at INFO,
  // but ERROR is refused at FATAL.
  const Case cases[] = {{INFO, DEBUG, false}, {INFO, TRACE, false}, {FATAL, ERROR, false},
                        {INFO, INFO, true},   {TRACE, TRACE, true}, {INFO, FATAL, true}};
  for (const Case& c : cases) {
    // Before the count starts: the trace formats numbers too.
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", level " << c.level);
    std::ostringstream sink;
    StreamLogger logger(c.limit);
    logger.setPattern("");
    logger.attachStream(sink);
    LogChannel channel(logger, "Core");
    formatted = 0;
    logNumbers(channel, c.level);
    EXPECT_EQ(formatted, c.written ? 2u : 0u);
    EXPECT_EQ(sink.str(), c.written ? "height 42, 0.5\n" : "");
  }
}

TEST_F(RejectedStatementTest, aGroupFormatsOnlyWhatOneOfItsMembersTakes) {
  std::ostringstream infoSink;
  std::ostringstream debugSink;
  StreamLogger infoMember(INFO);
  StreamLogger debugMember(DEBUG);
  infoMember.setPattern("");
  debugMember.setPattern("");
  infoMember.attachStream(infoSink);
  debugMember.attachStream(debugSink);
  LoggerGroup group(TRACE);
  group.addLogger(infoMember);
  LogChannel channel(group, "Core");

  // The group itself allows TRACE, but its one member stops at INFO, so DEBUG has no taker.
  logNumbers(channel, DEBUG);
  EXPECT_EQ(formatted, 0u);

  // A member added after the channel was made must still take effect: the same channel now formats
  // both numbers, once.
  group.addLogger(debugMember);
  logNumbers(channel, DEBUG);
  EXPECT_EQ(formatted, 2u);
  EXPECT_EQ(infoSink.str(), "");
  EXPECT_EQ(debugSink.str(), "height 42, 0.5\n");

  formatted = 0;
  logNumbers(channel, TRACE);
  group.setLevelLimit(INFO);
  logNumbers(channel, DEBUG);
  EXPECT_EQ(formatted, 0u);
  EXPECT_EQ(debugSink.str(), "height 42, 0.5\n");
}

TEST_F(RejectedStatementTest, aConfiguredManagerFormatsNothingBelowItsMembers) {
  LoggerManager manager;
  Common::JsonValue configuration(Common::JsonValue::OBJECT);
  configuration.insert("globalLevel", static_cast<Common::JsonValue::Integer>(TRACE));
  Common::JsonValue& loggers = configuration.insert("loggers", Common::JsonValue(Common::JsonValue::ARRAY));
  Common::JsonValue console(Common::JsonValue::OBJECT);
  console.insert("type", "console");
  console.insert("level", static_cast<Common::JsonValue::Integer>(ERROR));
  loggers.pushBack(std::move(console));
  manager.applyConfiguration(configuration);
  LogChannel channel(manager, "Core");

  logNumbers(channel, WARNING);
  logNumbers(channel, TRACE);
  EXPECT_EQ(formatted, 0u);

  // The console takes ERROR, so only the manager's own limit can refuse this statement.
  manager.setLevelLimit(FATAL);
  logNumbers(channel, ERROR);
  EXPECT_EQ(formatted, 0u);
}

} // namespace
