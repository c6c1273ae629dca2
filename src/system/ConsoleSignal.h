#pragma once

#include <functional>

namespace System {

// The process's reaction to the console's stop signals. SIGINT, SIGTERM and SIGQUIT ask for
// an orderly stop and run the installed handler; SIGHUP (the terminal has gone) prints
// "Got control signal 1. Exiting without saving..." and ends the process by the signal's
// default action. Until a handler is installed every one of them keeps its default action.
//
// The four signals are blocked while the program is being loaded, before any thread exists,
// so every thread inherits the block and one waiting thread takes them all; signals that were
// ignored when the program started (nohup) stay ignored. The handler therefore never runs in
// an asynchronous signal handler but on a thread of its own, not on a dispatcher's thread: a
// handler that stops a service hands the request over with Dispatcher::remoteSpawn. One
// handler call runs at a time; a signal that arrives meanwhile is dropped.
class ConsoleSignal {
public:
  // Stores the handler (replacing an earlier one), then makes sure the signals are being
  // waited for. Returns false, keeping no handler, when that is impossible.
  static bool install(std::function<void()>&& handler);
  // Makes sure the signals are being waited for, keeping their default actions until a
  // handler is installed. Code that must undo a change to the terminal before a signal ends
  // the process calls it, which also links this unit and its load-time block in.
  static bool watch();
  // Reacts to one signal as described above; returns whether it was handled. A signal that
  // is not handled must end the process with the signal's default action.
  static bool onControlSignal(int signal);
  // Runs the stored handler unless a call of it is still running, in which case it does
  // nothing. Exceptions of the handler reach the caller.
  static void invoke();
};

}
