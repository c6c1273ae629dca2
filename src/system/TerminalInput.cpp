#include "system/TerminalInput.h"

#include <atomic>

#include "system/ConsoleSignal.h"

#include <termios.h>
#include <unistd.h>

namespace System {

namespace {

// The mode to restore; published by `saved` once it is complete, so a signal path that
// sees the flag reads a whole record.
struct termios savedMode;
std::atomic<bool> saved{false};

} // namespace

bool isStdinTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

TerminalEchoGuard::TerminalEchoGuard() {
  // A stop signal during the read must find the saved mode to restore before the process ends.
  ConsoleSignal::watch();
  struct termios current;
  // An outer guard already holds the mode to restore; this one leaves it to that guard.
  if (saved.load(std::memory_order_acquire) || !isStdinTerminal() || ::tcgetattr(STDIN_FILENO, &current) != 0) {
    return;
  }

  savedMode = current;
  saved.store(true, std::memory_order_release);
  current.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  current.c_cc[VMIN] = 1;
  current.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &current) != 0) {
    saved.store(false, std::memory_order_release);
    return;
  }

  changed = true;
}

TerminalEchoGuard::~TerminalEchoGuard() {
  if (changed) {
    restoreTerminalMode();
  }
}

void restoreTerminalMode() {
  if (saved.exchange(false, std::memory_order_acq_rel)) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
  }
}

} // namespace System
