/*
 * Checks the color tags that are embedded in log text and the two functions that remove them. A
 * tag is a color name between two \x1F bytes; colorFromTag maps it to a TextColor,
 * renderConsoleText turns it into a terminal sequence or drops it, and stripColorTags takes it
 * out. Rendering also filters control characters and repairs malformed UTF-8, while stripping
 * leaves such bytes alone. The rendering and stripping tests are parameterized, with tables of
 * input and expected text.
 */
#include "logging/ColorTags.h"

#include <gtest/gtest.h>

#include "common/Escaped.h"

using namespace Logging;

namespace {

// A std::string and not a literal, so that ESC + "[0m" concatenates; two literal pointers cannot
// be added.
const std::string ESC = "\x1b";

// Builds count copies of U+FFFD, whose UTF-8 form is the three bytes ef bf bd, so replaced(12) is
// 36 bytes long.
std::string replaced(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += "\xef\xbf\xbd";
  }

  return text;
}

TEST(ColorTagsTest, everyTagNamesItsColor) {
  // The order must match the values of TextColor, since the index of a tag is compared with the
  // number of its color. A new color needs its tag at the same position here.
  const char* tags[] = {DEFAULT,    BLUE,          GREEN,        RED,         YELLOW,
                        WHITE,      CYAN,          MAGENTA,      BRIGHT_BLUE, BRIGHT_GREEN,
                        BRIGHT_RED, BRIGHT_YELLOW, BRIGHT_WHITE, BRIGHT_CYAN, BRIGHT_MAGENTA};
  for (size_t i = 0; i < sizeof(tags) / sizeof(tags[0]); ++i) {
    // The + 1 skips the leading delimiter, so a failure message starts with the name.
    EXPECT_EQ(static_cast<size_t>(colorFromTag(tags[i])), i) << tags[i] + 1;
  }
}

TEST(ColorTagsTest, tagsAreTheNameBetweenDelimiters) {
  EXPECT_EQ(std::string(RED), std::string("\x1F"
                                          "RED"
                                          "\x1F"));
  // The literal is split because a hex escape takes in as many hex digits as follow it: in
  // "\x1FBRIGHT" the B would become part of the escape.
  EXPECT_EQ(std::string(BRIGHT_MAGENTA), std::string("\x1F"
                                                     "BRIGHT_MAGENTA"
                                                     "\x1F"));
  EXPECT_EQ(COLOR_DELIMITER, '\x1F');
}

TEST(ColorTagsTest, unknownTagsAreDefault) {
  // Covers an unknown name, the wrong case, missing delimiters, a missing end, an empty name and
  // an empty text. None of them is an error; they fall back to the default color.
  const char* unknown[] = {"\x1F"
                           "PINK"
                           "\x1F",
                           "\x1F"
                           "red"
                           "\x1F",
                           "RED",
                           "\x1F"
                           "RED",
                           "\x1F\x1F",
                           ""};
  for (const char* tag : unknown) {
    EXPECT_EQ(colorFromTag(tag), TextColor::DEFAULT) << tag;
  }
}

// One input with both expected outputs, so the two modes are checked on the same text.
struct RenderCase {
  std::string text;
  std::string withColors;
  std::string withoutColors;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// RenderCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const RenderCase& c, std::ostream* out) {
  *out << Tests::escaped(c.text);
}

// Adds nothing to the base class; it exists so that the two tables below, Tags and Controls, can
// run the same test body.
class RenderConsoleTextTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderConsoleTextTest, turnsTagsIntoSequencesOrDropsThem) {
  const RenderCase& c = GetParam();
  EXPECT_EQ(renderConsoleText(c.text, true), c.withColors);
  EXPECT_EQ(renderConsoleText(c.text, false), c.withoutColors);
}

