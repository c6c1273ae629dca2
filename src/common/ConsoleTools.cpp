#include "common/ConsoleTools.h"

#include <iostream>

#include <unistd.h>

namespace Common {

namespace {

// Indexed by ConsoleColor. Every sequence resets first, so a bright colour never leaves
// its bold attribute behind for the next one.
constexpr std::string_view COLOR_SEQUENCES[] = {
    "\x1b[0m",    // DEFAULT
    "\x1b[0;34m", // BLUE
    "\x1b[0;32m", // GREEN
    "\x1b[0;31m", // RED
    "\x1b[0;33m", // YELLOW
    "\x1b[0m",    // WHITE: the same attribute as DEFAULT
    "\x1b[0;36m", // CYAN
    "\x1b[0;35m", // MAGENTA
    "\x1b[1;34m", // BRIGHT_BLUE
    "\x1b[1;32m", // BRIGHT_GREEN
    "\x1b[1;31m", // BRIGHT_RED
    "\x1b[1;33m", // BRIGHT_YELLOW
    "\x1b[1;37m", // BRIGHT_WHITE
    "\x1b[1;36m", // BRIGHT_CYAN
    "\x1b[1;35m", // BRIGHT_MAGENTA
};

constexpr size_t COLOR_COUNT = sizeof(COLOR_SEQUENCES) / sizeof(COLOR_SEQUENCES[0]);
static_assert(COLOR_COUNT == static_cast<size_t>(ConsoleColor::BRIGHT_MAGENTA) + 1);

}

bool isStdoutTerminal() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

std::string_view consoleColorSequence(ConsoleColor color) {
  auto index = static_cast<size_t>(color);
  return COLOR_SEQUENCES[index < COLOR_COUNT ? index : 0];
}

void setConsoleColor(ConsoleColor color) {
  if (isStdoutTerminal()) {
    std::cout << consoleColorSequence(color);
  }
}

}
