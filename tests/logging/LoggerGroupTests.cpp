/*
 * Checks that a group hands a message on to its members without formatting it, after applying its
 * own level limit and disabled categories. Members then apply their own limits, so a message has
 * to pass both.
 */
#include "logging/LoggerGroup.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "TextRecordingLogger.h"
#include "support/RecordingLogger.h"

using namespace Logging;

namespace {

const boost::posix_time::ptime TIME(boost::gregorian::date(2020, 6, 1), boost::posix_time::seconds(5));

TEST(LoggerGroupTest, passesTheUnformattedMessageToEveryMemberInOrder) {
  LoggerGroup group(TRACE);
  Tests::RecordingLogger first;
  Tests::RecordingLogger second;
  group.addLogger(first);
  group.addLogger(second);
  // Adding a member twice is allowed and brings it each message twice, as the count of 2 below
  // shows.
  group.addLogger(first);
  group("Core", WARNING, TIME, std::string(RED) + "body\n");
  ASSERT_EQ(first.messages.size(), 2u);
  ASSERT_EQ(second.messages.size(), 1u);
  // The colour tag and line feed must arrive untouched, since the members do the formatting.
  for (const auto& message : {first.messages[0], first.messages[1], second.messages[0]}) {
    EXPECT_EQ(message.category, "Core");
    EXPECT_EQ(message.level, WARNING);
    EXPECT_EQ(message.time, TIME);
    EXPECT_EQ(message.body, std::string(RED) + "body\n");
  }
}

struct GroupCase {
  LogLevel groupLimit;
  LogLevel memberLimit;
  LogLevel level;
  bool written;
};

void PrintTo(const GroupCase& c, std::ostream* out) {
  *out << "group " << c.groupLimit << " member " << c.memberLimit << " level " << c.level;
}

class LoggerGroupFilterTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(LoggerGroupFilterTest, messageNeedsBothGroupAndMember) {
  const GroupCase& c = GetParam();
  LoggerGroup group(c.groupLimit);
  Tests::TextRecordingLogger member(c.memberLimit);
  member.setPattern("%L ");
  group.addLogger(member);
  group("Core", c.level, TIME, "x\n");
  ASSERT_EQ(member.texts.size(), c.written ? 1u : 0u);
  if (c.written) {
    // The member formats by its own pattern; the group adds nothing.
    EXPECT_EQ(member.texts[0].substr(0, 3), "INF");
  }
}

// In the first case the group lets DEBUG through and the member's INFO limit stops it; in the
// second the group's INFO limit stops it although the member would take it.
INSTANTIATE_TEST_SUITE_P(Limits, LoggerGroupFilterTest,
                         ::testing::Values(GroupCase{DEBUG, INFO, DEBUG, false}, GroupCase{INFO, TRACE, DEBUG, false},
                                           GroupCase{DEBUG, INFO, INFO, true}, GroupCase{TRACE, TRACE, INFO, true}));

TEST(LoggerGroupTest, disabledCategoryStopsAtTheGroup) {
  LoggerGroup group(TRACE);
  Tests::RecordingLogger member;
  group.addLogger(member);
  group.disableCategory("net");
  group("net", INFO, TIME, "x");
  group("Core", INFO, TIME, "y");
  // The member has no category disabled, so it is the group that held back x.
  ASSERT_EQ(member.messages.size(), 1u);
  EXPECT_EQ(member.messages[0].body, "y");
}

TEST(LoggerGroupTest, groupsNest) {
  LoggerGroup outer(TRACE);
  LoggerGroup inner(TRACE);
  Tests::RecordingLogger member;
  // The inner group is still empty here; the message arrives only if the outer one keeps a
  // reference to it and not a copy.
  outer.addLogger(inner);
  inner.addLogger(member);
  outer("Core", INFO, TIME, "x");
  ASSERT_EQ(member.messages.size(), 1u);
}

}
