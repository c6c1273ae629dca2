#pragma once

#include <cstdint>
#include <string_view>

namespace Common {

// Colours of console text. The numbers are the ones carried by the log colour tags
// (Logging::TextColor is this type), so they must not be reordered.
enum class ConsoleColor : uint8_t {
  DEFAULT,
  BLUE,
  GREEN,
  RED,
  YELLOW,
  WHITE,
  CYAN,
  MAGENTA,
  BRIGHT_BLUE,
  BRIGHT_GREEN,
  BRIGHT_RED,
  BRIGHT_YELLOW,
  BRIGHT_WHITE,
  BRIGHT_CYAN,
  BRIGHT_MAGENTA
};

// Whether standard output is a terminal. Tested once, on the first call, and cached;
// safe to call from any thread.
bool isStdoutTerminal();

// The ANSI SGR sequence that switches the terminal to the colour. A value outside the
// enumeration gives the sequence of DEFAULT. WHITE is the terminal's default colour.
std::string_view consoleColorSequence(ConsoleColor color);

// Switches the colour of the text written next to std::cout. Writes nothing when standard
// output is not a terminal, so redirected output never carries escape codes. The sequence
// goes through std::cout itself, so it keeps its order with the text around it.
void setConsoleColor(ConsoleColor color);

}
