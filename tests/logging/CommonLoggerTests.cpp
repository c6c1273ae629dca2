/*
 * Runs messages through the pattern expansion, level limit and category filter of CommonLogger and
 * compares what comes out with fixed texts. After a call, the recording logger's texts holds one
 * entry for a message that passed the filters and none for one that was dropped. Tables of cases
 * feed the parameterised tests, and each case builds its own logger, so no filter state leaks into
 * the next. The steps of the category test, however, share one logger and depend on their order.
 */
#include "logging/CommonLogger.h"

#include <gtest/gtest.h>

#include "common/Escaped.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "TextRecordingLogger.h"

using namespace Logging;
using boost::posix_time::ptime;
using Tests::TextRecordingLogger;

namespace {

// The parts are added up as durations, so 14, 3, 7 and 123456 give 14:03:07.123456. Boost throws
// on a date that does not exist, which for a constant such as SAMPLE_TIME would happen before the
// tests start.
ptime at(int year, int month, int day, int hours, int minutes, int seconds, int microseconds) {
  return ptime(boost::gregorian::date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                      static_cast<unsigned short>(day)),
               boost::posix_time::hours(hours) + boost::posix_time::minutes(minutes) +
                   boost::posix_time::seconds(seconds) + boost::posix_time::microseconds(microseconds));
}

const ptime SAMPLE_TIME = at(2018, 3, 5, 14, 3, 7, 123456);

struct PatternCase {
  const char* pattern;
  std::string category;
  LogLevel level;
  ptime time;
  std::string body;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PatternCase. Bodies may hold control bytes such as 0x1F, hence the escaping.
void PrintTo(const PatternCase& c, std::ostream* out) {
  *out << Tests::escaped(std::string(c.pattern) + " " + c.body);
}

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, expandsIntoTheWrittenText) {
  const PatternCase& c = GetParam();
  TextRecordingLogger logger(TRACE);
  logger.setPattern(c.pattern);
  logger(c.category, c.level, c.time, c.body);
  ASSERT_EQ(logger.texts.size(), 1u);
  EXPECT_EQ(logger.texts[0], c.expected);
}

// Level names are padded to seven characters, the width of WARNING, and a zero fraction is left
// out of %T. Category text is inserted as it stands, so its %L is not expanded again. A percent
// sign before an unknown letter or at the end vanishes: %Q gives Q and 100% gives 100. A 0x1F
// opens a colour tag only if a second one closes it; two in a row count as an empty tag, and a tag
// further inside the body leaves the prefix at the front.
INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternTest,
    ::testing::Values(
        PatternCase{"%D %T %L [%C] ", "Core", INFO, SAMPLE_TIME, "Hello\n",
                    "2018-Mar-05 14:03:07.123456 INFO    [Core] Hello\n"},
        PatternCase{"%D %T %L ", "Core", WARNING, SAMPLE_TIME, "x", "2018-Mar-05 14:03:07.123456 WARNING x"},
        PatternCase{"%T", "", INFO, at(2018, 3, 5, 14, 3, 7, 0), "", "14:03:07"},
        PatternCase{"%T", "", INFO, at(2024, 12, 31, 0, 0, 0, 1), "", "00:00:00.000001"},
        PatternCase{"%T", "", INFO, at(2024, 12, 31, 23, 59, 59, 999999), "", "23:59:59.999999"},
        PatternCase{"%D", "", INFO, at(2024, 12, 31, 0, 0, 0, 0), "", "2024-Dec-31"},
        PatternCase{"%D", "", INFO, at(1999, 1, 9, 0, 0, 0, 0), "", "1999-Jan-09"},
        PatternCase{"%L|", "", FATAL, SAMPLE_TIME, "", "FATAL  |"},
        PatternCase{"%L|", "", ERROR, SAMPLE_TIME, "", "ERROR  |"},
        PatternCase{"%L|", "", WARNING, SAMPLE_TIME, "", "WARNING|"},
        PatternCase{"%L|", "", DEBUG, SAMPLE_TIME, "", "DEBUG  |"},
        PatternCase{"%L|", "", TRACE, SAMPLE_TIME, "", "TRACE  |"},
        PatternCase{"[%C]", "p2p %L", INFO, SAMPLE_TIME, "", "[p2p %L]"},
        PatternCase{"100%", "", INFO, SAMPLE_TIME, "body", "100body"},
        PatternCase{"%%", "", INFO, SAMPLE_TIME, "body", "%body"},
        PatternCase{"%Q", "", INFO, SAMPLE_TIME, "body", "Qbody"},
        PatternCase{"", "Core", INFO, SAMPLE_TIME, "body", "body"},
        // The prefix follows a leading colour tag so that it takes the tag's colour.
        PatternCase{"%L:", "", ERROR, SAMPLE_TIME, std::string(BRIGHT_RED) + "Failed",
                    std::string(BRIGHT_RED) + "ERROR  :Failed"},
        PatternCase{"%L:", "", ERROR, SAMPLE_TIME, "Failed", "ERROR  :Failed"},
        PatternCase{"%L:", "", ERROR, SAMPLE_TIME,
                    "\x1F"
                    "RED",
                    "ERROR  :\x1F"
                    "RED"},
        PatternCase{"%L:", "", ERROR, SAMPLE_TIME, "\x1F\x1Fx",
                    "\x1F\x1F"
                    "ERROR  :x"},
        PatternCase{"%L:", "", ERROR, SAMPLE_TIME, "a" + std::string(RED) + "b", "ERROR  :a" + std::string(RED) + "b"},
        // Levels outside the enumeration take the nearest name instead of reading past the table.
        PatternCase{"%L|", "", static_cast<LogLevel>(-1), SAMPLE_TIME, "", "FATAL  |"},
        PatternCase{"%L|", "", static_cast<LogLevel>(-2147483647 - 1), SAMPLE_TIME, "", "FATAL  |"}));

