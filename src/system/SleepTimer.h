#pragma once

#include <chrono>

namespace System {

class Dispatcher;

// Puts the calling context to sleep on its dispatcher's timers. One timer serves one sleeping
// context at a time. Used on its dispatcher's thread only; neither copied nor moved.
class SleepTimer {
public:
  explicit SleepTimer(Dispatcher& dispatcher);
  SleepTimer(const SleepTimer&) = delete;
  SleepTimer& operator=(const SleepTimer&) = delete;

  // Whole milliseconds of the duration (truncated; a negative duration counts as 0). Even a
  // zero sleep gives way to the contexts that were ready before it. Throws
  // InterruptedException when interrupted before or during the sleep.
  void sleep(std::chrono::nanoseconds duration);

private:
  struct Sleep;

  Dispatcher* dispatcher;
  Sleep* sleeping;
};

}
