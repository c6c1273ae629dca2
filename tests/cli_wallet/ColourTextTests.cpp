/*
 * Checks how amounts are written as text and which colour and padding each kind of console text
 * gets.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "cli_wallet/ColourText.h"

namespace {

using namespace Quorvane;

TEST(ColourText, FormatAmount) {
  // The last two digits are the fraction and the rest is grouped by thousands, so 123456789
  // becomes 1,234,567.89. The last row is the largest 64-bit value.
  const struct {
    uint64_t amount;
    const char* text;
  } cases[] = {
      {0, "0.00 VSTR"},
      {1, "0.01 VSTR"},
      {99, "0.99 VSTR"},
      {100, "1.00 VSTR"},
      {99999, "999.99 VSTR"},
      {100000, "1,000.00 VSTR"},
      {123456789, "1,234,567.89 VSTR"},
      {18446744073709551615u, "184,467,440,737,095,516.15 VSTR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, formatAmount(c.amount)) << c.amount;
  }
}

TEST(ColourText, RolesAndPadding) {
  EXPECT_EQ(Logging::TextColor::GREEN, successText("a").colour);
  EXPECT_EQ(Logging::TextColor::BRIGHT_YELLOW, infoText("a").colour);
  EXPECT_EQ(Logging::TextColor::BRIGHT_YELLOW, hintText("a").colour);
  EXPECT_EQ(Logging::TextColor::BRIGHT_RED, warningText("a").colour);

  // Off a terminal no colour sequence is written; padding fills with spaces and never cuts.
  std::ostringstream stream;
  // "help" gains four spaces to reach width 8, while the 17-character text passes unchanged.
  stream << successText("help", 8) << "|" << successText("longer than eight", 8) << "|" << warningText("x");
  EXPECT_EQ("help    |longer than eight|x", stream.str());
}

} // namespace
