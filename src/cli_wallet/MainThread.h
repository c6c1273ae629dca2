#pragma once

// The console wallet's main thread runs the whole dialogue, the wallet engine and every
// command on one dispatcher. Once the session runs, every wait of that thread (a pause, a
// typed line, a node's answer) is a wait on the dispatcher, so a stop request handed to it
// with remoteSpawn is served within moments wherever the dialogue stands.

#include <chrono>

namespace System {
class Dispatcher;
}

namespace Quorvane {

// Set by main before the session starts, cleared before the dispatcher goes.
void setMainDispatcher(System::Dispatcher* dispatcher);
// Null when none is set (the helpers then wait on the calling thread).
System::Dispatcher* mainDispatcher();

// Sleeps on the main dispatcher's timer, or on the calling thread when none is set.
void pauseMainThread(std::chrono::milliseconds duration);

// Marks the session as shutting down from the stop path. From then on the command code that
// comes back from a wait parks in parkIfStopping instead of going on beside the shut-down.
void markStopping();
bool isStopping();
// Never returns once a stop was marked (the process ends from the stop path); else returns.
void parkIfStopping();

} // namespace Quorvane