// The limit has to be 1000 too, because a limit of TRACE would drop the message before its level
// is named.
TEST(CommonLoggerTest, levelAboveTraceIsNamedTraceWhenTheLimitLetsItThrough) {
  TextRecordingLogger logger(static_cast<LogLevel>(1000));
  logger.setPattern("%L|");
  logger("", static_cast<LogLevel>(1000), SAMPLE_TIME, "");
  ASSERT_EQ(logger.texts.size(), 1u);
  EXPECT_EQ(logger.texts[0], "TRACE  |");
}

// The expected text comes from Boost itself, so the logger's own formatting must agree with it for
// a leap day, for 10 microseconds written as .000010 and for the special values not-a-date-time
// and positive infinity.
TEST(CommonLoggerTest, dateAndTimeMatchBoostSimpleStrings) {
  const ptime times[] = {SAMPLE_TIME,
                         at(2000, 2, 29, 0, 0, 0, 0),
                         at(2038, 1, 19, 3, 14, 8, 10),
                         at(1970, 1, 1, 9, 9, 9, 100000),
                         at(9999, 12, 31, 23, 59, 59, 999999),
                         ptime(),
                         ptime(boost::posix_time::pos_infin)};
  for (const ptime& time : times) {
    TextRecordingLogger logger(TRACE);
    logger.setPattern("%D %T");
    logger("", INFO, time, "");
    ASSERT_EQ(logger.texts.size(), 1u);
    EXPECT_EQ(logger.texts[0], boost::gregorian::to_simple_string(time.date()) + " " +
                                   boost::posix_time::to_simple_string(time.time_of_day()));
  }
}

struct LevelCase {
  LogLevel limit;
  LogLevel level;
  bool written;
};

void PrintTo(const LevelCase& c, std::ostream* out) {
  *out << "limit " << c.limit << " level " << c.level;
}

class LevelFilterTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelFilterTest, writesOnlyLevelsUpToTheLimit) {
  const LevelCase& c = GetParam();
  TextRecordingLogger logger(TRACE);
  logger.setLevelLimit(c.limit);
  logger("Core", c.level, SAMPLE_TIME, "x");
  EXPECT_EQ(logger.texts.size(), c.written ? 1u : 0u);
}

// A lower number is more severe, with FATAL at 0 and TRACE at 5, and the limit itself still
// passes. A limit of -1 therefore silences even FATAL, and level 6 is dropped at limit TRACE.
INSTANTIATE_TEST_SUITE_P(Levels, LevelFilterTest,
                         ::testing::Values(LevelCase{INFO, FATAL, true}, LevelCase{INFO, ERROR, true},
                                           LevelCase{INFO, WARNING, true}, LevelCase{INFO, INFO, true},
                                           LevelCase{INFO, DEBUG, false}, LevelCase{INFO, TRACE, false},
                                           LevelCase{FATAL, FATAL, true}, LevelCase{FATAL, ERROR, false},
                                           LevelCase{TRACE, TRACE, true},
                                           LevelCase{TRACE, static_cast<LogLevel>(6), false},
                                           LevelCase{static_cast<LogLevel>(-1), FATAL, false}));

TEST(CommonLoggerTest, constructorLimitFilters) {
  TextRecordingLogger logger(WARNING);
  logger("Core", INFO, SAMPLE_TIME, "x");
  logger("Core", WARNING, SAMPLE_TIME, "y");
  ASSERT_EQ(logger.texts.size(), 1u);
  // No pattern is set here, so the check looks at the last character alone and does not depend on
  // the default prefix.
  EXPECT_EQ(logger.texts[0].back(), 'y');
}

TEST(CommonLoggerTest, disabledCategoriesMatchExactly) {
  TextRecordingLogger logger(TRACE);
  logger.setPattern("%C:");
  struct Step {
    void (CommonLogger::*change)(const std::string&);
    const char* changed;
    const char* logged;
    bool written;
  };

  // Disabling net twice and enabling it once lets it through again, so disabling is not counted.
  // Net and net2 pass while net is disabled, as case and full length matter.
  const Step steps[] = {
      {&CommonLogger::disableCategory, "net", "net", false},
      {nullptr, "", "Net", true},
      {nullptr, "", "net2", true},
      {&CommonLogger::disableCategory, "net", "net", false},
      {&CommonLogger::enableCategory, "net", "net", true},
      {&CommonLogger::enableCategory, "absent", "net", true},
  };

  for (const Step& step : steps) {
    if (step.change != nullptr) {
      (logger.*step.change)(step.changed);
    }

    // The logger lives through the steps, so old texts must go before this step is counted.
    logger.texts.clear();
    logger(step.logged, INFO, SAMPLE_TIME, "x");
    EXPECT_EQ(logger.texts.size(), step.written ? 1u : 0u) << step.logged;
  }
}

}