// Once a color sequence has been written, a closing reset follows at the end, even after DEFAULT
// or when the tag is the whole text. Text without a complete tag gets no reset. WHITE gives the
// plain reset [0m, as DEFAULT does, while BRIGHT_WHITE gives [1;37m.
INSTANTIATE_TEST_SUITE_P(
    Tags, RenderConsoleTextTest,
    ::testing::Values(RenderCase{"plain\n", "plain\n", "plain\n"},
                      RenderCase{std::string(RED) + "a" + DEFAULT + "b", ESC + "[0;31ma" + ESC + "[0mb" + ESC + "[0m",
                                 "ab"},
                      RenderCase{std::string(BRIGHT_RED) + "E", ESC + "[1;31mE" + ESC + "[0m", "E"},
                      RenderCase{std::string(BRIGHT_WHITE) + "I", ESC + "[1;37mI" + ESC + "[0m", "I"},
                      RenderCase{std::string(WHITE) + "w", ESC + "[0mw" + ESC + "[0m", "w"},
                      RenderCase{"\x1F"
                                 "PINK"
                                 "\x1F"
                                 "z",
                                 ESC + "[0mz" + ESC + "[0m", "z"},
                      // A tag that is never closed is dropped and changes nothing.
                      RenderCase{"x\x1F"
                                 "RED",
                                 "x", "x"},
                      RenderCase{std::string(GREEN), ESC + "[0;32m" + ESC + "[0m", ""}));

// Only the control byte itself is dropped, so "\x1b[2J" leaves "[2J" as harmless-looking text, and
// tab and newline stay. Overlong and out-of-range forms count per byte: 2 + 3 + 3 + 4 bytes make
// the 12 replacements.
INSTANTIATE_TEST_SUITE_P(
    Controls, RenderConsoleTextTest,
    ::testing::Values(
        RenderCase{"a\x1b[2Jb", "a[2Jb", "a[2Jb"}, RenderCase{"a\rb\bc\a", "abc", "abc"},
        RenderCase{std::string("n\0ul", 4), "nul", "nul"}, RenderCase{"del\x7f", "del", "del"},
        RenderCase{"tab\tand line\n", "tab\tand line\n", "tab\tand line\n"},
        // C1 controls in UTF-8, CSI among them; other two-byte characters stay.
        RenderCase{"a\xc2\x9b"
                   "31mb\xc2\x80\xc2\x9f",
                   "a31mb", "a31mb"},
        RenderCase{"caf\xc3\xa9 \xc2\xa0 \xe2\x80\x9cq\xe2\x80\x9d", "caf\xc3\xa9 \xc2\xa0 \xe2\x80\x9cq\xe2\x80\x9d",
                   "caf\xc3\xa9 \xc2\xa0 \xe2\x80\x9cq\xe2\x80\x9d"},
        // Bytes outside well-formed UTF-8 are shown as U+FFFD, and removing a control or a tag
        // never joins its neighbours into a C1 control.
        RenderCase{"end\xc2", "end\xef\xbf\xbd", "end\xef\xbf\xbd"},
        RenderCase{"\xc2\x11\x9c", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
        RenderCase{"\xc2\x7f\x9b", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
        RenderCase{"\xc2" + std::string(RED) + "\x9b", "\xef\xbf\xbd" + ESC + "[0;31m\xef\xbf\xbd" + ESC + "[0m",
                   "\xef\xbf\xbd\xef\xbf\xbd"},
        // Overlong forms, a surrogate and a code point above U+10FFFF: one U+FFFD per byte.
        RenderCase{"\xc0\x9b\xe0\x80\x9b\xed\xa0\x80\xf4\x90\x80\x80", replaced(12), replaced(12)},
        RenderCase{std::string(RED) + "\x1b]0;title\x07" + "x", ESC + "[0;31m]0;titlex" + ESC + "[0m", "]0;titlex"}));

struct StripCase {
  std::string text;
  std::string expected;
};

void PrintTo(const StripCase& c, std::ostream* out) {
  *out << Tests::escaped(c.text);
}

class StripColorTagsTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripColorTagsTest, keepsOnlyTextOutsideTags) {
  // One mode is enough here, as stripping has no color switch.
  EXPECT_EQ(stripColorTags(GetParam().text), GetParam().expected);
}

// An unknown tag is removed like a known one, and an unclosed tag takes the rest of the text with
// it. The "raw" case marks the difference from rendering: the carriage return and the escape byte
// come through unchanged.
INSTANTIATE_TEST_SUITE_P(Texts, StripColorTagsTest,
                         ::testing::Values(StripCase{std::string(RED) + "a" + DEFAULT + "b", "ab"},
                                           StripCase{"x\x1F"
                                                     "RED",
                                                     "x"},
                                           StripCase{"\x1F"
                                                     "PINK"
                                                     "\x1F"
                                                     "z\n",
                                                     "z\n"},
                                           StripCase{"raw\r\x1b[0m", "raw\r\x1b[0m"}, StripCase{"", ""}));

}
