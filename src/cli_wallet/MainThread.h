#pragma once

// The console wallet's main thread runs the whole dialogue, the wallet engine and every
// command on one dispatcher. Once the session runs, every wait of the dialogue (a pause, a
// typed line or key) is a wait on that dispatcher, and each of them is a point at which a stop
// request may be served: the stop path then runs on the main context, between two engine
// calls, never beside one.

#include <chrono>
#include <functional>

namespace System {
class Dispatcher;
}

namespace Quorvane {

// Set by main before the session starts, cleared before the dispatcher goes.
void setMainDispatcher(System::Dispatcher* dispatcher);
// Null when none is set (the helpers then wait on the calling thread).
System::Dispatcher* mainDispatcher();

// What a stop request runs on the main context; it does not return (the session's path throws
// from the wait, and the session ends).
void setStopPath(std::function<void()> path);
// Any thread: the main context runs the stop path at once when it is in one of the waits
// below, or else as soon as it comes to the next one.
void requestStop();
bool stopRequested();
// Runs the stop path when a stop was requested; otherwise returns.
void stopIfRequested();

// Sleeps on the main dispatcher's timer, or on the calling thread when none is set.
void pauseMainThread(std::chrono::milliseconds duration);

// Runs a blocking procedure (a read of standard input) on a thread of its own while the main
// context waits on the dispatcher; without a dispatcher it runs on the calling thread. The
// procedure's exception reaches the caller.
void runBesideMainThread(std::function<void()> procedure);

} // namespace Quorvane
