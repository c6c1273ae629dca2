#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "logging/ILogger.h"

namespace Quorvane {

// A piece of console text with the colour it is shown in and, optionally, a column width.
// Built, written once to standard output and dropped. Colours carry meaning: GREEN for
// results and money received, BRIGHT_RED for errors and money sent, BRIGHT_YELLOW for
// notices and for commands the user is told to type.
struct ColourText {
  ColourText(std::string text, Logging::TextColor colour) : text(std::move(text)), colour(colour) {}
  ColourText(std::string text, int width, Logging::TextColor colour)
      : text(std::move(text)), colour(colour), width(width), padded(true) {}

  std::string text;
  Logging::TextColor colour;
  int width = 0;
  bool padded = false;
};

ColourText successText(std::string text);
ColourText successText(std::string text, int width);
ColourText infoText(std::string text);
ColourText hintText(std::string text);
ColourText warningText(std::string text);

// Writes the text in its colour (left-aligned in its field when padded; a longer text is
// written whole) and sets the colour back. The colour changes only when standard output
// is a terminal; callers write to std::cout.
std::ostream& operator<<(std::ostream& stream, const ColourText& text);

// Whole coins with "," between groups of three digits, a point, two decimals and the
// ticker: 123456789 gives "1,234,567.89 VSTR".
std::string formatAmount(uint64_t amount);
std::string formatDollars(uint64_t whole);
std::string formatFraction(uint64_t hundredths);

} // namespace Quorvane
