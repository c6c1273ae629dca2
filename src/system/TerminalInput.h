#pragma once

namespace System {

// Whether standard input is a terminal. Tested on every call: a program may be handed a
// terminal it did not start with only by its parent, but tests swap descriptors.
bool isStdinTerminal();

// Switches the terminal of standard input to reading key by key without echo (line input
// and echo off, signal keys kept) for as long as the object lives, and restores the mode
// the terminal had before in its destructor. The saved mode is also restored when one of
// the console's stop signals ends the process while the guard lives, so a killed password
// prompt never leaves the user's shell without echo. Does nothing when standard input is
// not a terminal. Guards nest: an inner one leaves the restoring to the outermost. Used by
// one thread.
class TerminalEchoGuard {
public:
  TerminalEchoGuard();
  ~TerminalEchoGuard();
  TerminalEchoGuard(const TerminalEchoGuard&) = delete;
  TerminalEchoGuard& operator=(const TerminalEchoGuard&) = delete;

  // Whether the terminal's mode was changed (and will be restored).
  bool active() const { return changed; }

private:
  bool changed = false;
};

// Restores the terminal mode saved by a living TerminalEchoGuard, if any. Safe to call from
// any thread, also while the process is ending by a signal.
void restoreTerminalMode();

} // namespace System
